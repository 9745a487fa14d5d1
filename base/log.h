#pragma once
// A small bounded log of the failures that the program does not show, or shows only briefly:
// one line per entry, "2027-01-03T01:20:00Z where: text", the oldest lines dropped when the file
// passes its bound. Safe to use from any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace oblenta::base {

// A few hundred KiB: weeks of failures, small enough to attach to a ticket.
inline constexpr std::uintmax_t kLogLimit = 256 * 1024;

class Log {
 public:
  explicit Log(std::filesystem::path file, std::uintmax_t limit = kLogLimit);
  // Appends one entry; once the file passes the limit, the oldest lines go until it holds
  // three quarters of it. Never throws: a log that cannot be written loses the entry.
  void write(std::string_view where, std::string_view text) noexcept;
  const std::filesystem::path& path() const { return file_; }

 private:
  std::filesystem::path file_;
  std::uintmax_t limit_;
  std::mutex mutex_;
};

// t as the log writes it: "2027-01-03T01:20:00Z" (UTC, whole seconds).
std::string utc_text(std::chrono::system_clock::time_point t);

// The text as it may stand in the log: on one line (line breaks become " | "), at most 2000
// bytes, and any credential that a failure text might carry (a bearer token, a value after
// "token", "password" or "contraseña") masked.
std::string log_safe(std::string_view text);

}  // namespace oblenta::base
