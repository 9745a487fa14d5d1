#include "platform/posix/signature_osslsigncode.h"

#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/opensslv.h>
#include <openssl/pkcs7.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/file.h"
#include "base/made_once.h"
#include "platform/posix/shared_library.h"

namespace oblenta::platform::posix {

namespace {

constexpr std::chrono::seconds kVerifyLimit{60};

// The checked file is a copy in a folder of its own, made from the downloaded file before the
// check: whatever later lands at the download's path, the copy is what gets started. The copy
// goes with this object; after a started installer the process ends without destroying it.
class PrivateCopy : public VerifiedFile {
 public:
  PrivateCopy(std::filesystem::path dir, std::filesystem::path file)
      : dir_(std::move(dir)), file_(std::move(file)) {}
  ~PrivateCopy() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  const std::filesystem::path& path() const override { return file_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path file_;
};

[[noreturn]] void fail_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

struct Fd {
  explicit Fd(int fd) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

// Copies the file (never through a link) into a new owner-only folder beside it.
std::unique_ptr<PrivateCopy> private_copy_of(const std::filesystem::path& file) {
  const Fd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd < 0) fail_errno("No se pudo abrir el instalador descargado");
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) fail_errno("No se pudo abrir el instalador descargado");
  if (!S_ISREG(st.st_mode)) {
    throw std::runtime_error("El instalador descargado no es un archivo.");
  }
  const auto parent = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  // The copy of an earlier run stays when its installer started; it goes now.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code ignored;
    if (it->path().filename().string().starts_with(".verified-") && it->is_directory(ignored) &&
        !it->is_symlink(ignored)) {
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
  std::string pattern = (parent / ".verified-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail_errno("No se pudo preparar el instalador");
  auto copy =
      std::make_unique<PrivateCopy>(pattern, std::filesystem::path(pattern) / file.filename());
  const Fd out(::open(copy->path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      st.st_mode & 0700));
  if (out.fd < 0) fail_errno("No se pudo preparar el instalador");
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno("No se pudo leer el instalador descargado");
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) fail_errno("No se pudo preparar el instalador");
      done += w;
    }
  }
  return copy;
}

std::uint32_t le(const std::string& b, size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The DER bytes of the primary signature (the first entry of the PE certificate table).
std::optional<std::string> primary_signature(const std::string& pe) {
  const auto fits = [&](size_t at, size_t n) { return at <= pe.size() && n <= pe.size() - at; };
  if (!fits(0, 0x40) || pe.compare(0, 2, "MZ") != 0) return std::nullopt;
  const size_t nt = le(pe, 0x3c, 4);
  if (!fits(nt, 24 + 2) || pe.compare(nt, 4, std::string("PE\0\0", 4)) != 0) return std::nullopt;
  const size_t opt = nt + 24;
  const std::uint32_t magic = le(pe, opt, 2);
  const size_t count_at = opt + (magic == 0x20b ? 108 : 92);
  const size_t dirs = opt + (magic == 0x20b ? 112 : 96);
  if ((magic != 0x10b && magic != 0x20b) || !fits(count_at, 4) || le(pe, count_at, 4) <= 4 ||
      !fits(dirs + 4 * 8, 8)) {
    return std::nullopt;
  }
  const size_t table = le(pe, dirs + 4 * 8, 4);
  const size_t table_size = le(pe, dirs + 4 * 8 + 4, 4);
  if (table_size < 8 || !fits(table, table_size)) return std::nullopt;
  const size_t length = le(pe, table, 4);
  constexpr std::uint32_t kPkcsSignedData = 2;
  if (length <= 8 || length > table_size || le(pe, table + 6, 2) != kPkcsSignedData) {
    return std::nullopt;
  }
  return pe.substr(table + 8, length - 8);
}

// The libcrypto functions that read the signer's name. libcrypto is opened on the first check,
// so a run that never installs an update neither loads it nor holds its memory.
struct Crypto {
  decltype(&d2i_PKCS7) d2i_pkcs7;
  decltype(&PKCS7_free) pkcs7_free;
  decltype(&OBJ_obj2nid) obj2nid;
  decltype(&PKCS7_get0_signers) get0_signers;
  decltype(&OPENSSL_sk_num) stack_num;
  decltype(&OPENSSL_sk_value) stack_value;
  decltype(&OPENSSL_sk_free) stack_free;
  decltype(&X509_get_subject_name) subject_name;
  decltype(&X509_NAME_get_index_by_NID) name_index_by_nid;
  decltype(&X509_NAME_get_entry) name_entry;
  decltype(&X509_NAME_ENTRY_get_data) entry_data;
  decltype(&ASN1_STRING_to_UTF8) to_utf8;
  decltype(&CRYPTO_free) crypto_free;
  decltype(&ERR_clear_error) clear_error;
};

Crypto load_crypto() {
  const SharedLibrary lib("libcrypto.so." OPENSSL_MSTR(OPENSSL_SHLIB_VERSION));
  Crypto c{};
  lib.bind(c.d2i_pkcs7, "d2i_PKCS7");
  lib.bind(c.pkcs7_free, "PKCS7_free");
  lib.bind(c.obj2nid, "OBJ_obj2nid");
  lib.bind(c.get0_signers, "PKCS7_get0_signers");
  lib.bind(c.stack_num, "OPENSSL_sk_num");
  lib.bind(c.stack_value, "OPENSSL_sk_value");
  lib.bind(c.stack_free, "OPENSSL_sk_free");
  lib.bind(c.subject_name, "X509_get_subject_name");
  lib.bind(c.name_index_by_nid, "X509_NAME_get_index_by_NID");
  lib.bind(c.name_entry, "X509_NAME_get_entry");
  lib.bind(c.entry_data, "X509_NAME_ENTRY_get_data");
  lib.bind(c.to_utf8, "ASN1_STRING_to_UTF8");
  lib.bind(c.crypto_free, "CRYPTO_free");
  lib.bind(c.clear_error, "ERR_clear_error");
  return c;
}

// The process's table; a library that cannot be loaded fails every check with the same reason.
const Crypto& crypto() {
  static base::MadeOnce<Crypto> table;
  return table.get(load_crypto, [](const std::string& reason) {
    return std::runtime_error("No se pudo comprobar la firma del instalador: " + reason + ".");
  });
}

// The subject common names of the signature's only signer, read from the certificate's
// structure; nullopt unless there is exactly one signer.
std::optional<std::vector<std::string>> signer_common_names(const std::string& der) {
  const Crypto& c = crypto();
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<PKCS7, void (*)(PKCS7*)> p7(
      c.d2i_pkcs7(nullptr, &p, static_cast<long>(der.size())), c.pkcs7_free);
  std::optional<std::vector<std::string>> names;
  if (p7 && c.obj2nid(p7->type) == NID_pkcs7_signed) {
    // The stack's typed accessors are inline wrappers of the untyped ones.
    auto* signers = reinterpret_cast<OPENSSL_STACK*>(c.get0_signers(p7.get(), nullptr, 0));
    if (signers != nullptr && c.stack_num(signers) == 1) {
      names.emplace();
      const X509_NAME* subject =
          c.subject_name(static_cast<const X509*>(c.stack_value(signers, 0)));
      for (int i = -1; (i = c.name_index_by_nid(subject, NID_commonName, i)) >= 0;) {
        unsigned char* utf8 = nullptr;
        const int n = c.to_utf8(&utf8, c.entry_data(c.name_entry(subject, i)));
        if (n < 0) {
          names.reset();
          break;
        }
        names->emplace_back(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
        c.crypto_free(utf8, __FILE__, __LINE__);
      }
    }
    c.stack_free(signers);
  }
  c.clear_error();
  return names;
}

class OsslsigncodeChecker : public SignatureChecker {
 public:
  OsslsigncodeChecker(ProcessRunner& processes, const Environment& env, std::filesystem::path ca)
      : processes_(processes), env_(env), ca_bundle_(std::move(ca)) {}

  std::unique_ptr<VerifiedFile> verify(const std::filesystem::path& file,
                                       const std::string& publisher) override {
    auto copy = private_copy_of(file);

    const auto tool = env_.find_on_path("osslsigncode");
    if (!tool) throw std::runtime_error("No se encuentra osslsigncode para comprobar la firma.");
    std::vector<std::string> args{"verify"};
    if (!ca_bundle_.empty()) {
      args.push_back("-CAfile");
      args.push_back(ca_bundle_.string());
    }
    args.push_back("-in");
    args.push_back(copy->path().string());
    const RunResult r = processes_.run(*tool, args, kVerifyLimit);
    if (r.timed_out) throw std::runtime_error("La comprobación de la firma no terminó a tiempo.");

    const std::string out = r.out + "\n" + r.err;
    if (out.find("No signature found") != std::string::npos)
      throw std::runtime_error("El instalador no está firmado.");
    if (r.exit_code != 0 || out.find("Signature verification: ok") == std::string::npos)
      throw std::runtime_error("La firma del instalador no es válida.");
    // The signer's name from the certificate itself, never from the tool's one-line text,
    // where a value holding "/CN=" reads like a common name of its own.
    const auto signature = primary_signature(base::read_file(copy->path()));
    const auto names = signature ? signer_common_names(*signature) : std::nullopt;
    if (!names || names->size() != 1 || names->front() != publisher) {
      throw std::runtime_error(other_signer_refusal(publisher));
    }
    return copy;
  }

 private:
  ProcessRunner& processes_;
  const Environment& env_;
  std::filesystem::path ca_bundle_;
};

}  // namespace

std::unique_ptr<SignatureChecker> make_osslsigncode_checker(
    ProcessRunner& processes, const Environment& env, const std::filesystem::path& ca_bundle) {
  return std::make_unique<OsslsigncodeChecker>(processes, env, ca_bundle);
}

}  // namespace oblenta::platform::posix
