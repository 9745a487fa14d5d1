#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/process.h"
#include "platform/signature.h"

namespace oblenta::updater {

struct DownloadOptions {
  std::string ca_bundle;  // trust store; empty = the system's
  double timeout = 300;   // seconds, for the connection and for each wait for data
};

// Streams the installer at url into dest (created or replaced; never held in memory whole) in
// chunks of 65536 bytes, calling progress(received, total) after each chunk when the response
// announced a total. Redirects are followed to https only and TLS is verified. Fails with
// std::runtime_error (a message for the user) on a status from 400 to 599, a content-length
// that is not a whole number, a failed write and every failure of the transfer; a partly
// written file stays. Returns dest's full path.
std::filesystem::path download_installer(
    const std::string& url, const std::filesystem::path& dest,
    const std::function<void(std::uint64_t received, std::uint64_t total)>& progress,
    const DownloadOptions& options = {});

// Checks the installer's signature and publisher; a file that fails is deleted and the
// checker's failure rethrown.
std::unique_ptr<platform::VerifiedFile> verify_installer(platform::SignatureChecker& checker,
                                                         const std::filesystem::path& file,
                                                         const std::string& publisher);

// Starts the verified installer detached and silent, calls pause (2 s in the product) and ends
// the process through exit_fn(0) (platform::exit_immediately). When the installer cannot be
// started, the failure reaches the caller before any pause, and the program keeps running; so
// it is not [[noreturn]]. It also returns if exit_fn does (as fakes in tests do).
void launch_installer_and_exit(platform::ProcessRunner& runner,
                               std::unique_ptr<platform::VerifiedFile> installer,
                               const std::function<void()>& pause,
                               const std::function<void(int)>& exit_fn);

}  // namespace oblenta::updater
