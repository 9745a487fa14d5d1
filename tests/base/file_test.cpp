#include "base/file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"
#include "tests/base/test_files.h"

namespace oblenta::base {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::put_file;
using test_support::TempDir;

TEST(ReadFile, ReturnsTheBytesUnchanged) {
  TempDir tmp;
  const std::string bytes("\xEF\xBB\xBF[\r\n]\0x", 8);
  put_file(tmp / "f", bytes);
  EXPECT_EQ(read_file(tmp / "f"), bytes);
  put_file(tmp / "empty", "");
  EXPECT_EQ(read_file(tmp / "empty"), "");
  // Several read blocks, the last one partial.
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>(i * 7 % 256);
  put_file(tmp / "big", big);
  EXPECT_EQ(read_file(tmp / "big"), big);
}

TEST(ReadFile, ReportsTheSystemsError) {
  TempDir tmp;
  fs::create_directory(tmp / "dir");
  const struct {
    const char* what;
    fs::path path;
    std::errc code;
  } cases[] = {
      {"missing", tmp / "missing", std::errc::no_such_file_or_directory},
      {"directory", tmp / "dir", std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      read_file(c.path);
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(c.code));
      EXPECT_NE(std::string(e.what()).find(c.path.filename().string()), std::string::npos);
    }
  }
}

TEST(WriteFileAtomic, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir tmp;
  write_file_atomic(tmp / "f.json", "one");
  EXPECT_EQ(read_file(tmp / "f.json"), "one");
  write_file_atomic(tmp / "f.json", "");
  EXPECT_EQ(read_file(tmp / "f.json"), "");
  write_json_file(tmp / "f.json", Json::array());
  EXPECT_EQ(read_file(tmp / "f.json"), "[]");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"f.json"});
}

TEST(WriteFileAtomic, FailsWithoutTouchingAnything) {
  TempDir tmp;
  fs::create_directory(tmp / "dir");
  put_file(tmp / "dir" / "inside", "keep");
  EXPECT_THROW(write_file_atomic(tmp / "missing" / "f.json", "x"), std::system_error);
  // Renaming over a folder fails; the temporary file must not stay behind.
  EXPECT_THROW(write_file_atomic(tmp / "dir", "x"), std::system_error);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"dir"});
  EXPECT_EQ(read_file(tmp / "dir" / "inside"), "keep");
}

}  // namespace
}  // namespace oblenta::base
