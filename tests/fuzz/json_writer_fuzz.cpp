// The data-file and one-line JSON writers over any value the reader can produce.
#include <cmath>

#include "base/json.h"
#include "fuzz_input.h"
#include "utf8_check.h"

using namespace oblenta;

namespace {

// Whether the value holds a number the writers cannot keep (infinity from an overlong exponent).
bool has_non_finite(const Json& v) {
  // Only a floating-point number can be infinite or NaN; integers, strings and the rest fall
  // through to false.
  if (v.is_number_float()) return !std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const Json& e : v) {
      if (has_non_finite(e)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto value = fuzz::json_of(fuzz::as_text(data, size));
  if (!value) return 0;

  const std::string file = base::to_file_text(*value);
  fuzz::require(fuzz::valid_utf8(file), "the file text is valid UTF-8");
  // The empty test comes first because back() needs at least one character.
  fuzz::require(file.empty() || (file.back() != '\n' && file.back() != '\r'),
                "no line end after the last bracket");
  // Together the two checks allow line breaks only as CR LF pairs: an LF at index 0 fails on i >
  // 0, and a CR as the last character fails on i + 1.
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\n') fuzz::require(i > 0 && file[i - 1] == '\r', "every line ends in CR LF");
    if (file[i] == '\r') fuzz::require(i + 1 < file.size() && file[i + 1] == '\n', "no lone CR");
  }
  if (value->is_array() && value->empty()) fuzz::require(file == "[]", "an empty list is []");

  const std::string line = base::to_one_line(*value);
  fuzz::require(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos,
                "the one-line form has no line break");

  // A non-finite number has no JSON form, so equality is asked only without one. These parses
  // throw on unreadable text and nothing catches it, which also ends the run.
  if (!has_non_finite(*value)) {
    fuzz::require(Json::parse(file) == *value, "the file text reads back as the value");
    fuzz::require(Json::parse(line) == *value, "the one-line form reads back as the value");
  }
  return 0;
}
