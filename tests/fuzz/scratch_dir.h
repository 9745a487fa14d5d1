#pragma once
// A private folder for the targets that need files: made once under $TMPDIR (scripts/fuzz points
// it at its own work folder) and removed when the process ends normally.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace oblenta::fuzz {

namespace detail {
inline std::filesystem::path& scratch_path() {
  static std::filesystem::path path;
  return path;
}
inline void remove_scratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch_path(), ec);
}
}  // namespace detail

inline const std::filesystem::path& scratch_dir() {
  static const bool made = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "oblenta-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    detail::scratch_path() = pattern;
    std::atexit(detail::remove_scratch);
    return true;
  }();
  (void)made;
  return detail::scratch_path();
}

}  // namespace oblenta::fuzz
