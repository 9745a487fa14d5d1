#include "oblenta/inventory/json_reader.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace oblenta::inventory {

namespace {

// Thrown when the fast reader leaves the text to nlohmann.
struct NotTaken {};

class FastReader {
 public:
  explicit FastReader(std::string_view text) : s_(text) {}

  Json document() {
    Json value = this->value(0);
    skip_space();
    if (pos_ != s_.size()) throw NotTaken{};
    return value;
  }

 private:
  // Deeper text is refused by base::parse_json, which gives the error.
  static constexpr int kMaxDepth = base::kMaxJsonDepth;

  void skip_space() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++pos_;
    }
  }

  char peek() const {
    if (pos_ >= s_.size()) throw NotTaken{};
    return s_[pos_];
  }

  void expect(char c) {
    if (peek() != c) throw NotTaken{};
    ++pos_;
  }

  void literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) throw NotTaken{};
    pos_ += word.size();
  }

  Json value(int depth) {
    skip_space();
    switch (peek()) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return Json(string());
      case 't':
        literal("true");
        return Json(true);
      case 'f':
        literal("false");
        return Json(false);
      case 'n':
        literal("null");
        return Json(nullptr);
      default:
        return number();
    }
  }

  Json object(int depth) {
    if (depth > kMaxDepth) throw NotTaken{};
    ++pos_;
    Json::object_t members;
    members.reserve(16);  // a store entry has ten
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return Json(std::move(members));
    }
    for (;;) {
      skip_space();
      if (peek() != '"') throw NotTaken{};
      std::string key = string();
      skip_space();
      expect(':');
      members[std::move(key)] = value(depth);
      skip_space();
      if (peek() == '}') {
        ++pos_;
        return Json(std::move(members));
      }
      expect(',');
    }
  }

  Json array(int depth) {
    if (depth > kMaxDepth) throw NotTaken{};
    ++pos_;
    Json::array_t elements;
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return Json(std::move(elements));
    }
    for (;;) {
      elements.push_back(value(depth));
      skip_space();
      if (peek() == ']') {
        ++pos_;
        return Json(std::move(elements));
      }
      expect(',');
    }
  }

  // Numbers are rare here: nlohmann reads the token, so types and rounding are its own.
  Json number() {
    const size_t start = pos_;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) {
        break;
      }
      ++pos_;
    }
    if (pos_ == start) throw NotTaken{};
    try {
      return Json::parse(s_.substr(start, pos_ - start));
    } catch (const Json::exception&) {
      throw NotTaken{};  // the error is given for the whole text
    }
  }

  unsigned hex4() {
    if (s_.size() - pos_ < 4) throw NotTaken{};
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        throw NotTaken{};
      }
    }
    return v;
  }

  static void append_code_point(std::string& out, UChar32 c) {
    char buf[U8_MAX_LENGTH];
    int32_t len = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), len, c);
    out.append(buf, static_cast<size_t>(len));
  }

  void escape(std::string& out) {
    ++pos_;  // the backslash
    const char c = peek();
    ++pos_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return;
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
        return;
      case 'n':
        out += '\n';
        return;
      case 'r':
        out += '\r';
        return;
      case 't':
        out += '\t';
        return;
      case 'u':
        break;
      default:
        throw NotTaken{};
    }
    unsigned cp = hex4();
    if (cp >= 0xDC00 && cp <= 0xDFFF) throw NotTaken{};
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      literal("\\u");
      const unsigned low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) throw NotTaken{};
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_code_point(out, static_cast<UChar32>(cp));
  }

  // Whether 8 bytes are all ASCII, with no quote, backslash or control character among them
  // (word-at-a-time tests: a byte is zero, or below 0x20, only if its high bit ends up set).
  static bool plain8(const char* at) {
    uint64_t v;
    std::memcpy(&v, at, sizeof v);
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    const uint64_t quote = v ^ (kOnes * '"');
    const uint64_t backslash = v ^ (kOnes * '\\');
    const uint64_t special = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                             ((v - kOnes * 0x20) & ~v) | v;
    return (special & kHigh) == 0;
  }

  // Copies a run of plain characters, checking that each non-ASCII sequence is well-formed
  // UTF-8, up to a quote, a backslash or a control character.
  size_t plain_run() {
    const auto* p = reinterpret_cast<const uint8_t*>(s_.data());
    const auto n = static_cast<int32_t>(s_.size());
    while (s_.size() - pos_ >= 8 && plain8(s_.data() + pos_)) pos_ += 8;
    while (pos_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c < 0x80) {
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
        continue;
      }
      auto i = static_cast<int32_t>(pos_);
      UChar32 cp;
      U8_NEXT(p, i, n, cp);
      if (cp < 0) throw NotTaken{};
      pos_ = static_cast<size_t>(i);
    }
    return pos_;
  }

  std::string string() {
    ++pos_;  // the opening quote
    size_t run = pos_;
    plain_run();
    if (peek() == '"') {  // no escapes: one exact allocation
      ++pos_;
      return std::string(s_.substr(run, pos_ - 1 - run));
    }
    std::string out;
    for (;;) {
      out.append(s_.data() + run, pos_ - run);
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c != '\\') throw NotTaken{};  // a control character
      escape(out);
      run = pos_;
      plain_run();
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

Json read_json(std::string_view text) {
  if (text.size() <= static_cast<size_t>(INT32_MAX) && !text.starts_with("\xEF\xBB\xBF")) {
    try {
      return FastReader(text).document();
    } catch (const NotTaken&) {
    }
  }
  return base::parse_json(text);
}

}  // namespace oblenta::inventory
