#include "app/updater/installer.h"

#include <array>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/auth/transfer.h"
#include "app/updater/pe_version.h"
#include "base/failure.h"

namespace oblenta::updater {

namespace {

constexpr size_t kChunk = 65536;

bool iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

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
  bool ok = !s.empty();
  for (char c : s) {
    if (c < '0' || c > '9' || total > (UINT64_MAX - 9) / 10) {
      ok = false;
      break;
    }
    total = total * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!ok) throw std::runtime_error("El servidor anunció un tamaño de descarga no válido.");
  return total;
}

// Removes path when it is a plain file: never a device or folder named as the destination.
void remove_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular) {
    std::filesystem::remove(path, ec);
  }
}

// A body that may not be kept: larger than announced or than any real setup.
class Oversized : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Writes the body in whole chunks of kChunk bytes (the last one may be shorter), whatever
// sizes the network hands over, and reports each chunk. Never more than the announced total,
// nor than max_bytes.
class ChunkedFile {
 public:
  ChunkedFile(const std::filesystem::path& dest,
              const std::function<void(std::uint64_t, std::uint64_t)>& progress,
              std::uint64_t max_bytes)
      : dest_(dest), progress_(progress), max_bytes_(max_bytes) {}

  bool is_open() const { return opened_; }

  void open(std::uint64_t total) {
    if (total > max_bytes_) {
      throw Oversized("El servidor anunció un instalador de más de " + size_text(max_bytes_) +
                      "; no se ha descargado.");
    }
    total_ = total;
    out_.open(dest_, std::ios::binary | std::ios::trunc);
    if (!out_) throw std::runtime_error("No se pudo crear el archivo del instalador.");
    opened_ = true;
  }

  // Closes and removes the file, also one an earlier download left.
  void discard() {
    if (opened_) out_.close();
    remove_regular_file(dest_);
  }

  void add(std::string_view data) {
    const std::uint64_t limit = total_ != 0 ? total_ : max_bytes_;
    if (data.size() > limit - taken_) {
      throw Oversized(total_ != 0 ? "El servidor envió más datos de los que anunció; la descarga "
                                    "se ha descartado."
                                  : "La descarga supera las " + size_text(max_bytes_) +
                                        " que puede ocupar un instalador; se ha descartado.");
    }
    taken_ += data.size();
    while (!data.empty()) {
      const size_t n = std::min(kChunk - used_, data.size());
      std::copy_n(data.data(), n, buffer_.data() + used_);
      used_ += n;
      data.remove_prefix(n);
      if (used_ == kChunk) emit();
    }
  }

  void finish() {
    if (used_ > 0) emit();
    out_.close();
    if (!out_) throw std::runtime_error("No se pudo escribir el archivo del instalador.");
  }

 private:
  void emit() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(used_));
    if (!out_) throw std::runtime_error("No se pudo escribir el archivo del instalador.");
    received_ += used_;
    used_ = 0;
    if (progress_ && total_ != 0) progress_(received_, total_);
  }

  std::filesystem::path dest_;
  const std::function<void(std::uint64_t, std::uint64_t)>& progress_;
  std::uint64_t max_bytes_;
  std::uint64_t taken_ = 0;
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
  // Anyone on the way could hand over another file over plain HTTP; the signature would stop
  // it, but the address is refused before anything is asked.
  if (!iequals_prefix(url, "https://")) {
    throw std::runtime_error("La dirección de descarga no usa HTTPS; no se ha descargado.");
  }
  auth::EasyHandle handle = auth::make_easy();
  CURL* easy = handle.get();
  auth::set_option(easy, CURLOPT_URL, url.c_str());
  auth::set_option(easy, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect never leaves TLS either.
  auth::set_option(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  auth::set_option(easy, CURLOPT_FOLLOWLOCATION, 1L);
  auth::set_option(easy, CURLOPT_MAXREDIRS, 30L);
  auth::set_option(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kChunk));
  auth::set_option(easy, CURLOPT_HTTPGET, 1L);

  // The whole download: the time to begin, then its size at the slowest real rate; until the
  // size is announced, the largest one taken.
  const auto whole_limit = [&options](std::uint64_t bytes) {
    return options.timeout + static_cast<double>(bytes) / options.min_bytes_per_second;
  };
  auth::TransferSetup setup{options.ca_bundle, options.timeout, whole_limit(options.max_bytes)};

  // The file is heap-held: its chunk buffer is too big for a worker thread's stack.
  auto file = std::make_unique<ChunkedFile>(dest, progress, options.max_bytes);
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
    const std::uint64_t total = expected_total(content_length);
    file->open(total);
    if (total != 0) setup.total_seconds = whole_limit(total);
    return true;
  };

  auth::TransferSinks sinks;
  sinks.header = [&](std::string_view line) {
    // A failure is judged at the end of its headers; its body is never waited for.
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      auth::curl_api().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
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

  auth::TransferOutcome out;
  try {
    out = auth::perform(easy, setup, sinks);
  } catch (const Oversized&) {
    file->discard();
    throw;
  }
  const auto status_failure = [&] {
    return std::runtime_error("El servidor respondió con el código " +
                              std::to_string(failed_status) + ".");
  };
  if (failed_status != 0) throw status_failure();
  if (out.code != CURLE_OK) {
    switch (auth::classify_stall(out)) {
      case auth::Stall::no_connection:
        throw std::runtime_error("No se pudo conectar con el servidor.");
      case auth::Stall::no_response:
        throw std::runtime_error("El servidor no responde.");
      case auth::Stall::too_long:
        throw std::runtime_error("La descarga tardaba demasiado y se ha cancelado.");
      case auth::Stall::none:
        if (out.code == CURLE_UNSUPPORTED_PROTOCOL && redirected) {
          throw std::runtime_error(
              "El servidor redirigió la descarga a una dirección sin HTTPS; no se ha seguido.");
        }
        throw auth::transfer_failure(out.error);
    }
  }
  if (!file->is_open() && !begin_body()) throw status_failure();
  file->finish();
  return std::filesystem::absolute(dest);
}

std::unique_ptr<platform::VerifiedFile> verify_installer(platform::SignatureChecker& checker,
                                                         const std::filesystem::path& file,
                                                         const std::string& publisher,
                                                         const std::string& running_version) {
  const auto remove = [&file] {
    std::error_code ec;
    std::filesystem::remove(file, ec);
  };
  std::unique_ptr<platform::VerifiedFile> verified;
  try {
    verified = checker.verify(file, publisher);
    if (!verified) throw InstallerRefused("La firma del instalador no es válida.");
  } catch (const std::system_error&) {
    remove();
    throw;
  } catch (const InstallerRefused&) {
    remove();
    throw;
  } catch (const std::exception& e) {
    remove();
    throw InstallerRefused(e.what());
  }
  // Read from the file the check holds, which nobody can change until it is started.
  const auto version = pe_file_version(verified->path());
  std::optional<std::string> refusal;
  if (!version) {
    refusal = "El instalador no lleva número de versión.";
  } else if (!newer_than(*version, running_version)) {
    refusal = "La versión del instalador (" + version_text(*version) +
              ") no es más nueva que la instalada (" + running_version + ").";
  }
  if (refusal) {
    verified.reset();  // lets go of the file (the POSIX check's private copy goes with it)
    remove();
    throw InstallerRefused(*refusal);
  }
  return verified;
}

std::string update_failure_text(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const InstallerRefused& e) {
    return std::string("El instalador descargado no es válido: ") + e.what();
  } catch (...) {
  }
  return "Error al descargar: " + base::failure_text(failure);
}

void remove_leftover_installer(const std::filesystem::path& file) {
  remove_regular_file(file);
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
