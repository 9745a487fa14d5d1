/*
 * Reduces a web address to the host a browser would contact, in one canonical spelling.
 * browser_host peels off the scheme, user part and port and hands the remaining text to
 * parse_host, which takes bracketed text as IPv6 and sends the rest through percent-decoding and
 * IDNA. The resulting ASCII name is then either read as an IPv4 number or kept as a domain, so
 * that choice is made on the mapped text, not on what was typed. Inner parsers report failure as
 * nullopt; browser_host turns it into an AddressError with Spanish text.
 */
#include "base/url_host.h"

#include <unicode/uidna.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace oblenta::base {

namespace {

const char* const kInvalid = "La dirección no es válida.";
const char* const kNoHost = "La dirección no indica ningún sitio web.";
const char* const kNotWeb = "La dirección debe empezar por http:// o https://.";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Needs a character that is_hex accepts. Setting bit 0x20 folds upper case to lower: 'F' becomes
// 'f', which gives 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // A "%" without two hex digits after it stays as it is. Decoded characters are not scanned
    // again, so "%2541" yields "%41", and parse_host then refuses the "%" that is left.
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// UTS #46 ToASCII with the URL Standard's settings: nontransitional, bidi and joiner checks,
// no hyphen checks, no DNS length checks, STD3 rules off.
std::optional<std::string> domain_to_ascii(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  // UTF-8 never takes fewer bytes than UTF-16 takes units, so this size fits the converted text
  // and its terminator.
  std::vector<UChar> src(utf8.size() + 1);
  int32_t src_len = 0;
  u_strFromUTF8WithSub(src.data(), static_cast<int32_t>(src.size()), &src_len, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Opened once, on the first call, and kept for the life of the process. If opening fails, the
  // null is kept too and later calls return nullopt.
  static UIDNA* const idna = [] {
    UErrorCode s = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &s);
    return U_SUCCESS(s) ? p : nullptr;
  }();
  if (idna == nullptr) return std::nullopt;
  std::vector<UChar> dest(static_cast<size_t>(src_len) * 4 + 64);
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII(idna, src.data(), src_len, dest.data(),
                                static_cast<int32_t>(dest.size()), &info, &status);
  // On overflow n holds the length needed. The status must be cleared before the second call,
  // because ICU functions return at once when they are given a failed status.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    dest.resize(static_cast<size_t>(n) + 1);
    n = uidna_nameToASCII(idna, src.data(), src_len, dest.data(), static_cast<int32_t>(dest.size()),
                          &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // These errors are reported in info.errors even though the name was processed. Masking them
  // admits names with long or empty labels or unusual hyphens; other errors still refuse the name.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  std::string out;
  for (int32_t i = 0; i < n; ++i) {
    if (dest[static_cast<size_t>(i)] > 0x7F) return std::nullopt;
    out += static_cast<char>(dest[static_cast<size_t>(i)]);
  }
  // An empty label is tolerated above, but a name that maps to nothing is not a host.
  if (out.empty()) return std::nullopt;
  return out;
}

bool forbidden_in_domain(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7F) return true;
  // These would act as delimiters or escapes in an address. They can appear here through decoding:
  // "a%2Fb" arrives as "a/b" and is refused.
  for (char f : std::string_view("#%/:<>?@[\\]^|")) {
    if (c == f) return true;
  }
  return false;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    // The list has at least one part, even for empty input, so callers may use back(). A trailing
    // dot gives a last empty part: "a.b." splits into "a", "b" and "".
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// An IPv4 number: decimal, 0x hexadecimal or 0-led octal; values past 2^32 saturate.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The prefix is removed before the digits are read, so "0x" alone counts as 0. A lone "0" stays
  // decimal, and "08" fails because 8 is no octal digit.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : s) {
    int d = -1;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    if (radix == 10 && is_digit(c)) d = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    if (d < 0) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    // The cap leaves room for the next multiplication in 64 bits and is above every limit in
    // parse_ipv4, so a capped value is still refused there. The loop goes on because later
    // characters must still be valid digits.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    // One trailing dot does not change the kind of host: "1.2.3.4." is still judged by its "4".
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // All-digit text counts even when ipv4_number would refuse it. A host ending in "09" therefore
  // fails in parse_ipv4 instead of passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    const auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string(ipv4 >> 24) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
         std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  // Index of the first piece after "::", unset while none has been seen. Pieces are stored from
  // the left and moved to their final places once the input ends.
  std::optional<size_t> compress;
  size_t p = 0;
  // Reads past the end as NUL, so looking ahead stays in bounds; the separate checks on p tell the
  // end from a real NUL in the text.
  auto at = [&](size_t i) { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the number of missing zero pieces undecided.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && p < in.size() && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && p < in.size()) {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal belong to a dotted IPv4 tail, so they are read again
      // as decimal.
      p -= length;
      // The tail fills two pieces, so it can start no later than piece 6.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < in.size()) {
        std::optional<unsigned> v4;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (p >= in.size() || !is_digit(at(p))) return std::nullopt;
        while (p < in.size() && is_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal bytes share a piece: 1 and then 2 give 0x0102. The index moves on after the
        // second and the fourth.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    } else if (p < in.size() && at(p) == ':') {
      ++p;
      // A single ":" must be followed by something: "1:" is refused, while in "1::" the next round
      // sees the second colon.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after "::" to the right end, last one first, leaving zeros in the gap. For
    // "::1" the 1 sits at index 1 with compress 1; one swap puts it at index 7.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<size_t> run_start;
  // Starting at 1 keeps a single zero piece from being shortened, and the strict comparison below
  // keeps the first of equally long runs.
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      run_start = i;
    }
    i = j;
  }
  static const char* const kHex = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (run_start && *run_start == i) {
      // After an earlier piece one colon is already written, so one more completes "::"; at the
      // start both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string h;
    unsigned v = address[i];
    // The body runs at least once, so a zero piece outside the run is written as "0".
    do {
      h.insert(h.begin(), kHex[v % 16]);
      v /= 16;
    } while (v != 0);
    out += h;
    if (i != 7) out += ':';
  }
  return out + "]";
}

}  // namespace

std::optional<UrlHost> parse_host(std::string_view input) {
  // Bracketed text is handled before percent-decoding, so an escape inside the brackets is
  // refused.
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return UrlHost{HostKind::ipv6, *v6};
  }
  const auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  // Must follow the IDNA step, which can itself produce such characters: with the STD3 rules off,
  // a full-width slash is mapped to "/" and comes through.
  for (char c : *ascii) {
    if (forbidden_in_domain(c)) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return UrlHost{HostKind::ipv4, *v4};
  }
  return UrlHost{HostKind::domain, *ascii};
}

UrlHost browser_host(std::string_view address) {
  // Leading and trailing C0 controls and spaces go, and every tab and line break inside.
  size_t b = 0, e = address.size();
  while (b < e && static_cast<unsigned char>(address[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(address[e - 1]) <= 0x20) --e;
  // Built before any parsing, so a line break inside the scheme or host cannot split it: "ht", a
  // tab and "tp:" read as "http:".
  std::string in;
  for (char c : address.substr(b, e - b)) {
    if (c != '\t' && c != '\n' && c != '\r') in += c;
  }

  // The scheme: a letter, then letters, digits, "+", "-" and ".", up to ":".
  size_t p = 0;
  if (in.empty() || !is_alpha(in[0])) throw AddressError(kInvalid);
  while (p < in.size() &&
         (is_alpha(in[p]) || is_digit(in[p]) || in[p] == '+' || in[p] == '-' || in[p] == '.')) {
    ++p;
  }
  if (p >= in.size() || in[p] != ':') throw AddressError(kInvalid);
  std::string scheme = in.substr(0, p);
  // Lowers letters only: digits, "+", "-" and "." already have this bit set.
  for (char& c : scheme) c = static_cast<char>(c | 0x20);
  if (scheme != "http" && scheme != "https") throw AddressError(kNotWeb);
  ++p;

  // Any run of slashes and backslashes, then the authority up to the path, query or fragment.
  while (p < in.size() && (in[p] == '/' || in[p] == '\\')) ++p;
  const size_t end = in.find_first_of("/\\?#", p);
  std::string_view authority =
      std::string_view(in).substr(p, end == std::string::npos ? end : end - p);
  // Everything up to the last "@" is the user part.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) throw AddressError(kNoHost);
  }
  // The port starts at the first ":" outside brackets.
  size_t colon = std::string_view::npos;
  // Colons inside brackets belong to an IPv6 literal: in "[::1]:80" only the one after "]" starts
  // the port.
  bool in_brackets = false;
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty()) throw AddressError(kNoHost);
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string_view::npos)
      throw AddressError(kInvalid);
    // The port is checked but not returned; an empty one passes. Testing after each digit keeps a
    // long run of digits from overflowing, and leading zeros do no harm.
    uint64_t value = 0;
    for (char c : port) {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      if (value > 65535) throw AddressError(kInvalid);
    }
  }
  auto host = parse_host(host_text);
  if (!host) throw AddressError(kInvalid);
  return *host;
}

}  // namespace oblenta::base
