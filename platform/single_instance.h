#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace oblenta::platform {

// One running window per user: the first start holds a claim until it ends; a later start asks
// it to bring its window forward, then ends. On Windows the claim is a mutex in the session's
// namespace named after the user's SID, and the request a message to a message-only window of
// the first copy; on POSIX a lock file and a socket in the user's private runtime folder.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // True when this process now holds the claim (it keeps it until it ends or this object goes);
  // false when another copy holds it. A failure of the system call counts as holding it: a
  // second window is better than none.
  virtual bool claim() = 0;
  // From a later start: asks the copy that holds the claim to show its window, waiting up to
  // timeout for it to listen. False when it could not be reached.
  virtual bool wake_first(std::chrono::milliseconds timeout) = 0;
  // From the copy that holds the claim, on the GUI thread once its window exists: on_wake runs
  // for each later start's request, on a thread of the service's choice (post it on).
  virtual void listen(std::function<void()> on_wake) = 0;
};

// name tells programs and tests apart ("Oblenta"); runtime_dir is where the POSIX lock and
// socket live (the user's private temporary folder); Windows ignores it.
std::unique_ptr<SingleInstance> make_single_instance(const std::string& name,
                                                     const std::filesystem::path& runtime_dir);

}  // namespace oblenta::platform
