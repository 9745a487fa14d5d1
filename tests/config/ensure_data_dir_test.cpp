/*
 * Runs ensure_data_dir on real folders and checks what it leaves on disk: which lists are copied
 * from the defaults, which are left alone, and which failures are reported. The layout helper
 * writes the default files first and computes the Config afterwards, because the layout is
 * recognised from existing folders. Tests then change the default or data files through the paths
 * in that Config, call ensure_data_dir and compare contents and file attributes.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/config/config.h"
#include "base/file.h"
#include "tests/base/test_files.h"
#include "tests/fakes/fake_environment.h"

namespace oblenta::config {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::put_file;
using test_support::TempDir;

// The CRLF line ends and the two-byte letter make the copy prove itself byte for byte: translating
// line ends or writing the JSON anew would change the text.
const std::string kSites = "[\r\n  \"https://[*.]a.es\"\r\n]";
const std::string kAccesses =
    "[\r\n  {\r\n    \"name\": \"A\xC3\x91\",\r\n    \"url\": \"u\"\r\n  }\r\n]";

// The word struct is needed because stat is also the name of a function. If the call fails, the
// test is marked failed and an all-zero result is returned.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// utimensat takes the access time first and the modification time second. A failed ASSERT leaves
// only this helper; the calling test goes on.
void set_times(const fs::path& p, time_t atime, long ans, time_t mtime, long mns) {
  struct timespec t[2] = {{atime, ans}, {mtime, mns}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// A program at tmp/<program> with both default files in tmp/<defaults>, APPDATA at tmp/roaming.
Config layout(const TempDir& tmp, const char* program, const char* defaults) {
  // Only the program's folder is made, as nothing here runs the program.
  fs::create_directories((tmp / program).parent_path());
  fs::create_directories(tmp / defaults);
  put_file(tmp / defaults / "sites.json", kSites);
  put_file(tmp / defaults / "accesos.json", kAccesses);
  fakes::FakeEnvironment env;
  env.program = tmp / program;
  env.vars["APPDATA"] = (tmp / "roaming").string();
  return compute_config(env);
}

// The order of the members matters: cfg is computed from tmp, so tmp must be declared, and thus
// constructed, first. The paths in cfg are usable only while this object lives.
struct Installed {
  TempDir tmp;
  Config cfg = layout(tmp, "prog/bin/oblenta", "prog/share/oblenta/defaults");
};

TEST(EnsureDataDir, FirstInstalledStartSeedsBothFiles) {
  Installed inst;
  ASSERT_TRUE(inst.cfg.installed_layout);
  ensure_data_dir(inst.cfg);
  const fs::path data = inst.tmp / "roaming" / "Oblenta";
  // The full listing is compared, so a leftover temporary file or an extra data file would fail
  // the test too.
  EXPECT_EQ(names_in(data), (std::vector<std::string>{"accesos.json", "sites.json"}));
  EXPECT_EQ(base::read_file(data / "sites.json"), kSites);
  EXPECT_EQ(base::read_file(data / "accesos.json"), kAccesses);
}

TEST(EnsureDataDir, SourceTreeKeepsDataInTheRootAndLeavesAppdataEmpty) {
  TempDir tmp;
  const Config cfg = layout(tmp, "src/build/dev/oblenta/oblenta", "src/app/defaults");
  ASSERT_FALSE(cfg.installed_layout);
  ensure_data_dir(cfg);
  // The application data folder is created even though a source tree keeps its lists elsewhere.
  EXPECT_TRUE(fs::is_directory(tmp / "roaming" / "Oblenta"));
  EXPECT_TRUE(fs::is_empty(tmp / "roaming" / "Oblenta"));
  EXPECT_EQ(base::read_file(tmp / "src/sites.json"), kSites);
  EXPECT_EQ(base::read_file(tmp / "src/accesos.json"), kAccesses);
}

TEST(EnsureDataDir, SecondRunChangesNothing) {
  Installed inst;
  ensure_data_dir(inst.cfg);
  // The user edits one list; a later start must keep it and the other one as they are.
  put_file(inst.cfg.SITES_FILE, "[]");
  // With a fixed old modification time, a plain rewrite would show even if it wrote the same text.
  set_times(inst.cfg.SITES_FILE, 1000, 0, 2000, 0);
  const struct stat sites_before = stat_of(inst.cfg.SITES_FILE);
  const struct stat acc_before = stat_of(inst.cfg.ACCESSES_FILE);
  ensure_data_dir(inst.cfg);
  ensure_data_dir(inst.cfg);
  EXPECT_EQ(base::read_file(inst.cfg.SITES_FILE), "[]");
  EXPECT_EQ(base::read_file(inst.cfg.ACCESSES_FILE), kAccesses);
  // Contents alone would not reveal that the unedited list was copied again. A file swapped in
  // under the same name has another inode, and a plain rewrite moves the modification time.
  for (auto [before, file] : {std::pair{sites_before, inst.cfg.SITES_FILE},
                              std::pair{acc_before, inst.cfg.ACCESSES_FILE}}) {
    const struct stat after = stat_of(file);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  EXPECT_EQ(names_in(inst.cfg.DATA_DIR), (std::vector<std::string>{"accesos.json", "sites.json"}));
}

// Each list is judged by its own presence. The text "mine" differs from the defaults, so
// overwriting a present list would show, and a missing default is no error: that list is simply
// not created.
TEST(EnsureDataDir, SeedsEachListOnItsOwn) {
  const struct {
    const char* what;
    bool sites_present, accesses_present;  // data files before the start
    bool default_sites, default_accesses;  // default files shipped
    const char* sites_after;               // nullptr = no file
    const char* accesses_after;
  } cases[] = {
      {"accesos deleted", true, false, true, true, "[\"mine\"]", kAccesses.c_str()},
      {"sites deleted", false, true, true, true, kSites.c_str(), "[\"mine\"]"},
      {"default sites missing", false, false, false, true, nullptr, kAccesses.c_str()},
      {"no defaults at all", false, false, false, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installed inst;
    if (!c.default_sites) fs::remove(inst.cfg.DEFAULT_SITES_FILE);
    if (!c.default_accesses) fs::remove(inst.cfg.DEFAULT_ACCESSES_FILE);
    // The data folder exists beforehand in these rows, so ensure_data_dir must also accept one it
    // did not make.
    fs::create_directories(inst.cfg.DATA_DIR);
    if (c.sites_present) put_file(inst.cfg.SITES_FILE, "[\"mine\"]");
    if (c.accesses_present) put_file(inst.cfg.ACCESSES_FILE, "[\"mine\"]");
    ASSERT_NO_THROW(ensure_data_dir(inst.cfg));
    for (auto [file, expected] : {std::pair{inst.cfg.SITES_FILE, c.sites_after},
                                  std::pair{inst.cfg.ACCESSES_FILE, c.accesses_after}}) {
      SCOPED_TRACE(file.filename().string());
      if (expected == nullptr) {
        EXPECT_FALSE(fs::exists(file));
      } else {
        EXPECT_EQ(base::read_file(file), expected);
      }
    }
  }
}

TEST(EnsureDataDir, CopyKeepsTimesAndTheReadOnlyBit) {
  const struct {
    const char* what;
    mode_t mode;
  } cases[] = {
      {"read-only", 0444},
      {"owner may write", 0640},
      {"all may write", 0666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installed inst;
    const fs::path from = inst.cfg.DEFAULT_SITES_FILE;
    // Old times, so that reading the file during the copy would move its access time.
    set_times(from, 86400 * 400, 123456789, 86400 * 300, 987654321);
    ASSERT_EQ(::chmod(from.c_str(), c.mode), 0);
    // Taken before the copy, because reading the source can move its access time. Under the usual
    // relatime rule a read refreshes an access time over a day old, and this one lies 400 days
    // after the start of 1970.
    const struct stat src = stat_of(from);
    ensure_data_dir(inst.cfg);
    const struct stat dst = stat_of(inst.cfg.SITES_FILE);
    EXPECT_EQ(dst.st_mtim.tv_sec, src.st_mtim.tv_sec);
    EXPECT_EQ(dst.st_mtim.tv_nsec, src.st_mtim.tv_nsec);
    EXPECT_EQ(dst.st_atim.tv_sec, src.st_atim.tv_sec);
    EXPECT_EQ(dst.st_atim.tv_nsec, src.st_atim.tv_nsec);
    // Only the write bits are compared: 0444 gives 0, 0640 gives 0200 and 0666 gives 0222. The
    // last row also needs the bits restored after creation if a umask such as 022 cleared them.
    EXPECT_EQ(dst.st_mode & 0222, c.mode & 0222);
    EXPECT_EQ(base::read_file(inst.cfg.SITES_FILE), kSites);
  }
}

// Both failures come from an entry of the wrong kind, not from permissions, which root would
// bypass. Filesystem errors derive from std::system_error, so either type satisfies the check.
TEST(EnsureDataDir, StopsWithTheSystemsError) {
  {
    SCOPED_TRACE("data folder cannot be created");
    Installed inst;
    put_file(inst.tmp / "roaming", "a file where the folder should be");
    EXPECT_THROW(ensure_data_dir(inst.cfg), std::system_error);
  }
  {
    SCOPED_TRACE("default file cannot be copied");
    Installed inst;
    fs::remove(inst.cfg.DEFAULT_SITES_FILE);
    // A folder under the default file's name exists, so it does not pass as a missing default, yet
    // it cannot be copied as a file.
    fs::create_directory(inst.cfg.DEFAULT_SITES_FILE);
    EXPECT_THROW(ensure_data_dir(inst.cfg), std::system_error);
  }
}

}  // namespace
}  // namespace oblenta::config
