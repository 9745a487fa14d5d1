/*
 * Text helpers that take and return UTF-8 in std::string, using ICU for decoding, case and
 * character classes. Repairing and word splitting share one forward decoder, while trim decodes
 * from both ends. Case folding repairs its input before handing it to ICU, whereas trim and
 * split_ws return the original bytes, ill-formed ones included. The path, base64 and UTF-16
 * conversions stand apart and keep no state.
 */
#include "base/text.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace oblenta::base {

namespace {

// U+001C to U+001F lack Unicode's White_Space property, so they are added by hand. trim and
// split_ws both rely on this one definition.
bool is_space(UChar32 c) {
  return u_isUWhiteSpace(c) || (c >= 0x1c && c <= 0x1f);
}

// The macro does not check c, so the caller must pass a valid scalar value.
void append_utf8(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t len = 0;
  U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), len, c);
  out.append(buf, static_cast<size_t>(len));
}

// Calls fn(code_point, start, end) for each code point; ill-formed bytes arrive as U+FFFD.
template <typename Fn>
void each_code_point(std::string_view s, Fn fn) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  // ICU's macros index with int32_t, so the text must be shorter than 2 GiB.
  const auto n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT_OR_FFFD(p, i, n, c);
    fn(c, static_cast<size_t>(start), static_cast<size_t>(i));
  }
}

// An ill-formed sequence, which the decoder reports as U+FFFD; a U+FFFD written in the text is
// three bytes starting with EF.
bool ill_formed(std::string_view bytes, UChar32 c, size_t start, size_t end) {
  // Length alone would not do: a four-byte character cut after F0 9F 98 also spans three bytes,
  // but does not start with EF.
  return c == 0xFFFD && !(end - start == 3 && static_cast<unsigned char>(bytes[start]) == 0xEF);
}

}  // namespace

// Copies in runs: clean_from marks the first byte not yet written, and each bad sequence flushes
// the run before it. "a", FF, "b" becomes "a", U+FFFD, "b". Text without bad sequences never
// touches out.
std::string repair_utf8(std::string_view bytes) {
  std::string out;
  size_t clean_from = 0;
  bool copy_mode = false;
  each_code_point(bytes, [&](UChar32 c, size_t start, size_t end) {
    if (ill_formed(bytes, c, start, end)) {
      if (!copy_mode) out.reserve(bytes.size() + 2);
      out.append(bytes.substr(clean_from, start - clean_from));
      append_utf8(out, 0xFFFD);
      clean_from = end;
      copy_mode = true;
    }
  });
  if (!copy_mode) return std::string(bytes);
  out.append(bytes.substr(clean_from));
  return out;
}

// Scans first, so that well-formed text is handed back in its own buffer without a copy; only
// ill-formed text pays for a second pass.
std::string repair_utf8_owned(std::string&& bytes) {
  bool clean = true;
  each_code_point(bytes, [&](UChar32 c, size_t start, size_t end) {
    if (ill_formed(bytes, c, start, end)) clean = false;
  });
  if (clean) return std::move(bytes);
  return repair_utf8(std::string_view(bytes));
}

std::string to_lower(std::string_view utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  const std::string clean = repair_utf8(utf8);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(clean);
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would become a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Makes a key for comparing text regardless of case and accents: NFD splits "Á" into "A" and
// U+0301, the mark is dropped, and folding gives "a". Likewise "Ñ" matches "n". ASCII text has
// nothing to decompose, so lowering it is enough.
std::string search_fold(std::string_view utf8) {
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; })) {
    return to_lower(utf8);
  }
  UErrorCode status = U_ZERO_ERROR;
  // The decomposition data is compiled into ICU's common library: no data file is needed.
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(repair_utf8(utf8));
  // If ICU fails, u stays undecomposed: precomposed accents then survive, but case is still
  // folded.
  if (U_SUCCESS(status)) {
    icu::UnicodeString decomposed = nfd->normalize(u, status);
    if (U_SUCCESS(status)) u = std::move(decomposed);
  }
  icu::UnicodeString bare;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    // A character beyond U+FFFF takes two UTF-16 units, so the step depends on c.
    i += U16_LENGTH(c);
  }
  bare.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  bare.toUTF8String(out);
  return out;
}

std::string trim(std::string_view utf8) {
  // Scans in from both ends only, so long texts with short margins cost little.
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto n = static_cast<int32_t>(utf8.size());
  int32_t first = 0;
  while (first < n) {
    int32_t next = first;
    UChar32 c;
    U8_NEXT_OR_FFFD(p, next, n, c);
    if (!is_space(c)) break;
    first = next;
  }
  int32_t last = n;
  while (last > first) {
    int32_t prev = last;
    UChar32 c;
    // first is the lower bound for stepping back, so this scan never re-enters the margin already
    // removed. For text that is all white space, first equals n and the loop does not run.
    U8_PREV_OR_FFFD(p, first, prev, c);
    if (!is_space(c)) break;
    last = prev;
  }
  return std::string(utf8.substr(static_cast<size_t>(first), static_cast<size_t>(last - first)));
}

// Joins in Spanish style: "a", "a y b", "a, b y c"; an empty list gives "".
std::string joined_list(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " y " : ", ";
    out += items[i];
  }
  return out;
}

std::vector<std::string> split_ws(std::string_view utf8) {
  std::vector<std::string> parts;
  // npos means that no word is open. Runs of white space therefore yield no empty parts, and a
  // word still open at the end is added after the scan.
  size_t word_start = std::string_view::npos;
  each_code_point(utf8, [&](UChar32 c, size_t start, size_t) {
    if (is_space(c)) {
      if (word_start != std::string_view::npos) {
        parts.emplace_back(utf8.substr(word_start, start - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = start;
    }
  });
  if (word_start != std::string_view::npos) parts.emplace_back(utf8.substr(word_start));
  return parts;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
  // A char8_t string makes the path constructor read UTF-8; a plain char string would be taken in
  // the native narrow encoding, which on Windows need not be UTF-8.
  std::u8string u8(utf8.begin(), utf8.end());
  return std::filesystem::path(u8);
}

std::string path_to_utf8(const std::filesystem::path& p) {
  const std::u8string u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes. The uint8_t casts stop bytes from 0x80 up from being sign-extended into the other bits.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) |
                       (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  // One leftover byte fills two digits, its low four bits padded with zeros: "M" gives "TQ==". Two
  // bytes fill three digits: "Ma" gives "TWE=".
  if (rest == 1) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Strict, unlike repair_utf8: an odd length, a missing byte order mark or an unpaired surrogate
// gives nullopt, not a replacement character. A mark with nothing after it gives "".
std::optional<std::string> utf16_with_bom_to_utf8(std::string_view bytes) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  bool big_endian;
  if (byte(0) == 0xFF && byte(1) == 0xFE) {
    big_endian = false;
  } else if (byte(0) == 0xFE && byte(1) == 0xFF) {
    big_endian = true;
  } else {
    return std::nullopt;
  }
  const auto unit = [&](size_t i) -> char32_t {
    return big_endian ? (byte(i) << 8) | byte(i + 1) : (byte(i + 1) << 8) | byte(i);
  };
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 2; i < bytes.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return std::nullopt;
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
      // extra step of i skips the low half, which would otherwise be rejected as unpaired.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    // A scalar value now (no surrogate): always four bytes or fewer.
    char buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), n, static_cast<UChar32>(c));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace oblenta::base
