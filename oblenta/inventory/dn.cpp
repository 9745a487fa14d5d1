#include "oblenta/inventory/dn.h"

#include "oblenta/inventory/trim_ends.h"
#include "oblenta/inventory/unicode_regex.h"

namespace oblenta::inventory {

namespace {

// A comma, optional white space, then an attribute type of any script directly before "=".
const UnicodeRegex& attribute_boundary() {
  static const UnicodeRegex& re = *new UnicodeRegex(R"(,\s*(?=\w[\w.]*=))");
  return re;
}

// Only a comma can start a boundary, and whether it does depends only on the few characters
// after it. When those are ASCII, as they nearly always are, two character classes decide it
// without the regex engine; the classes are read from ICU's own \s and \w at start, so both
// ways decide alike. The shortcut assumes (and checks) that no character is in both classes
// and that "=" and "." are in neither, as backtracking would otherwise matter.
struct AsciiClasses {
  bool usable = true;
  bool space[128] = {};
  bool word[128] = {};
};

const AsciiClasses& ascii_classes() {
  static const AsciiClasses classes = [] {
    AsciiClasses c;
    const UnicodeRegex space(R"(\s)");
    const UnicodeRegex word(R"(\w)");
    UErrorCode status = U_ZERO_ERROR;
    for (int ch = 0; ch < 128; ++ch) {
      const char one[1] = {static_cast<char>(ch)};
      c.space[ch] = space.matcher(std::string_view(one, 1)).matches(status);
      c.word[ch] = word.matcher(std::string_view(one, 1)).matches(status);
      if (c.space[ch] && c.word[ch]) c.usable = false;
    }
    constexpr int kEquals = '=';
    constexpr int kDot = '.';
    if (U_FAILURE(status) || c.space[kEquals] || c.word[kEquals] || c.space[kDot] || c.word[kDot]) {
      c.usable = false;
    }
    return c;
  }();
  return classes;
}

enum class Decision { cut, no_cut, ask_icu };

// Decides the comma at dn[comma] from ASCII alone; on a cut, after is where the next part
// starts (past the white space).
Decision decide_ascii(std::string_view dn, size_t comma, size_t& after) {
  const AsciiClasses& c = ascii_classes();
  if (!c.usable) return Decision::ask_icu;
  size_t i = comma + 1;
  auto at = [&](size_t k) { return static_cast<unsigned char>(dn[k]); };
  while (i < dn.size() && at(i) < 0x80 && c.space[at(i)]) ++i;
  if (i == dn.size()) return Decision::no_cut;
  if (at(i) >= 0x80) return Decision::ask_icu;
  if (!c.word[at(i)]) return Decision::no_cut;
  after = i;
  for (++i; i < dn.size(); ++i) {
    if (at(i) >= 0x80) return Decision::ask_icu;
    if (at(i) == '=') return Decision::cut;
    if (!c.word[at(i)] && at(i) != '.') return Decision::no_cut;
  }
  return Decision::no_cut;
}

// The regex itself, anchored at the comma.
bool decide_icu(std::string_view dn, size_t comma, size_t& after) {
  icu::RegexMatcher& m = attribute_boundary().matcher(dn);
  UErrorCode status = U_ZERO_ERROR;
  m.region(static_cast<int64_t>(comma), static_cast<int64_t>(dn.size()), status);
  if (U_FAILURE(status) || !m.lookingAt(status)) return false;
  after = static_cast<size_t>(m.end64(status));
  return true;
}

// The next boundary at or after from: the comma's position, or npos.
size_t next_boundary(std::string_view dn, size_t from, size_t& after) {
  for (size_t comma = dn.find(',', from); comma != std::string_view::npos;
       comma = dn.find(',', comma + 1)) {
    switch (decide_ascii(dn, comma, after)) {
      case Decision::cut:
        return comma;
      case Decision::no_cut:
        break;
      case Decision::ask_icu:
        if (decide_icu(dn, comma, after)) return comma;
        break;
    }
  }
  return std::string_view::npos;
}

}  // namespace

void for_each_attribute(
    std::string_view dn,
    const std::function<void(std::string_view type, std::string_view value)>& fn) {
  std::string key_storage;
  std::string value_storage;
  // One "type=value" part. White space never is "=", so trimming the type and the value trims
  // the part as well, and a part that starts with "=" is one whose trimmed type is empty.
  auto part = [&](std::string_view text) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view type = trim_ends(text.substr(0, eq), key_storage);
    if (type.empty()) return;
    fn(type, trim_ends(text.substr(eq + 1), value_storage));
  };
  size_t start = 0;
  size_t after = 0;
  for (size_t comma = next_boundary(dn, 0, after); comma != std::string_view::npos;
       comma = next_boundary(dn, start, after)) {
    part(dn.substr(start, comma - start));
    start = after;
  }
  part(dn.substr(start));
}

std::map<std::string, std::string> parse_dn(std::string_view subject) {
  std::map<std::string, std::string> out;
  for_each_attribute(subject, [&](std::string_view type, std::string_view value) {
    out.insert_or_assign(std::string(type), std::string(value));
  });
  return out;
}

}  // namespace oblenta::inventory
