#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace oblenta::updater {

// A file version as a Windows program's version resource holds it: four 16-bit numbers.
using FileVersion = std::array<std::uint16_t, 4>;

// The file version of the fixed part of a PE file's version resource (RT_VERSION,
// VS_FIXEDFILEINFO); nullopt when the bytes hold no well-formed one. Every offset is checked
// against the bytes, so any input is safe to read.
std::optional<FileVersion> pe_image_version(std::string_view image);
std::optional<FileVersion> pe_file_version(const std::filesystem::path& file);

// "3.1.0.2".
std::string version_text(const FileVersion& v);

// True when v is newer than the dot-separated whole numbers of running ("3.1.0" is 3.1.0.0).
// False when running is not such a text or has more than four parts.
bool newer_than(const FileVersion& v, const std::string& running);

}  // namespace oblenta::updater
