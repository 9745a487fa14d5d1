/*
 * Runs read_file, write_file_atomic and write_json_file on real files, each time in a TempDir that
 * starts empty. put_file lays down the starting bytes without using the code under test, and
 * names_in lists the folder afterwards, so a leftover temporary file shows up as an extra name.
 * The later tests cover what a replacing save has to respect: permission bits, symbolic links, and
 * temporary files that another process may still be writing.
 */
#include "base/file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
  // The explicit length lets the string hold the NUL byte, where a plain C string would end. The
  // byte order mark and the CR LF pair would show any text-mode translation.
  const std::string bytes("\xEF\xBB\xBF[\r\n]\0x", 8);
  put_file(tmp / "f", bytes);
  EXPECT_EQ(read_file(tmp / "f"), bytes);
  put_file(tmp / "empty", "");
  EXPECT_EQ(read_file(tmp / "empty"), "");
  // Several read blocks, the last one partial.
  std::string big;
  // 7 and 256 share no factor, so the pattern passes through all 256 byte values before it
  // repeats. 200000 is no multiple of 256, so a block size that is one leaves a partial last read.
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
    // Caught by hand instead of with EXPECT_THROW, because the code and the message are checked as
    // well.
    try {
      read_file(c.path);
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
      // Two error_code values are equal only if their categories match too, so read_file has to
      // throw with the generic category; the same number under another category fails here.
      EXPECT_EQ(e.code(), std::make_error_code(c.code));
      EXPECT_NE(std::string(e.what()).find(c.path.filename().string()), std::string::npos);
    }
  }
}

TEST(WriteFileAtomic, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir tmp;
  write_file_atomic(tmp / "f.json", "one");
  EXPECT_EQ(read_file(tmp / "f.json"), "one");
  // Empty content is a valid save: it must shorten the file to nothing, not leave "one" in place.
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

mode_t mode_of(const fs::path& p) {
  // Zeroed first, so a failed stat is reported and the function then returns 0 instead of reading
  // unset memory. EXPECT is used because ASSERT cannot return from a function that has a result.
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file type bits and keeps the permission bits along with set-user-id,
  // set-group-id and sticky.
  return st.st_mode & 07777;
}

// Before: every save came back 0644 less the umask.
TEST(WriteFileAtomic, TheNewFileKeepsTheOldOnesPermissionBits) {
  // 0600 is stricter than the 0644 of a new file and 0755 is wider. 0444 denies writing even to
  // the owner, yet the save must succeed: a rename needs write access to the folder, not to the
  // old file.
  for (const mode_t mode : {0600, 0640, 0444, 0755}) {
    SCOPED_TRACE(mode);
    TempDir tmp;
    put_file(tmp / "sites.json", "old");
    ASSERT_EQ(::chmod((tmp / "sites.json").c_str(), mode), 0);
    write_file_atomic(tmp / "sites.json", "new");
    EXPECT_EQ(read_file(tmp / "sites.json"), "new");
    EXPECT_EQ(mode_of(tmp / "sites.json"), mode);
  }
  TempDir tmp;
  // umask can be read only by setting it, so a value is set and the old one put back at once. With
  // a mask of 022 a new file gets 0644, with 077 it gets 0600.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  write_file_atomic(tmp / "fresh.json", "x");
  EXPECT_EQ(mode_of(tmp / "fresh.json"), 0644 & ~mask);
}

// Before: the link was replaced by a plain file and its target kept the old text.
TEST(WriteFileAtomic, ALinkIsWrittenThroughToTheFileItNames) {
  TempDir tmp;
  fs::create_directories(tmp / "real");
  put_file(tmp / "real" / "sites.json", "old");
  // A relative target is resolved from the folder that holds the link, not from the working
  // directory.
  fs::create_symlink("real/sites.json", tmp / "middle.json");
  fs::create_symlink(tmp / "middle.json", tmp / "sites.json");  // a chain, absolute then relative
  fs::create_symlink("real/missing.json", tmp / "dangling.json");

  write_file_atomic(tmp / "sites.json", "new");
  EXPECT_TRUE(fs::is_symlink(tmp / "sites.json"));
  EXPECT_TRUE(fs::is_symlink(tmp / "middle.json"));
  EXPECT_EQ(read_file(tmp / "real" / "sites.json"), "new");
  // The link's target does not exist yet. The save has to create it at the far end and leave the
  // link itself in place.
  write_file_atomic(tmp / "dangling.json", "created");
  EXPECT_TRUE(fs::is_symlink(tmp / "dangling.json"));
  EXPECT_EQ(read_file(tmp / "real" / "missing.json"), "created");
  EXPECT_EQ(names_in(tmp / "real"), (std::vector<std::string>{"missing.json", "sites.json"}));

  // Each link names the other, so following them reaches no file; the save must end with an error
  // instead of going round for ever.
  fs::create_symlink("loop-b", tmp / "loop-a");
  fs::create_symlink("loop-a", tmp / "loop-b");
  EXPECT_THROW(write_file_atomic(tmp / "loop-a", "x"), std::system_error);
}

// What a save killed midway leaves (before: it stayed for good).
TEST(WriteFileAtomic, LeftoversOfKilledSavesOfTheFileAreRemovedAtItsNextSave) {
  TempDir tmp;
  // A child that exits at once supplies a process id that was real but is no longer running.
  // waitpid is needed because an ended child that nobody has collected still counts as existing.
  // _exit keeps the child from running the test program's exit handlers.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const std::string self = std::to_string(::getpid());
  // The parent is a process other than this one that can be expected to run throughout the test.
  const std::string running = std::to_string(::getppid());
  const std::vector<std::string> gone = {
      "f.json.tmp-" + std::to_string(ended) + "-12345",  // a process that has ended
      "f.json.tmp-" + self + "-9",                       // this one, no save in flight
      "f.json.tmp-28731904561234",                       // the older form, no process id
  };
  // Apart from the first, these names miss the pattern: no digits, nothing after the second dash,
  // a letter in place of the number, an extra ending, or another file's name.
  const std::vector<std::string> kept = {
      "f.json.tmp-" + running + "-1",  // its process still runs: maybe a save in flight
      "f.json.tmp-",
      "f.json.tmp-12-",
      "f.json.tmp-x1",
      "f.json.tmp-1.bak",
      "g.json.tmp-" + self + "-1",
  };
  for (const auto& name : gone) put_file(tmp / name, "half");
  for (const auto& name : kept) put_file(tmp / name, "other");
  fs::create_directory(tmp / ("f.json.tmp-" + self + "-3"));  // not a file of ours
  write_file_atomic(tmp / "f.json", "new");
  // The folder must hold the kept names, the saved file and the directory, and nothing else. They
  // are sorted because names_in returns its list sorted.
  std::vector<std::string> want = kept;
  want.push_back("f.json");
  want.push_back("f.json.tmp-" + self + "-3");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(tmp.path()), want);
}

}  // namespace
}  // namespace oblenta::base
