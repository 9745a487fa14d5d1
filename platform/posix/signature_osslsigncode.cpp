#include "platform/posix/signature_osslsigncode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace oblenta::platform::posix {

namespace {

constexpr std::chrono::seconds kVerifyLimit{60};

// The open file stands in for the share-mode lock of Windows; POSIX has no such lock, so this
// only keeps the checked inode alive while the caller holds it.
class HeldFile : public VerifiedFile {
 public:
  HeldFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~HeldFile() override { ::close(fd_); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  const std::filesystem::path& path() const override { return path_; }

 private:
  std::filesystem::path path_;
  int fd_;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// OpenSSL's one-line name form escapes bytes outside printable ASCII as \xHH.
std::string unescape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 3 < value.size() && value[i + 1] == 'x' &&
        hex_value(value[i + 2]) >= 0 && hex_value(value[i + 3]) >= 0) {
      out += static_cast<char>(hex_value(value[i + 2]) * 16 + hex_value(value[i + 3]));
      i += 3;
    } else {
      out += value[i];
    }
  }
  return out;
}

bool starts_attribute(std::string_view s, size_t slash) {
  size_t i = slash + 1;
  const size_t start = i;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
  return i > start && i < s.size() && s[i] == '=';
}

// The common names of a one-line subject ("/C=ES/O=.../CN=..."). Values are not escaped there,
// so a value that itself holds "/CN=" shows up as a second common name.
std::vector<std::string> common_names(std::string_view subject) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < subject.size(); ++i) {
    if (subject[i] == '/' && starts_attribute(subject, i)) starts.push_back(i);
  }
  std::vector<std::string> names;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : subject.size();
    const std::string_view part = subject.substr(starts[k] + 1, end - starts[k] - 1);
    const size_t eq = part.find('=');
    if (part.substr(0, eq) == "CN") names.push_back(unescape(part.substr(eq + 1)));
  }
  return names;
}

std::string_view line_at(std::string_view text, size_t pos) {
  const size_t end = text.find('\n', pos);
  std::string_view line = text.substr(pos, end == std::string_view::npos ? text.npos : end - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The subject of the first signer of the primary signature in `osslsigncode verify` output.
std::optional<std::string> signer_subject(std::string_view out) {
  const size_t block = out.find("Signer's certificate:");
  if (block == std::string_view::npos) return std::nullopt;
  const size_t signer = out.find("Signer #0:", block);
  if (signer == std::string_view::npos) return std::nullopt;
  const size_t subject = out.find("Subject:", signer);
  if (subject == std::string_view::npos) return std::nullopt;
  std::string_view line = line_at(out, subject + 8);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return std::string(line);
}

class OsslsigncodeChecker : public SignatureChecker {
 public:
  OsslsigncodeChecker(ProcessRunner& processes, const Environment& env, std::filesystem::path ca)
      : processes_(processes), env_(env), ca_bundle_(std::move(ca)) {}

  std::unique_ptr<VerifiedFile> verify(const std::filesystem::path& file,
                                       const std::string& publisher) override {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      throw std::system_error(errno, std::generic_category(),
                              "No se pudo abrir el instalador descargado");
    }
    auto held = std::make_unique<HeldFile>(file, fd);

    const auto tool = env_.find_on_path("osslsigncode");
    if (!tool) throw std::runtime_error("No se encuentra osslsigncode para comprobar la firma.");
    std::vector<std::string> args{"verify"};
    if (!ca_bundle_.empty()) {
      args.push_back("-CAfile");
      args.push_back(ca_bundle_.string());
    }
    args.push_back("-in");
    args.push_back(file.string());
    const RunResult r = processes_.run(*tool, args, kVerifyLimit);
    if (r.timed_out) throw std::runtime_error("La comprobación de la firma no terminó a tiempo.");

    const std::string out = r.out + "\n" + r.err;
    if (out.find("No signature found") != std::string::npos)
      throw std::runtime_error("El instalador no está firmado.");
    if (r.exit_code != 0 || out.find("Signature verification: ok") == std::string::npos)
      throw std::runtime_error("La firma del instalador no es válida.");
    const auto subject = signer_subject(out);
    const auto names = subject ? common_names(*subject) : std::vector<std::string>{};
    if (names.size() != 1 || names.front() != publisher) {
      const bool has_stop = !publisher.empty() && publisher.back() == '.';
      throw std::runtime_error("El instalador no está firmado por " + publisher +
                               (has_stop ? "" : "."));
    }
    return held;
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
