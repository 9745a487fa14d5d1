// The text helpers every reader goes through (UTF-8 repair, lower-casing, trimming, splitting,
// Base64) over any bytes.
#include "base/text.h"
#include "fuzz_input.h"
#include "utf8_check.h"

using namespace oblenta;

namespace {

// Written out because isspace depends on the locale and is undefined for negative values, which
// non-ASCII bytes become where char is signed.
bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);

  const std::string repaired = base::repair_utf8(bytes);
  fuzz::require(fuzz::valid_utf8(repaired), "repair gives valid UTF-8");
  // Keeps a repair that alters good text from passing on validity alone.
  if (fuzz::valid_utf8(bytes)) fuzz::require(repaired == bytes, "valid text stays as it is");
  fuzz::require(base::repair_utf8(repaired) == repaired, "repair is idempotent");

  const std::string lower = base::to_lower(bytes);
  fuzz::require(fuzz::valid_utf8(lower), "lower-casing gives valid UTF-8");
  fuzz::require(lower == base::to_lower(repaired), "lower-casing repairs first");

  const std::string trimmed = base::trim(repaired);
  fuzz::require(base::trim(trimmed) == trimmed, "trimming is idempotent");
  // Blank input trims to nothing, and front() or back() on an empty string is undefined.
  if (!trimmed.empty()) {
    fuzz::require(!ascii_space(trimmed.front()) && !ascii_space(trimmed.back()),
                  "no blank at an end");
    // Finding the result as one unbroken run shows that inner blanks survive: " a b " must give "a
    // b".
    fuzz::require(repaired.find(trimmed) != std::string::npos, "trimming only cuts the ends");
  }

  for (const std::string& piece : base::split_ws(repaired)) {
    fuzz::require(!piece.empty(), "no empty piece");
    for (char c : piece) fuzz::require(!ascii_space(c), "no blank inside a piece");
  }

  const std::string b64 = base::base64_encode(bytes);
  // Integer division rounds up to whole groups of three bytes, four characters each: 4 bytes give
  // 6 / 3 * 4 = 8, and none give 0.
  fuzz::require(b64.size() == (bytes.size() + 2) / 3 * 4, "Base64 length");
  for (char c : b64) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '=';
    fuzz::require(ok, "Base64 alphabet");
  }

  // The round trip is asked only of repaired text, so raw invalid bytes are not tried as paths.
  fuzz::require(base::path_to_utf8(base::path_from_utf8(repaired)) == repaired,
                "paths keep their UTF-8 names");
  return 0;
}
