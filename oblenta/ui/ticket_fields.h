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

// Bounds on what one answer puts into Tk. Tk lays out a wrapped line in time that grows with
// the square of its length (a quarter of a second for 64 KiB, over a minute for 1.6 MB), and
// every row and tagged piece is a call of its own.
inline constexpr std::size_t kMaxEntryBytes = 64 * 1024;          // one description or message
inline constexpr std::size_t kMaxConversationBytes = 256 * 1024;  // all messages shown together
inline constexpr std::size_t kMaxConversationMessages = 200;
inline constexpr std::size_t kMaxTicketRows = 500;
inline constexpr std::size_t kMaxLabelChars = 200;  // a title, an info line, a list cell

// The first max_bytes of UTF-8 text at most, ending before a character that would not fit.
inline std::string_view utf8_head(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return utf8.substr(0, end);
}

// A text for a one-line label or a list cell: its first kMaxLabelChars characters, then "…".
inline std::string label_text(std::string_view text) {
  std::string head = first_chars(text, kMaxLabelChars);
  if (head.size() < text.size()) head += "\u2026";
  return head;
}

// The note shown after a conversation entry cut to kMaxEntryBytes.
inline std::string cut_entry_note(std::size_t full_bytes) {
  return "[Texto recortado: se muestran los primeros " + std::to_string(kMaxEntryBytes / 1024) +
         " KB de " + std::to_string((full_bytes + 1023) / 1024) + " KB.]";
}

// The note shown before the newest messages when older ones are left out.
inline std::string omitted_messages_note(std::size_t omitted) {
  const std::string which = omitted == 1
                                ? "el mensaje anterior"
                                : "los " + std::to_string(omitted) + " mensajes anteriores";
  return "[No se muestra" + std::string(omitted == 1 ? " " : "n ") + which +
         ": la conversación es demasiado larga.]";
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
