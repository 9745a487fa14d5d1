// Prints the user's personal store as the program's own reader reads it: one JSON array with the
// store query's ten members per certificate, for bench/wine-run's comparison of both readers.
// With --time it prints instead the milliseconds of the store's opening (CertOpenStore as the
// reader opens it: Wine reads its whole registry store then) and of the reader's work over the
// open store, and how many certificates that returned.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/json.h"
#include "platform/win32/cert_store_handle.h"
#include "platform/win32/cert_store_win32.h"

using oblenta::Json;

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--time") == 0) {
    using Ms = std::chrono::duration<double, std::milli>;
    auto start = std::chrono::steady_clock::now();
    const auto store = oblenta::platform::win32::open_personal_store();
    const Ms opening = std::chrono::steady_clock::now() - start;
    start = std::chrono::steady_clock::now();
    const auto certs = oblenta::platform::win32::read_certificates(store.get());
    const Ms read = std::chrono::steady_clock::now() - start;
    std::printf("%.1f %.1f %zu\n", opening.count(), read.count(), certs.size());
    return 0;
  }
  Json all = Json::array();
  for (const auto& c :
       oblenta::platform::win32::make_certificate_store()->personal_certificates()) {
    Json o;
    o["Thumbprint"] = c.thumbprint;
    o["Subject"] = c.subject;
    o["Issuer"] = c.issuer;
    o["FriendlyName"] = c.friendly_name;
    o["NotBefore"] = c.not_before;
    o["NotAfter"] = c.not_after;
    o["HasPrivateKey"] = c.has_private_key;
    o["SerialNumber"] = c.serial_number;
    o["EnhancedKeyUsage"] = c.enhanced_key_usage;
    o["SignatureAlgorithm"] = c.signature_algorithm ? Json(*c.signature_algorithm) : Json();
    all.push_back(std::move(o));
  }
  const std::string text = all.dump(1);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
