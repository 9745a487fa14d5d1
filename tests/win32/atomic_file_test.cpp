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

// What a save killed midway leaves goes at the file's next save; a save that may still be in
// flight in another running process keeps its file.
TEST(ReplaceFileAtomically, LeftoversOfKilledSavesAreRemovedAtTheNextSave) {
  ScratchDir dir;
  const auto target = dir.path() / L"sites.json";
  const std::wstring self = std::to_wstring(::GetCurrentProcessId());
  const std::wstring ended = L"4000000000";  // no such process
  std::wstring running;
  for (DWORD pid = 4; pid < 4096 && running.empty(); pid += 4) {
    UniqueHandle p(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    DWORD code = 0;
    if (pid != ::GetCurrentProcessId() && p && ::GetExitCodeProcess(p.get(), &code) &&
        code == STILL_ACTIVE) {
      running = std::to_wstring(pid);
    }
  }
  ASSERT_FALSE(running.empty()) << "no other running process found";
  const std::wstring gone[] = {L"sites.json.tmp-" + self + L"-123-4",
                               L"sites.json.tmp-" + ended + L"-5"};
  const std::wstring kept[] = {L"sites.json.tmp-" + running + L"-6", L"sites.json.tmp-x",
                               L"accesos.json.tmp-" + self + L"-1"};
  for (const auto& name : gone) replace_file_atomically(dir.path() / name, "half");
  for (const auto& name : kept) replace_file_atomically(dir.path() / name, "other");
  replace_file_atomically(target, "new");
  for (const auto& name : gone) EXPECT_FALSE(std::filesystem::exists(dir.path() / name));
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir.path() / name));
  EXPECT_EQ(read_all(target), "new");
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
