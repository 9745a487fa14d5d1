#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/win32/handle.h"
#include "test_support.h"

namespace oblenta::platform {
namespace {

using win32::UniqueHandle;
using win32::testing::ScratchDir;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t entries_in(const std::filesystem::path& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                           std::filesystem::directory_iterator()));
}

TEST(ReplaceFileAtomically, WritesAndReplacesTheExactBytes) {
  ScratchDir dir;
  const auto target = dir.path() / L"políticas.json";
  const std::string contents[] = {"[\r\n  \"https://[*.]gob.es\"\r\n]", "", "[]",
                                  std::string(3 * 1024 * 1024, '\xA5'),
                                  std::string("a\0b\r\n\xFF", 6)};
  for (const auto& c : contents) {
    SCOPED_TRACE(c.size());
    replace_file_atomically(target, c);
    EXPECT_EQ(read_all(target), c);
    EXPECT_EQ(entries_in(dir.path()), 1u) << "a temporary file was left behind";
  }
}

TEST(ReplaceFileAtomically, AFailureLeavesTheOldFileAndNoTemporary) {
  ScratchDir dir;
  const auto target = dir.path() / L"sites.json";
  replace_file_atomically(target, "old");
  {
    // Someone holds the file without sharing delete: the rename cannot replace it.
    UniqueHandle holder(::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    EXPECT_THROW(replace_file_atomically(target, "new"), std::system_error);
  }
  EXPECT_EQ(read_all(target), "old");
  EXPECT_EQ(entries_in(dir.path()), 1u);

  std::filesystem::create_directory(dir.path() / L"folder");
  EXPECT_THROW(replace_file_atomically(dir.path() / L"folder", "x"), std::system_error);
  EXPECT_EQ(entries_in(dir.path()), 2u);
}

TEST(ReplaceFileAtomically, AMissingFolderIsTheSystemsError) {
  ScratchDir dir;
  try {
    replace_file_atomically(dir.path() / L"missing" / L"x.json", "x");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ERROR_PATH_NOT_FOUND);
    EXPECT_NE(std::string(e.what()).find("x.json"), std::string::npos);
  }
}

}  // namespace
}  // namespace oblenta::platform
