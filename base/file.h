#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace oblenta::base {

// The whole file as bytes. Throws std::system_error (with the system's message) on failure.
std::string read_file(const std::filesystem::path& path);

// Writes a temporary file in the same folder, flushes it to disk and renames it over path, so
// a crash leaves either the old file or the new one. Throws std::system_error on failure.
// The platform side lives in platform/atomic_file.h.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace oblenta::base
