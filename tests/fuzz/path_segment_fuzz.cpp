// path_segment over any ticket id the service may send: one safe path segment that decodes back.
#include "app/auth/client.h"
#include "fuzz_input.h"

using namespace oblenta;

namespace {

// The dot is left out although URLs count it as unreserved: an id of ".." must come out as
// "%2E%2E", since a bare ".." can be resolved as a step up the path.
bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '~';
}

// Lower-case digits give -1 too, so "%2f" is refused while "%2F" decodes to 2 * 16 + 15 = 47, the
// slash.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string id(fuzz::as_text(data, size));
  const std::string segment = auth::path_segment(id);
  std::string decoded;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      fuzz::require(unreserved(segment[i]), "only unreserved characters stand as themselves");
      decoded += segment[i];
      continue;
    }
    // Has to precede the two reads below: for "%4", i + 2 is 2, not below the size of 2.
    fuzz::require(i + 2 < segment.size(), "two hex digits follow %");
    const int hi = hex_value(segment[i + 1]);
    const int lo = hex_value(segment[i + 2]);
    fuzz::require(hi >= 0 && lo >= 0, "upper-case hex digits");
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  fuzz::require(decoded == id, "the segment decodes to the id");
  bool plain = true;
  for (char c : id) plain = plain && unreserved(c);
  // The round trip alone would also accept needless escapes.
  if (plain) fuzz::require(segment == id, "a plain id is unchanged");
  return 0;
}
