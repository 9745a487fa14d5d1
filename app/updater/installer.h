#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/process.h"
#include "platform/signature.h"

namespace oblenta::updater {

struct DownloadOptions {
  std::string ca_bundle;  // trust store; empty = the system's
  double timeout = 300;   // seconds, for the connection and for each wait for data
  // The largest setup taken: a real one is some tens of MiB.
  std::uint64_t max_bytes = std::uint64_t{256} << 20;
  // The slowest line still taken for a real one (256 kbit/s): the whole download may last
  // `timeout` plus its announced size (else max_bytes) at this rate.
  double min_bytes_per_second = 32 * 1024;
};

// Streams the installer at url (https only) into dest (created or replaced; never held in
// memory whole) in chunks of 65536 bytes, calling progress(received, total) after each chunk
// when the response announced a total. Redirects are followed to https only and TLS is
// verified. Fails with std::runtime_error (a message for the user) on an address that is not
// https, a status from 400 to 599, a content-length that is not a whole number, a failed
// write, an exchange that outlasts its whole limit and every failure of the transfer, where a
// partly written file stays; and on a body larger than announced or than max_bytes, where the
// file is removed. Returns dest's full path.
std::filesystem::path download_installer(
    const std::string& url, const std::filesystem::path& dest,
    const std::function<void(std::uint64_t received, std::uint64_t total)>& progress,
    const DownloadOptions& options = {});

// A downloaded setup that must not be started: its signature, its publisher or its version.
class InstallerRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks the installer's signature and publisher, then that the version resource of the file
// so held is newer than running_version (an old signed setup must not be replayed). A file
// that fails is deleted; the failure is an InstallerRefused with the checker's text or the
// version's (a failure to open the file is passed through as it is).
std::unique_ptr<platform::VerifiedFile> verify_installer(platform::SignatureChecker& checker,
                                                         const std::filesystem::path& file,
                                                         const std::string& publisher,
                                                         const std::string& running_version);

// The update bar's text for a failure of the download and check: "El instalador descargado no
// es válido: " and the reason for a refused setup (the download itself worked), else "Error
// al descargar: " and the failure's text.
std::string update_failure_text(const std::exception_ptr& failure);

// Removes a setup that an earlier run left in the temporary folder (a whole one after an
// update, a part after a cut download). Quiet: a file still in use stays.
void remove_leftover_installer(const std::filesystem::path& file);

// Starts the verified installer detached and silent, calls pause (2 s in the product) and ends
// the process through exit_fn(0) (platform::exit_immediately). When the installer cannot be
// started, the failure reaches the caller before any pause, and the program keeps running; so
// it is not [[noreturn]]. It also returns if exit_fn does (as fakes in tests do).
void launch_installer_and_exit(platform::ProcessRunner& runner,
                               std::unique_ptr<platform::VerifiedFile> installer,
                               const std::function<void()>& pause,
                               const std::function<void(int)>& exit_fn);

}  // namespace oblenta::updater
