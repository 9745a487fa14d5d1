// load_sites and load_accesses over a list file holding any bytes (or no file at all).
#include <fstream>

#include "base/file.h"
#include "base/text.h"
#include "fuzz_input.h"
#include "oblenta/default_lists.h"
#include "oblenta/lists.h"
#include "scratch_config.h"

using namespace oblenta;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const config::Config& cfg = fuzz::scratch_config();
  // Bit 0: the access list instead of the site list; bit 1: no file at all.
  const auto [choice, bytes] = fuzz::take_selector(fuzz::as_text(data, size));
  const bool accesses = choice & 1;
  const bool missing = choice & 2;
  const fs::path file = accesses ? cfg.ACCESSES_FILE : cfg.SITES_FILE;
  fs::path invalid = file;
  invalid += ".invalid";
  fs::remove(file);
  fs::remove(invalid);
  if (!missing) std::ofstream(file, std::ios::binary).write(bytes.data(), bytes.size());

  const Json loaded = accesses ? lists::load_accesses(cfg) : lists::load_sites(cfg);

  const Json& builtin = accesses ? lists::DEFAULT_ACCESSES() : lists::DEFAULT_SITES();
  // One leading byte-order mark is passed over, UTF-16's after decoding; the JSON reader must
  // not skip a second one.
  const auto utf16 = base::utf16_with_bom_to_utf8(bytes);
  const bool bom = !utf16 && bytes.substr(0, 3) == "\xEF\xBB\xBF";
  const std::string_view text = utf16 ? std::string_view(*utf16) : bom ? bytes.substr(3) : bytes;
  const auto parsed = text.substr(0, 3) == "\xEF\xBB\xBF" ? std::nullopt : fuzz::outside_json(text);
  if (!missing && parsed) {
    fuzz::require(loaded == *parsed, "valid JSON is returned unchanged");
    fuzz::require(base::read_file(file) == bytes, "valid JSON is left as it is");
  } else {
    fuzz::require(loaded == builtin, "otherwise the built-in list is returned");
    fuzz::require(Json::parse(base::read_file(file)) == builtin, "and written to the file");
    if (!missing) fuzz::require(base::read_file(invalid) == bytes, "the old bytes are kept");
  }
  return 0;
}
