#pragma once
#include <filesystem>
#include <string_view>

namespace oblenta::platform {

// Writes bytes to a temporary file beside path, flushes it to disk and renames it over path
// (POSIX rename plus fsync; Windows MoveFileExW with REPLACE_EXISTING | WRITE_THROUGH).
// The temporary file is removed on failure. Throws std::system_error.
void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace oblenta::platform
