// parse_dn over any name a certificate may hold. Names reach it as valid UTF-8 (the store
// output is repaired first); raw bytes must still not crash it.
#include "base/text.h"
#include "fuzz_input.h"
#include "oblenta/inventory/dn.h"
#include "utf8_check.h"

using namespace oblenta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  (void)inventory::parse_dn(bytes);
  const auto dn = inventory::parse_dn(base::repair_utf8(bytes));
  for (const auto& [key, value] : dn) {
    fuzz::require(!key.empty(), "no empty attribute type");
    fuzz::require(key.find('=') == std::string::npos, "the type stops at the first '='");
    fuzz::require(base::trim(key) == key && base::trim(value) == value,
                  "type and value are trimmed");
    fuzz::require(fuzz::valid_utf8(key) && fuzz::valid_utf8(value), "the result is valid UTF-8");
  }
  return 0;
}
