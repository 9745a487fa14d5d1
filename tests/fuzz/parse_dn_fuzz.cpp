// parse_dn over any text a certificate name may hold, ill-formed UTF-8 included.
#include "base/text.h"
#include "fuzz_input.h"
#include "oblenta/inventory/dn.h"
#include "utf8_check.h"

using namespace oblenta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto dn = inventory::parse_dn(fuzz::as_text(data, size));
  for (const auto& [key, value] : dn) {
    fuzz::require(!key.empty(), "no empty attribute type");
    fuzz::require(key.find('=') == std::string::npos, "the type stops at the first '='");
    fuzz::require(base::trim(key) == key && base::trim(value) == value,
                  "type and value are trimmed");
    fuzz::require(fuzz::valid_utf8(key) && fuzz::valid_utf8(value), "the result is valid UTF-8");
  }
  return 0;
}
