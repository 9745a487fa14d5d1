#pragma once
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "oblenta/inventory/classify.h"
#include "oblenta/inventory/record.h"
#include "platform/cert_store.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace oblenta::inventory {

// The PowerShell script that prints the personal store as JSON: one object per certificate
// with Thumbprint, Subject, Issuer, FriendlyName, NotBefore, NotAfter (round-trip "o" form),
// HasPrivateKey, SerialNumber, EnhancedKeyUsage (names joined with ", ") and
// SignatureAlgorithm. It holds no double quote, so it passes as one command-line argument.
extern const std::string STORE_QUERY_SCRIPT;

// A failed store query; what() is the text to show ("PowerShell error: ...").
class StoreQueryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long the store query may take before PowerShell and everything it started are ended:
// generous, for a slow corporate machine (a roaming profile, a smart-card middleware that
// answers late); a PowerShell that never exits must not leave the list loading for good.
inline constexpr std::chrono::milliseconds kStoreQueryTimeLimit{120000};

// The failure's text when the store query passed its time limit.
std::string store_timeout_text(std::chrono::milliseconds time_limit);

// Classified records from the script's standard output (valid UTF-8): nothing but white space
// is an empty list, one object a list of one. Throws the JSON reader's error for text that is
// not JSON, and StoreQueryError for JSON of another shape. Each certificate's object is made
// into its record as soon as it is read and then freed.
std::vector<Record> records_from_store_output(std::string_view out, const Now& now);

// Runs the store query through PowerShell and classifies what it prints, in order. Blocks until
// PowerShell has exited, or until the time limit has passed and its process tree was ended:
// then it throws StoreQueryError with store_timeout_text. A PowerShell that cannot be started
// throws its std::system_error; a non-zero exit throws StoreQueryError with "PowerShell error: "
// and the trimmed error text.
std::vector<Record> get_certificates_from_store(
    platform::ProcessRunner& runner, const platform::Environment& env, const Now& now,
    std::chrono::milliseconds time_limit = kStoreQueryTimeLimit);
std::vector<Record> get_certificates_from_store(platform::ProcessRunner& runner,
                                                const platform::Environment& env);

// Classified records from the native reader's entries: the same ten members, in the order and
// of the types the PowerShell query prints (SignatureAlgorithm null when the system has no name).
std::vector<Record> records_from_store_certificates(
    const std::vector<platform::StoreCertificate>& certs, const Now& now);

// Which reader the store query uses: the native one with PowerShell when it fails or there is
// none (automatic, the default), only the native one, or only PowerShell.
enum class StoreReader { automatic, native, powershell };

// "auto", "native" or "powershell"; nothing for any other text.
std::optional<StoreReader> parse_store_reader(std::string_view name);

struct StoreLoad {
  std::vector<Record> records;
  const char* reader = "";   // "native" or "powershell": the one that gave the records
  std::string native_error;  // why the native reader failed when PowerShell stood in for it
};

// Runs the store query with the chosen reader. native may be null (no native reader here): then
// automatic uses PowerShell and native throws StoreQueryError. PowerShell's failures are those of
// get_certificates_from_store, or, when PowerShell stood in for a failed native read, one
// StoreQueryError naming both; with native alone the native reader's error passes through.
StoreLoad load_store(StoreReader reader, platform::CertificateStore* native,
                     platform::ProcessRunner& runner, const platform::Environment& env,
                     const Now& now);

}  // namespace oblenta::inventory
