#pragma once
// Configuration constants in the source-tree layout, rooted in the scratch folder.
#include "app/config/config.h"
#include "scratch_dir.h"

namespace oblenta::fuzz {

inline const config::Config& scratch_config() {
  static const config::Config cfg = [] {
    const std::filesystem::path root = scratch_dir();
    return config::make_config(false, root / "appdata", root, root);
  }();
  return cfg;
}

}  // namespace oblenta::fuzz
