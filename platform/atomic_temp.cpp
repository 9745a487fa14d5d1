/*
 * Names the temporary files of a replace and deletes the ones that earlier replaces abandoned.
 * temp_path_for writes the process id before the tag, and read_tail relies on that order to get
 * the id back. remove_leftovers treats a file with the caller's own id as abandoned, so the caller
 * must hold replace_mutex from before the scan until its own temporary file is renamed or removed.
 */
#include "platform/atomic_temp.h"

#include <optional>
#include <string>
#include <system_error>

namespace oblenta::platform {

namespace fs = std::filesystem;

namespace {

using Native = fs::path::string_type;

bool digit(Native::value_type c) {
  return c >= '0' && c <= '9';
}

// What follows "<name>.tmp-" in a name of ours: groups of digits joined by '-'.
struct Tail {
  bool ours = false;
  std::optional<unsigned long> pid;  // absent in the older form
};

// "4321-77" yields pid 4321 and "77" is ours without a pid, while "12a", "-5" and "5--6" are not
// ours.
Tail read_tail(const Native& tail) {
  Tail out;
  if (tail.empty() || !digit(tail.front()) || !digit(tail.back())) return out;
  size_t dash = Native::npos;
  for (size_t i = 0; i < tail.size(); ++i) {
    if (digit(tail[i])) continue;
    // Index i - 1 is valid here because the first character was already found to be a digit.
    if (tail[i] != '-' || !digit(tail[i - 1])) return out;
    if (dash == Native::npos) dash = i;
  }
  out.ours = true;
  if (dash == Native::npos) return out;
  unsigned long pid = 0;
  for (size_t i = 0; i < dash; ++i) {
    // Up to this bound pid * 10 + 9 still fits. A longer number leaves pid empty, so the file is
    // handled like the older form.
    if (pid > (~0ul - 9) / 10) return out;
    pid = pid * 10 + static_cast<unsigned long>(tail[i] - '0');
  }
  out.pid = pid;
  return out;
}

}  // namespace

fs::path temp_path_for(const fs::path& target, unsigned long pid, unsigned long long tag) {
  fs::path tmp = target;
  // Appends to the file name itself; the / operator would start a new path component.
  tmp += ".tmp-" + std::to_string(pid) + "-" + std::to_string(tag);
  return tmp;
}

std::mutex& replace_mutex() {
  // Never destroyed: a detached worker may still save while the process ends.
  static auto* mutex = new std::mutex;
  return *mutex;
}

void remove_leftovers(const fs::path& target, unsigned long self,
                      const std::function<bool(unsigned long)>& running) {
  // A bare file name has an empty parent path, which cannot be opened as a directory.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  Native prefix = target.filename().native();
  prefix += fs::path(".tmp-").native();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const Native name = it->path().filename().native();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const Tail tail = read_tail(name.substr(prefix.size()));
    if (!tail.ours) continue;
    // The caller's own id skips the running check, since that process is plainly alive.
    if (tail.pid && *tail.pid != self && running(*tail.pid)) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
}

}  // namespace oblenta::platform
