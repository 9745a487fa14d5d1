/*
 * Replaces a file's content by renaming a finished temporary file over it, so a reader opening the
 * path finds the old bytes or the new ones, not a mixture. The order matters: leftovers are
 * cleared under the process-wide mutex before the new temporary file exists, and the data is
 * synced before the rename.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/atomic_temp.h"

namespace oblenta::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A symbolic link is written through: the file it ends at is replaced, the link stays.
fs::path final_target(const fs::path& path) {
  fs::path p = path;
  // The limit ends a cycle such as a -> b -> a, which is reported as ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // A missing path also ends the walk, so a new file, or the absent end of a link, can be
    // created.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    const fs::path next = fs::read_symlink(p);
    // A relative link counts from its own folder: /etc/a pointing to b/c leads to /etc/b/c.
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  errno = ELOOP;
  fail(path.string());
}

bool running(unsigned long pid) {
  // Signal 0 only tests for existence; EPERM means the process exists but belongs to another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

void replace_file_atomically(const fs::path& path, std::string_view bytes) {
  std::lock_guard<std::mutex> lock(replace_mutex());
  const fs::path target = final_target(path);
  const auto self = static_cast<unsigned long>(::getpid());
  remove_leftovers(target, self, running);

  // The new file keeps the old one's permission bits; a new file gets 0644 less the umask.
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  const std::string tmp = temp_path_for(target, self, std::random_device{}()).string();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) fail(path.string());
  const auto give_up = [&] {
    // close and unlink may overwrite errno, so the original cause is kept for the exception.
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    errno = saved;
    fail(path.string());
  };
  // Unlike the mode given to open, fchmod is not reduced by the umask.
  if (existed && ::fchmod(fd, old.st_mode & 07777) != 0) give_up();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      give_up();
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) give_up();
  const int closed = ::close(fd);
  // Cleared before the check so that give_up does not close the same number twice.
  fd = -1;
  if (closed != 0) give_up();
  if (::rename(tmp.c_str(), target.c_str()) != 0) give_up();
  // Make the rename itself durable.
  const auto dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // The new content is already in place, so a failure from here on is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace oblenta::platform
