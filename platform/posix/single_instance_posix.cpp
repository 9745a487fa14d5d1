#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/single_instance.h"

namespace oblenta::platform {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The lock file says who holds the claim; the socket beside it takes the wake requests. Both lie
// in a folder only the user can reach, so no other user can hold the claim or knock.
class PosixSingleInstance final : public SingleInstance {
 public:
  PosixSingleInstance(const std::string& name, const std::filesystem::path& dir)
      : lock_path_(dir / (name + ".lock")), socket_path_(dir / (name + ".sock")) {}
  PosixSingleInstance(const PosixSingleInstance&) = delete;
  PosixSingleInstance& operator=(const PosixSingleInstance&) = delete;
  // Ends the listening thread (its accept fails) and gives the claim up.
  ~PosixSingleInstance() override {
    if (server_ >= 0) {
      ::shutdown(server_, SHUT_RDWR);
      ::unlink(socket_path_.c_str());
    }
  }

  bool claim() override {
    if (lock_path_.parent_path().empty()) return true;
    FileDescriptor fd(::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return true;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
    lock_ = std::make_unique<FileDescriptor>(fd.release());
    return true;
  }

  bool wake_first(std::chrono::milliseconds timeout) override {
    sockaddr_un addr{};
    if (!address(addr)) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (fd.get() >= 0 &&
          ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        const char wake = 'w';
        return ::send(fd.get(), &wake, 1, MSG_NOSIGNAL) == 1;
      }
      // The first copy may still be building its window.
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void listen(std::function<void()> on_wake) override {
    sockaddr_un addr{};
    if (!lock_ || !address(addr)) return;
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return;
    // Left over by a copy that ended; the lock shows that none listens on it now.
    ::unlink(socket_path_.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), 4) != 0) {
      return;
    }
    // Detached, as every worker: it ends with the process, or when this object goes.
    server_ = fd.release();
    std::thread([server = server_, on_wake = std::move(on_wake)] {
      while (true) {
        const int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          ::close(server);
          return;
        }
        char byte = 0;
        const bool asked = ::recv(client, &byte, 1, 0) == 1;
        ::close(client);
        if (asked) on_wake();
      }
    }).detach();
  }

 private:
  bool address(sockaddr_un& addr) const {
    const std::string path = socket_path_.string();
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
  }

  std::filesystem::path lock_path_, socket_path_;
  std::unique_ptr<FileDescriptor> lock_;
  int server_ = -1;  // the listening socket, owned by its thread
};

}  // namespace

std::unique_ptr<SingleInstance> make_single_instance(const std::string& name,
                                                     const std::filesystem::path& runtime_dir) {
  return std::make_unique<PosixSingleInstance>(name, runtime_dir);
}

}  // namespace oblenta::platform
