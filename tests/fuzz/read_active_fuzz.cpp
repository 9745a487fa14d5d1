// read_active_subject_cn over a policies.json holding any bytes. It never throws.
#include <fstream>

#include "fuzz_input.h"
#include "oblenta/autoselect/rules.h"
#include "scratch_config.h"

using namespace oblenta;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const config::Config& cfg = fuzz::scratch_config();
  const std::string_view bytes = fuzz::as_text(data, size);
  // The temporary stream closes at the end of this statement, so the bytes are on file before the
  // reader opens it. Truncating drops the tail of a longer earlier input.
  std::ofstream(cfg.POLICIES_FILE, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), bytes.size());

  const auto cn = autoselect::read_active_subject_cn(cfg);

  // The cases with a defined answer.
  const auto doc = fuzz::outside_json(bytes);
  // Tested apart from doc because the JSON library skips a leading byte order mark.
  const bool bom = bytes.substr(0, 3) == "\xEF\xBB\xBF";
  if (!doc || bom || !doc->is_array() || doc->empty()) {
    fuzz::require(!cn, "no usable list is no active rule");
    return 0;
  }
  const Json& first = doc->front();
  // Each test guards the lookup after it: operator[] on a const Json needs the key to exist. Other
  // rule shapes are only required not to throw.
  if (first.is_object() && first.contains("filter") && first["filter"].is_object() &&
      first["filter"].contains("SUBJECT") && first["filter"]["SUBJECT"].is_object() &&
      first["filter"]["SUBJECT"].contains("CN") && first["filter"]["SUBJECT"]["CN"].is_string()) {
    fuzz::require(cn && *cn == first["filter"]["SUBJECT"]["CN"].get<std::string>(),
                  "the first rule's subject CN");
  }
  return 0;
}
