/*
 * Reads the process's surroundings afresh on each call: variables, programs on the search path and
 * the user's folders. `expand` resolves its references through `get`, `system_tool` turns a miss
 * of `find_on_path` into an exception, and `temp_dir` accepts an existing folder only after
 * `is_private_dir`. The one state kept between calls is `fallback_`, which `mutex_` guards.
 */
#include "platform/posix/environment_posix.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/text.h"

extern char** environ;

namespace oblenta::platform::posix {

namespace {

// A folder only we can reach: a real directory (not a link), owned by us, closed to others.
bool is_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat describes a link itself, so a link to a good folder fails S_ISDIR below; stat would
  // follow it and let it pass.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  // Any group or other bit refuses the folder: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and
  // fails.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

class PosixEnvironment : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    if (name.empty() || name.find('=') != std::string::npos) return std::nullopt;
    if (const char* v = ::getenv(name.c_str())) return std::string(v);
    // The exact spelling has already missed; of several names differing only in case, the first in
    // `environ` wins.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const auto eq = entry.find('=');
      if (eq != std::string_view::npos &&
          base::to_lower(entry.substr(0, eq)) == base::to_lower(name)) {
        return std::string(entry.substr(eq + 1));
      }
    }
    return std::nullopt;
  }

  // With HOME=/home/a, "%HOME%/x%" gives "/home/a/x%": the first pair is replaced, and the last
  // sign has no partner, so the tail is copied as it is. Inserted values are not scanned again,
  // and "%%" stays "%%" because `get` refuses an empty name.
  std::string expand(const std::string& text) const override {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t open = text.find('%', pos);
      if (open == std::string::npos) break;
      const std::size_t close = text.find('%', open + 1);
      if (close == std::string::npos) break;
      out.append(text, pos, open - pos);
      const std::string name = text.substr(open + 1, close - open - 1);
      if (auto value = get(name)) {
        out += *value;
      } else {
        out.append(text, open, close - open + 1);  // an undefined reference stays as written
      }
      pos = close + 1;
    }
    out.append(text, pos);
    return out;
  }

  bool is_regular_file(const std::filesystem::path& p) const override {
    std::error_code ec;
    // The error_code overload makes a missing or unreachable path false instead of an exception.
    return std::filesystem::is_regular_file(p, ec);
  }

  std::optional<std::filesystem::path> find_on_path(const std::string& name) const override {
    // A slash would let the name lead outside the folder being searched.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
      return std::nullopt;
    }
    const char* path = ::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    for (;;) {
      const auto colon = rest.find(':');
      // On the last entry `colon` is npos, so substr takes all that remains.
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty() && entry.front() == '/') {
        std::filesystem::path candidate = std::filesystem::path(entry) / name;
        struct stat st {};
        // The file type is checked too, since folders normally carry the execute bit and would
        // pass access alone.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
          return candidate;
        }
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
  }

  std::filesystem::path temp_dir() const override {
    if (auto run = ::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
      if (is_private_dir(run)) return run;
    }
    std::filesystem::path base = "/tmp";
    if (const char* t = ::getenv("TMPDIR"); t != nullptr && t[0] == '/') base = t;
    const std::string tag = "oblenta-" + std::to_string(::geteuid());
    const std::filesystem::path fixed = base / tag;
    // EEXIST is the normal case after an earlier run, but says nothing about who made the entry or
    // what it is, so both outcomes go through the same check.
    if (::mkdir(fixed.c_str(), 0700) == 0 || errno == EEXIST) {
      if (is_private_dir(fixed)) return fixed;
    }
    // Someone else holds that name: use a fresh folder of our own for the rest of the run.
    std::lock_guard lock(mutex_);
    // The folder is made once and reused; a new one replaces it if it has vanished or is no longer
    // private.
    if (fallback_.empty() || !is_private_dir(fallback_)) {
      std::string tmpl = (base / (tag + "-XXXXXX")).string();
      // mkdtemp writes the chosen name over the X's, so `tmpl` then holds the real path.
      if (::mkdtemp(tmpl.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), tmpl);
      }
      fallback_ = tmpl;
    }
    return fallback_;
  }

  std::filesystem::path roaming_appdata_fallback() const override {
    if (const char* x = ::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') return x;
    return home() / ".config";
  }

  std::filesystem::path program_path() const override {
    return std::filesystem::read_symlink("/proc/self/exe");
  }

  std::filesystem::path system_tool(const std::string& name) const override {
    if (auto found = find_on_path(name)) return *found;
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), name);
  }

 private:
  static std::filesystem::path home() {
    if (const char* h = ::getenv("HOME"); h != nullptr && h[0] == '/') return h;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found);
    // A user without an entry leaves `found` null with `rc` 0, hence ENOENT in that case.
    if (found == nullptr || pw.pw_dir == nullptr || pw.pw_dir[0] != '/') {
      throw std::system_error(rc != 0 ? rc : ENOENT, std::generic_category(), "home folder");
    }
    // `pw_dir` points into `buf`; the returned path copies the text before the buffer goes.
    return pw.pw_dir;
  }

  mutable std::mutex mutex_;
  mutable std::filesystem::path fallback_;
};

}  // namespace

std::unique_ptr<Environment> make_posix_environment() {
  return std::make_unique<PosixEnvironment>();
}

}  // namespace oblenta::platform::posix
