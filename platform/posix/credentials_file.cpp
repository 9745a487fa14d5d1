/*
 * Keeps the token in one file that only its owner may access. read_token checks the file it has
 * opened and reports an unsuitable one as no token, while unexpected system errors throw.
 * store_token creates the folder if needed, writes a private temporary file and renames it into
 * place, so a reader gets the old token or the new one. The path is the only state held, so each
 * read goes to disk.
 */
#include "platform/posix/credentials_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace oblenta::platform::posix {

namespace {

// The default is evaluated at each call and picks up errno there; callers that clean up first pass
// the saved value instead.
[[noreturn]] void fail(const std::string& what, int err = errno) {
  throw std::system_error(err, std::generic_category(), what);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Hands over the descriptor and leaves -1 behind, so the destructor does not close it again.
  // store_token uses this to check the result of close.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Creates each missing folder of dir as 0700, so a new token folder is private from the start.
void make_private_dirs(const std::filesystem::path& dir) {
  // With only /a present, /a/b/c recurses up to /a, then creates /a/b and /a/b/c on the way back.
  if (dir.empty()) return;
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a folder fails with ENOTDIR. An existing
  // folder keeps its mode.
  if (::lstat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) fail(dir.string(), ENOTDIR);
    return;
  }
  if (errno != ENOENT) fail(dir.string());
  // The parent of "/" is "/" itself, so the comparison stops the recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir) make_private_dirs(dir.parent_path());
  // EEXIST is accepted because another process may have created the folder since the lstat.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail(dir.string());
}

// "abc\r\n" becomes "abc"; line ends inside the text stay.
std::string strip_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class FileCredentialStore : public CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path file) : file_(std::move(file)) {}

  std::optional<std::string> read_token() override {
    if (file_.empty()) return std::nullopt;
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the
    // regular-file check below then turns it away.
    FileDescriptor fd(::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
      // Missing, behind a symbolic link, or not ours to read: no token.
      if (errno == ENOENT || errno == ELOOP || errno == EACCES || errno == ENOTDIR)
        return std::nullopt;
      fail(file_.string());
    }
    struct stat st {};
    // Examines the open descriptor rather than the path, so the checks apply to the very file that
    // is read.
    if (::fstat(fd.get(), &st) != 0) fail(file_.string());
    // The mask 077 covers group and others: mode 0640 leaves 040 and is refused, 0600 leaves 0 and
    // passes.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
      return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(file_.string());
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    text = strip_line_end(std::move(text));
    if (text.empty()) return std::nullopt;
    return text;
  }

  void store_token(const std::string& token) override {
    const auto dir = file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".");
    make_private_dirs(dir);
    std::random_device rd;
    const std::string tmp =
        file_.string() + ".tmp-" + std::to_string(rd()) + std::to_string(::getpid());
    // Created as 0600, so the token is at no moment readable by others. It lies beside the final
    // file because rename works only within one file system.
    FileDescriptor fd(
        ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) fail(file_.string());
    // err is taken by value before close and unlink can change errno.
    const auto abandon = [&](int err) {
      ::close(fd.release());
      ::unlink(tmp.c_str());
      fail(file_.string(), err);
    };
    // The umask may only take rights away, but be explicit anyway.
    if (::fchmod(fd.get(), 0600) != 0) abandon(errno);
    size_t done = 0;
    while (done < token.size()) {
      const ssize_t n = ::write(fd.get(), token.data() + done, token.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        abandon(errno);
      }
      // write may accept only part of the data; the loop continues from the first unwritten byte.
      done += static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0) abandon(errno);
    // close can report a late write error, so it is checked before the rename, while the old token
    // is still in place.
    if (::close(fd.release()) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      fail(file_.string(), err);
    }
    // rename replaces the directory entry itself, so a symbolic link at this path is replaced, not
    // followed.
    if (::rename(tmp.c_str(), file_.c_str()) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      fail(file_.string(), err);
    }
    FileDescriptor dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.get() >= 0) ::fsync(dfd.get());
  }

 private:
  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_file_credential_store(
    const std::filesystem::path& token_file) {
  return std::make_unique<FileCredentialStore>(token_file);
}

}  // namespace oblenta::platform::posix
