/*
 * Tests the file-based credential store on real files in temporary folders: the modes it writes,
 * the text it returns and the files it declines to read. A missing, empty or refused file reads as
 * nullopt, not as an exception, so each refusal test must rule out the other causes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/posix/credentials_file.h"
#include "tests/base/test_files.h"

namespace oblenta::platform::posix {
namespace {

using test_support::put_file;
using test_support::TempDir;
namespace fs = std::filesystem;

// lstat reports on a link itself rather than its target. The mask removes the file type, so a
// regular file's 0100600 becomes 0600.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(FileCredentialStore, MissingFileHoldsNoToken) {
  TempDir dir;
  EXPECT_EQ(make_file_credential_store(dir / "token")->read_token(), std::nullopt);
  // An empty path is treated like a missing file.
  EXPECT_EQ(make_file_credential_store("")->read_token(), std::nullopt);
}

TEST(FileCredentialStore, StoresOwnerOnlyInNewPrivateFoldersAndReadsBack) {
  TempDir dir;
  const auto file = dir / "a" / "b" / "token";
  auto store = make_file_credential_store(file);
  ::umask(0);  // the store must not depend on a strict umask
  store->store_token("tok-1");
  ::umask(022);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  EXPECT_EQ(store->read_token(), "tok-1");

  store->store_token("tok-2");
  EXPECT_EQ(store->read_token(), "tok-2");
  // After two stores only the token file may be left, with no temporary file beside it.
  EXPECT_EQ(test_support::names_in(dir / "a" / "b"), std::vector<std::string>{"token"});
}

TEST(FileCredentialStore, ReadsTheTextWithoutItsLineEnd) {
  TempDir dir;
  const auto file = dir / "token";
  struct Case {
    const char* bytes;
    std::optional<std::string> want;
  } cases[] = {
      {"tok", std::string("tok")}, {"tok\n", std::string("tok")}, {"tok\r\n", std::string("tok")},
      {"", std::nullopt},          {"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    put_file(file, c.bytes);
    // Without owner-only permissions the store could refuse the file, and the nullopt cases would
    // pass for the wrong reason.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(make_file_credential_store(file)->read_token(), c.want);
  }
}

// One permission bit for group or others is enough for a refusal, even write without read, as in
// 0620 and 0602. Read-only for the owner, 0400, is accepted.
TEST(FileCredentialStore, RefusesAFileOthersCouldRead) {
  TempDir dir;
  const auto file = dir / "token";
  struct Case {
    mode_t mode;
    bool accepted;
  } cases[] = {{0600, true},  {0400, true},  {0640, false}, {0604, false},
               {0660, false}, {0620, false}, {0602, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    put_file(file, "tok");
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const auto got = make_file_credential_store(file)->read_token();
    EXPECT_EQ(got.has_value(), c.accepted);
  }
}

TEST(FileCredentialStore, RefusesSymbolicLinksFoldersAndOtherOwners) {
  TempDir dir;
  const auto real = dir / "real";
  put_file(real, "tok");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(real, dir / "link");
  EXPECT_EQ(make_file_credential_store(dir / "link")->read_token(), std::nullopt);

  fs::create_directory(dir / "folder");
  // Mode 0700 gives nothing to group or others, so the refusal must come from its being a folder.
  fs::permissions(dir / "folder", fs::perms::owner_all);
  EXPECT_EQ(make_file_credential_store(dir / "folder")->read_token(), std::nullopt);

  // The link and folder checks have already run by this point; only the owner check is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
  ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
  EXPECT_EQ(make_file_credential_store(real)->read_token(), std::nullopt);
}

// Writing through the link would leave it in place and overwrite "keep", so the test looks at both
// the link and its target.
TEST(FileCredentialStore, StoringOverALinkReplacesTheLinkNotItsTarget) {
  TempDir dir;
  const auto target = dir / "elsewhere";
  put_file(target, "keep");
  fs::create_symlink(target, dir / "token");
  make_file_credential_store(dir / "token")->store_token("tok");
  EXPECT_FALSE(fs::is_symlink(dir / "token"));
  EXPECT_EQ(make_file_credential_store(dir / "token")->read_token(), "tok");
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

}  // namespace
}  // namespace oblenta::platform::posix
