/*
 * Reads whole files as bytes and passes atomic writes on to the platform layer.
 */
#include "base/file.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "base/text.h"
#include "platform/atomic_file.h"

namespace oblenta::base {

std::string read_file(const std::filesystem::path& path) {
  std::error_code ec;
  // Some systems open a directory as a stream and fail only on reading. With ec, a failed query
  // does not throw here but leaves the open to report the problem.
  if (std::filesystem::is_directory(path, ec)) {
    throw std::system_error(std::make_error_code(std::errc::is_a_directory), path_to_utf8(path));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::system_error(errno ? errno : EIO, std::generic_category(), path_to_utf8(path));
  }
  // Whole blocks rather than one character at a time: the lists can be large.
  std::string data;
  char block[64 * 1024];
  // The last read usually falls short and fails, yet gcount still holds its bytes: 70000 bytes
  // come as 65536 and 4464.
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    data.append(block, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) throw std::system_error(EIO, std::generic_category(), path_to_utf8(path));
  return data;
}

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  platform::replace_file_atomically(path, bytes);
}

}  // namespace oblenta::base
