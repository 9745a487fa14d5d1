/*
 * Turns a failure's place and text into one line and appends it to a file that is cut back once it
 * outgrows its limit. write() builds the line before it takes the mutex, which therefore covers
 * only the file work: append, measure, rewrite. The file is opened anew for each entry, so no
 * stream is held between calls.
 */
#include "base/log.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>
#include <system_error>
#include <utility>

#include "base/file.h"

namespace oblenta::base {

namespace {

constexpr std::size_t kMaxEntry = 2000;

}  // namespace

std::string utc_text(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
#ifdef _WIN32
  ::gmtime_s(&tm, &t);
#else
  ::gmtime_r(&t, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

namespace {

// Cuts at a UTF-8 character's start, never inside one.
std::string cut_utf8(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte to drop; a continuation byte there means the cut falls inside a
  // character. With max 2000 and a three-byte character at 1999, end steps back to 1999.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "\u2026";
}

}  // namespace

std::string log_safe(std::string_view text) {
  std::string one_line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      one_line += " | ";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      one_line += ' ';
    } else {
      one_line += c;
    }
  }
  static const std::regex secret(
      R"((bearer\s+|(?:token|password|contrase(?:ñ|n)a|secret)["']?\s*[:=]\s*["']?)[^\s"',;&]+)",
      std::regex::icase);
  // Group 1 keeps the label, so "token=abc&x=1" becomes "token=***&x=1". The cut comes last
  // because "***" can be longer than the value it replaces.
  one_line = std::regex_replace(one_line, secret, "$1***");
  return cut_utf8(std::move(one_line), kMaxEntry);
}

Log::Log(std::filesystem::path file, std::uintmax_t limit)
    : file_(std::move(file)), limit_(limit) {}

void Log::write(std::string_view where, std::string_view text) noexcept {
  try {
    const std::string line = utc_text(std::chrono::system_clock::now()) + " " + log_safe(where) +
                             ": " + log_safe(text) + "\n";
    std::lock_guard lock(mutex_);
    {
      // The inner scope closes the stream, so the entry is flushed before the size is read and the
      // file replaced.
      std::ofstream out(file_, std::ios::binary | std::ios::app);
      if (!out) return;
      out << line;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_, ec);
    if (ec || size <= limit_) return;
    // The newest lines that fit in three quarters of the bound, whole.
    const std::string all = read_file(file_);
    // Starting one byte early keeps a line that begins exactly at from: its preceding line break
    // is then the one found.
    std::size_t from = all.size() > limit_ * 3 / 4 ? all.size() - limit_ * 3 / 4 : 0;
    from = all.find('\n', from == 0 ? 0 : from - 1);
    write_file_atomic(file_, from == std::string::npos ? std::string_view()
                                                       : std::string_view(all).substr(from + 1));
  } catch (...) {
    // The log is the last resort: nothing is left to tell of its own failure.
  }
}

}  // namespace oblenta::base
