#pragma once
// How the service's ticket members are shown: labels of the wire values, dates and times.
#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace oblenta::ui {

// A text member as itself, a number in its JSON form; anything else (absent, null, true,
// an object) gives "".
inline std::string scalar_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return {};
}

inline std::string member_text(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  return it == obj.end() ? std::string() : scalar_text(*it);
}

// The first n characters (code points, not bytes) of UTF-8 text.
inline std::string first_chars(std::string_view utf8, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < utf8.size() && count < n; ++count) {
    ++pos;
    while (pos < utf8.size() && (static_cast<unsigned char>(utf8[pos]) & 0xC0) == 0x80) ++pos;
  }
  return std::string(utf8.substr(0, pos));
}

inline std::string status_label_of(const std::string& wire) {
  if (wire == "abierto") return "Abierto";
  if (wire == "en_progreso") return "En progreso";
  if (wire == "resuelto") return "Resuelto";
  if (wire == "cerrado") return "Cerrado";
  return wire;
}

inline std::string priority_label_of(const std::string& wire) {
  if (wire == "baja") return "Baja";
  if (wire == "media") return "Media";
  if (wire == "alta") return "Alta";
  return wire;
}

// The priority choice as sent; anything outside the three labels goes as "media".
inline std::string priority_wire(const std::string& label) {
  if (label == "Baja") return "baja";
  if (label == "Alta") return "alta";
  return "media";
}

// The date of a created_at text: its first 10 characters.
inline std::string ticket_date(const Json& obj) {
  return first_chars(text_of(obj, "created_at"), 10);
}

// The shown time of a created_at text: its first 16 characters with every "T" as a blank.
inline std::string shown_time(const Json& obj) {
  std::string t = first_chars(text_of(obj, "created_at"), 16);
  for (char& c : t) {
    if (c == 'T') c = ' ';
  }
  return t;
}

// The count of a tickets/unread answer: `unread`, 0 when absent. nullopt for an answer that
// is no object or whose `unread` is no whole number; the badge then stays as it is.
inline std::optional<long long> unread_count(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find("unread");
  if (it == answer.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto n = it->get<unsigned long long>();
    return n > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(n);
  }
  if (it->is_number_integer()) return it->get<long long>();
  return std::nullopt;
}

}  // namespace oblenta::ui
