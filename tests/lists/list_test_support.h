#pragma once
#include <filesystem>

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

}  // namespace oblenta::test_support
