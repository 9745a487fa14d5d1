#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "app/config/config.h"
#include "tests/base/test_files.h"

namespace oblenta::test_support {

// An installed-layout configuration whose data folder lies inside tmp and exists.
inline config::Config config_in(const TempDir& tmp) {
  config::Config cfg = config::make_config(true, tmp / "roaming", tmp / "bundle", {});
  std::filesystem::create_directories(cfg.DATA_DIR);
  return cfg;
}

// The bytes of a file under tests/lists/fixtures.
inline std::filesystem::path fixture(const char* name) {
  return std::filesystem::path(OBLENTA_SOURCE_DIR) / "tests" / "lists" / "fixtures" / name;
}

// text saved as UTF-16 with its byte-order mark, as Windows PowerShell 5.1's Out-File does.
inline std::string utf16_with_bom(std::u16string_view text, bool big_endian = false) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : text) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
  return out;
}

}  // namespace oblenta::test_support
