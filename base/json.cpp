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

std::string to_file_text(const Json& value) {
  const std::string lf = value.dump(2, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(lf.size() + lf.size() / 16);
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

namespace {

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
