#include "oblenta/inventory/json_reader.h"

#include <unicode/utf8.h>

// OBLENTA_PORTABLE_JSON_SCAN builds the scan that other processors use, so that it is tested.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(OBLENTA_PORTABLE_JSON_SCAN)
#define OBLENTA_SSE2_JSON_SCAN 1
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace oblenta::inventory {

namespace {

// Thrown when the fast reader leaves the text to nlohmann.
struct NotTaken {};

class FastReader {
 public:
  FastReader(std::string_view text, size_t spare_members) : s_(text), spare_(spare_members) {}

  Json document() {
    Json value = this->value(0);
    skip_space();
    if (pos_ != s_.size()) throw NotTaken{};
    return value;
  }

  void elements(const std::function<void(size_t, Json&&)>& each) {
    skip_space();
    if (peek() != '[') {
      each(0, document());
      return;
    }
    ++pos_;
    skip_space();
    if (peek() == ']') {
      ++pos_;
    } else {
      for (size_t n = 0;; ++n) {
        each(n, value(1));
        skip_space();
        if (peek() == ']') {
          ++pos_;
          break;
        }
        expect(',');
      }
    }
    skip_space();
    if (pos_ != s_.size()) throw NotTaken{};
  }

 private:
  // Deeper text is refused by base::parse_json, which gives the error.
  static constexpr int kMaxDepth = base::kMaxJsonDepth;

  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  // Usually nothing, else mostly a line break and an indentation.
  void skip_space() {
    const char* p = s_.data();
    const size_t n = s_.size();
    size_t i = pos_;
    if (i == n) return;
    const auto first = static_cast<unsigned char>(p[i]);
    if (first > ' ') return;
    while (n - i >= kBlock) {
      const unsigned k = first_non_space(p + i);
      i += k;
      if (k < kBlock) {
        pos_ = i;
        return;
      }
    }
    while (i < n && is_space(p[i])) ++i;
    pos_ = i;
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
        return Json(string_text());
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
    skip_space();
    Json result(Json::value_t::object);
    auto& members = *result.get_ptr<Json::object_t*>();
    if (peek() != '}') {
      for (;;) {
        skip_space();
        if (peek() != '"') throw NotTaken{};
        // The name is kept before the value is read, which may reuse the buffer it lies in.
        std::string name(string_text());
        skip_space();
        expect(':');
        Json member = value(depth);
        // A repeated name keeps its first place and takes the last value, as in nlohmann's
        // parser; the object's index finds it at once.
        members[std::move(name)] = std::move(member);
        skip_space();
        if (peek() == '}') break;
        expect(',');
      }
    }
    ++pos_;
    // Room for members to come, but never more than the object holds, so that many small
    // objects cannot take many times the memory of their text.
    if (spare_ > 0) members.reserve(members.size() + std::min(members.size(), spare_));
    return result;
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

  // Where the first byte of a block that is not plain ASCII (a quote, a backslash, a control
  // character or a byte of a longer sequence) lies, or the block's size when all are plain.
#ifdef OBLENTA_SSE2_JSON_SCAN
  static constexpr size_t kBlock = 16;

  static unsigned first_special(const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // Signed bytes below 0x20 are the control characters and every byte from 0x80 up.
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
        _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    return mask == 0 ? 16 : static_cast<unsigned>(std::countr_zero(mask));
  }

  // Where the first byte of a block that is not JSON white space lies, or the block's size.
  static unsigned first_non_space(const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i space = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(space)) ^ 0xFFFFu;
    return mask == 0 ? 16 : static_cast<unsigned>(std::countr_zero(mask));
  }
#else
  static constexpr size_t kBlock = 8;

  // The per-byte tests (a byte is zero, or below 0x20, only if its high bit ends up set) can
  // misfire only above a byte that truly matched, so the lowest flagged byte is exact.
  static unsigned first_special(const char* at) {
    uint64_t v;
    std::memcpy(&v, at, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = byte_swapped(v);
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    const uint64_t quote = v ^ (kOnes * '"');
    const uint64_t backslash = v ^ (kOnes * '\\');
    const uint64_t special = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                             ((v - kOnes * 0x20) & ~v) | v;
    return static_cast<unsigned>(std::countr_zero(special & kHigh)) / 8;
  }

  static unsigned first_non_space(const char* at) {
    for (unsigned k = 0; k < kBlock; ++k) {
      if (!is_space(at[k])) return k;
    }
    return kBlock;
  }

  static uint64_t byte_swapped(uint64_t v) {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r = (r << 8) | ((v >> (8 * i)) & 0xFF);
    return r;
  }
#endif

  // Passes over a run of plain characters, checking that each non-ASCII sequence is
  // well-formed UTF-8, up to a quote, a backslash or a control character.
  void plain_run() {
    const auto* p = reinterpret_cast<const uint8_t*>(s_.data());
    const size_t n = s_.size();
    size_t i = pos_;
    for (;;) {
      while (n - i >= kBlock) {
        const unsigned k = first_special(s_.data() + i);
        i += k;
        if (k < kBlock) break;
      }
      if (i == n) break;
      const uint8_t c = p[i];
      if (c < 0x80) {
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i;
        continue;
      }
      UChar32 cp;
      U8_NEXT(p, i, n, cp);
      if (cp < 0) throw NotTaken{};
    }
    pos_ = i;
  }

  // The text of a string token: a view into the input when it holds no escapes, else into a
  // buffer that the next string token reuses.
  std::string_view string_text() {
    ++pos_;  // the opening quote
    size_t run = pos_;
    plain_run();
    if (peek() == '"') {
      ++pos_;
      return s_.substr(run, pos_ - 1 - run);
    }
    std::string& out = unescaped_;
    out.clear();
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
  size_t spare_;
  std::string unescaped_;
};

}  // namespace

Json read_json(std::string_view text, size_t spare_members) {
  if (text.size() <= static_cast<size_t>(INT32_MAX) && !text.starts_with("\xEF\xBB\xBF")) {
    try {
      return FastReader(text, spare_members).document();
    } catch (const NotTaken&) {
    }
  }
  return base::parse_json(text);
}

void read_json_elements(std::string_view text,
                        const std::function<void(size_t index, Json&& element)>& each) {
  if (text.size() <= static_cast<size_t>(INT32_MAX) && !text.starts_with("\xEF\xBB\xBF")) {
    try {
      FastReader(text, 0).elements(each);
      return;
    } catch (const NotTaken&) {
    }
  }
  Json value = base::parse_json(text);
  auto* list = value.get_ptr<Json::array_t*>();
  if (list == nullptr) {
    each(0, std::move(value));
    return;
  }
  for (size_t i = 0; i < list->size(); ++i) each(i, std::move((*list)[i]));
}

}  // namespace oblenta::inventory
