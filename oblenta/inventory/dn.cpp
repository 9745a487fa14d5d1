#include "oblenta/inventory/dn.h"

#include "base/text.h"
#include "oblenta/inventory/unicode_regex.h"

namespace oblenta::inventory {

namespace {

// A comma, optional white space, then an attribute type of any script directly before "=".
const UnicodeRegex& attribute_boundary() {
  static const UnicodeRegex& re = *new UnicodeRegex(R"(,\s*(?=\w[\w.]*=))");
  return re;
}

void add_part(std::map<std::string, std::string>& out, const icu::UnicodeString& text,
              int32_t start, int32_t end) {
  std::string utf8;
  text.tempSubStringBetween(start, end).toUTF8String(utf8);
  const std::string part = base::trim(utf8);
  const size_t eq = part.find('=');
  if (eq == std::string::npos || eq == 0) return;
  out[base::trim(std::string_view(part).substr(0, eq))] =
      base::trim(std::string_view(part).substr(eq + 1));
}

}  // namespace

std::map<std::string, std::string> parse_dn(std::string_view subject) {
  std::map<std::string, std::string> out;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(subject.data(), static_cast<int32_t>(subject.size())));
  const auto m = attribute_boundary().matcher(text);
  int32_t start = 0;
  UErrorCode status = U_ZERO_ERROR;
  while (m->find()) {
    add_part(out, text, start, m->start(status));
    start = m->end(status);
  }
  add_part(out, text, start, text.length());
  return out;
}

}  // namespace oblenta::inventory
