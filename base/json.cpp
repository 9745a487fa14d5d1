/*
 * Reads JSON from outside under limits on depth and content, and writes it in a file form and a
 * one-line form. Parsing scans the text once for nesting and NUL bytes before the library sees it;
 * writing a file builds the full text first and then replaces the file atomically.
 */
#include "base/json.h"

#include "base/file.h"

namespace oblenta {

std::string text_of(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace oblenta

namespace oblenta::base {

Json parse_json(std::string_view text, bool allow_exceptions) {
  const auto reject = [&](size_t at, const char* why) {
    if (!allow_exceptions) return Json(Json::value_t::discarded);
    // Counted as nlohmann counts, so every syntax error names its line and column alike.
    nlohmann::detail::position_t pos;
    pos.chars_read_total = at + 1;
    const size_t line_start = text.rfind('\n', at);
    // at counts from 0 and columns from 1. On the first line the column is at + 1; later it is the
    // distance from the last line feed, so a fault at index 3 after a line feed at index 1 is
    // column 2.
    pos.chars_read_current_line = line_start == std::string_view::npos ? at + 1 : at - line_start;
    for (size_t i = 0; i < at; ++i) pos.lines_read += text[i] == '\n' ? 1 : 0;
    throw Json::parse_error::create(
        101, pos, std::string("syntax error while parsing value - ") + why, nullptr);
  };
  // Brackets outside strings give the nesting; the parser itself does not recurse.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // JSON text never holds a NUL byte; the parser would take one as the end of the text.
    if (c == '\0') return reject(i, "NUL byte");
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets behind it are not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Level 64 passes and level 65 is refused.
      if (++depth > kMaxJsonDepth) return reject(i, "nested too deeply");
    } else if (c == ']' || c == '}') {
      // May fall below zero on stray closing brackets; the parser then rejects the text.
      --depth;
    }
  }
  return Json::parse(text, nullptr, allow_exceptions);
}

std::string to_file_text(const Json& value) {
  // Invalid UTF-8 is replaced instead of making dump throw.
  const std::string lf = value.dump(2, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(lf.size() + lf.size() / 16);
  for (char c : lf) {
    // dump escapes line feeds inside strings, so each one met here is layout and can take a CR.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

namespace {

// Walks containers itself because dump without indentation puts no blanks after separators:
// {"a":[1,2]} becomes {"a": [1, 2]}. It recurses once per level.
void one_line(const Json& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
      out += ": ";
      one_line(it.value(), out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      one_line(e, out);
    }
    out += ']';
  } else {
    out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string to_one_line(const Json& value) {
  std::string out;
  one_line(value, out);
  return out;
}

void write_json_file(const std::filesystem::path& path, const Json& value) {
  write_file_atomic(path, to_file_text(value));
}

}  // namespace oblenta::base
