#include "app/updater/installer.h"

#include <array>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "app/auth/transfer.h"

namespace oblenta::updater {

namespace {

constexpr size_t kChunk = 65536;

// Folds only s to lower case, so prefix must already be lower case: "Content-Length: 5" matches
// "content-length:", but a prefix written with capitals would never match.
bool iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Line ends are cut only at the back, because a header value still carries the CR LF of its line.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The announced size: 0 without the header; anything but a whole number is a failure.
std::uint64_t expected_total(const std::optional<std::string>& header) {
  if (!header) return 0;
  const std::string_view s = trim_blanks(*header);
  std::uint64_t total = 0;
  // A header with nothing after its colon fails here instead of passing as 0, the value that
  // stands for no header.
  bool ok = !s.empty();
  for (char c : s) {
    // Tested before the multiplication so total cannot wrap: at the bound of 1844674407370955160
    // one more digit gives at most 18446744073709551609, which still fits in 64 bits.
    if (c < '0' || c > '9' || total > (UINT64_MAX - 9) / 10) {
      ok = false;
      break;
    }
    total = total * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!ok) throw std::runtime_error("El servidor anunció un tamaño de descarga no válido.");
  return total;
}

// Writes the body in whole chunks of kChunk bytes (the last one may be shorter), whatever
// sizes the network hands over, and reports each chunk.
class ChunkedFile {
 public:
  // progress is kept by reference, so the caller's function must outlive this object; dest is
  // copied.
  ChunkedFile(const std::filesystem::path& dest,
              const std::function<void(std::uint64_t, std::uint64_t)>& progress)
      : dest_(dest), progress_(progress) {}

  bool is_open() const { return opened_; }

  void open(std::uint64_t total) {
    total_ = total;
    out_.open(dest_, std::ios::binary | std::ios::trunc);
    if (!out_) throw std::runtime_error("No se pudo crear el archivo del instalador.");
    opened_ = true;
  }

  void add(std::string_view data) {
    while (!data.empty()) {
      // Fills the buffer up to kChunk and no further. If 100000 bytes arrive at once, 65536 are
      // written and 34464 wait; a further 40000 then give 31072 to complete the second chunk and
      // leave 8928 waiting.
      const size_t n = std::min(kChunk - used_, data.size());
      std::copy_n(data.data(), n, buffer_.data() + used_);
      used_ += n;
      data.remove_prefix(n);
      if (used_ == kChunk) emit();
    }
  }

  void finish() {
    // A body that is an exact multiple of kChunk has nothing left here, so no empty chunk is
    // written or reported.
    if (used_ > 0) emit();
    // Closing flushes what the stream still holds, so a full disk may show only now; the state is
    // therefore tested after the close.
    out_.close();
    if (!out_) throw std::runtime_error("No se pudo escribir el archivo del instalador.");
  }

 private:
  void emit() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(used_));
    if (!out_) throw std::runtime_error("No se pudo escribir el archivo del instalador.");
    received_ += used_;
    used_ = 0;
    // Comes after the write check, so a chunk that failed is never reported. Without an announced
    // size there is no total to give, and the callback stays silent.
    if (progress_ && total_ != 0) progress_(received_, total_);
  }

  std::filesystem::path dest_;
  const std::function<void(std::uint64_t, std::uint64_t)>& progress_;
  std::ofstream out_;
  bool opened_ = false;
  std::array<char, kChunk> buffer_{};
  size_t used_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

std::filesystem::path download_installer(
    const std::string& url, const std::filesystem::path& dest,
    const std::function<void(std::uint64_t received, std::uint64_t total)>& progress,
    const DownloadOptions& options) {
  auth::EasyHandle handle = auth::make_easy();
  CURL* easy = handle.get();
  auth::set_option(easy, CURLOPT_URL, url.c_str());
  auth::set_option(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never leaves TLS: a plain-HTTP hop could hand over any file.
  auth::set_option(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  auth::set_option(easy, CURLOPT_FOLLOWLOCATION, 1L);
  auth::set_option(easy, CURLOPT_MAXREDIRS, 30L);
  auth::set_option(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  auth::set_option(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_bundle.empty()) auth::set_option(easy, CURLOPT_CAINFO, options.ca_bundle.c_str());
  auth::set_option(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kChunk));
  auth::set_option(easy, CURLOPT_HTTPGET, 1L);

  // The file is heap-held: its chunk buffer is too big for a worker thread's stack.
  auto file = std::make_unique<ChunkedFile>(dest, progress);
  // Kept as raw text and parsed only in begin_body, so a redirect's own value is dropped by the
  // next status line without being judged.
  std::optional<std::string> content_length;
  long failed_status = 0;
  bool redirected = false;

  // Runs once the final response's headers are in: judges the status, then opens the file.
  const auto begin_body = [&]() {
    long status = 0;
    auth::curl_api().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400 && status <= 599) {
      failed_status = status;
      return false;
    }
    // The size is parsed before open runs, so an invalid one throws while an existing dest is
    // still intact. An error status returns above and does not touch dest either.
    file->open(expected_total(content_length));
    return true;
  };

  auth::TransferSinks sinks;
  sinks.header = [&](std::string_view line) {
    // A failure is judged at the end of its headers; its body is never waited for.
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      auth::curl_api().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      // Interim and redirect responses end with an empty line too; their 1xx and 3xx codes lie
      // outside this range, so the transfer goes on to the next response.
      if (status >= 400 && status <= 599) {
        failed_status = status;
        return false;
      }
      return true;
    }
    if (iequals_prefix(line, "location:")) redirected = true;
    // Each response of a redirect chain starts again with its status line.
    if (iequals_prefix(line, "http/"))
      content_length.reset();
    else if (iequals_prefix(line, "content-length:"))
      content_length = std::string(line.substr(15));
    return true;
  };
  sinks.body = [&](std::string_view data) {
    if (!file->is_open() && !begin_body()) return false;
    file->add(data);
    return true;
  };

  const auth::TransferOutcome out = auth::perform(easy, options.timeout, sinks);
  const auto status_failure = [&] {
    return std::runtime_error("El servidor respondió con el código " +
                              std::to_string(failed_status) + ".");
  };
  // Comes before the test of out.code, so that the user reads the server's status and not the
  // error of a transfer stopped because of it.
  if (failed_status != 0) throw status_failure();
  if (out.code != CURLE_OK) {
    switch (auth::classify_stall(out)) {
      case auth::Stall::no_connection:
        throw std::runtime_error("No se pudo conectar con el servidor.");
      case auth::Stall::no_response:
        throw std::runtime_error("El servidor no responde.");
      case auth::Stall::none:
        // The code alone is not enough: the first address may have an unsupported scheme as well,
        // and only a seen location header makes the redirect message true.
        if (out.code == CURLE_UNSUPPORTED_PROTOCOL && redirected) {
          throw std::runtime_error(
              "El servidor redirigió la descarga a una dirección sin HTTPS; no se ha seguido.");
        }
        throw auth::transfer_failure(out.error);
    }
  }
  // An empty body never calls the body sink, so the status is judged and the file created here;
  // the result is then an empty file.
  if (!file->is_open() && !begin_body()) throw status_failure();
  file->finish();
  return std::filesystem::absolute(dest);
}

std::unique_ptr<platform::VerifiedFile> verify_installer(platform::SignatureChecker& checker,
                                                         const std::filesystem::path& file,
                                                         const std::string& publisher) {
  try {
    auto verified = checker.verify(file, publisher);
    // Thrown inside the try on purpose, so a null result deletes the file just as an exception
    // from the checker does.
    if (!verified) throw std::runtime_error("La firma del instalador no es válida.");
    return verified;
  } catch (...) {
    // The error_code form keeps a failed removal from throwing, which would replace the failure
    // being rethrown.
    std::error_code ec;
    std::filesystem::remove(file, ec);
    throw;
  }
}

void launch_installer_and_exit(platform::ProcessRunner& runner,
                               std::unique_ptr<platform::VerifiedFile> installer,
                               const std::function<void()>& pause,
                               const std::function<void(int)>& exit_fn) {
  if (!installer) return;
  // A start that fails reaches the caller, which says so and keeps the program running.
  runner.start_detached(installer->path(),
                        {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/CLOSEAPPLICATIONS"});
  try {
    if (pause) pause();
  } catch (...) {
    // The installer runs already; the exit must still happen.
  }
  if (exit_fn) exit_fn(0);
}

}  // namespace oblenta::updater
