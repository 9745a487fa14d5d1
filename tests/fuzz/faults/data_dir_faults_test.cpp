// A data directory that cannot be written and list files that are folders: each operation fails
// with the system's own message where the failure reaches a caller, or falls back silently
// where the failure is to be swallowed, and nothing crashes or touches the other files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include "app/config/config.h"
#include "app/updater/update.h"
#include "base/file.h"
#include "oblenta/autoselect/rules.h"
#include "oblenta/list_file.h"
#include "oblenta/lists.h"
#include "tests/base/test_files.h"
#include "tests/fakes/fake_registry.h"

namespace oblenta {
namespace {

namespace fs = std::filesystem;
using test_support::put_file;
using test_support::TempDir;

// The errno of a failure, and whether its text carries the system's message for it.
int error_of(const std::function<void()>& fn, std::string* what = nullptr) {
  try {
    fn();
  } catch (const std::system_error& e) {
    if (what) *what = e.what();
    return e.code().value();
  }
  return 0;
}

std::string system_message(int code) {
  return std::system_category().message(code);
}

Json a_certificate() {
  return Json{{"subject_cn", "GARCIA LOPEZ ANA - 00000000T"}, {"issuer_cn", "AC Ejemplo"}};
}

struct Operation {
  const char* what;
  std::function<void()> fn;
};

// Every operation that writes a data file.
std::vector<Operation> every_write(const config::Config& cfg, platform::Registry& registry) {
  return {
      {"load_sites (writes the built-in list)", [&] { lists::load_sites(cfg); }},
      {"load_accesses (writes the built-in list)", [&] { lists::load_accesses(cfg); }},
      {"save_sites", [&] { lists::save_sites(cfg, Json::array()); }},
      {"save_accesses", [&] { lists::save_accesses(cfg, Json::array()); }},
      {"the access dialog's save",
       [&] {
         lists::update_list_file(cfg.ACCESSES_FILE, [](const std::optional<Json>&) {
           return std::optional<Json>(Json::array());
         });
       }},
      {"activate_certificate",
       [&] {
         autoselect::activate_certificate(registry, cfg, a_certificate(), {"https://[*.]a.es"});
       }},
      {"clear_active", [&] { autoselect::clear_active(registry, cfg); }},
      {"_save_update_state", [&] { updater::_save_update_state(cfg, Json::object()); }},
  };
}

// Each operation fails with one of the codes, its text carrying the system's message for it.
void expect_each_fails(const std::vector<Operation>& ops, std::initializer_list<int> codes) {
  for (const auto& op : ops) {
    SCOPED_TRACE(op.what);
    std::string what;
    const int code = error_of(op.fn, &what);
    EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code << " " << what;
    EXPECT_NE(what.find(system_message(code)), std::string::npos) << what;
  }
}

// A data directory below a regular file: nothing can be created in it, also for root.
struct UnderAFile : ::testing::Test {
  TempDir tmp;
  config::Config cfg;
  void SetUp() override {
    put_file(tmp / "file", "x");
    cfg = config::make_config(true, tmp / "file" / "appdata", tmp / "bundle", tmp / "src");
  }
};

TEST_F(UnderAFile, StartUpStopsWithTheSystemError) {
  std::string what;
  EXPECT_EQ(error_of([&] { config::ensure_data_dir(cfg); }, &what), ENOTDIR);
  EXPECT_NE(what.find(system_message(ENOTDIR)), std::string::npos) << what;
}

TEST_F(UnderAFile, EveryWriteReachesItsCallerWithTheSystemError) {
  fakes::FakeRegistry registry;
  expect_each_fails(every_write(cfg, registry), {ENOTDIR});
  // The file is always written before the registry is touched.
  EXPECT_FALSE(registry.has_key(autoselect::REG_PATHS[0]));
  EXPECT_FALSE(registry.has_key(autoselect::REG_PATHS[1]));
}

TEST_F(UnderAFile, ReadersThatMustNotFailDoNot) {
  EXPECT_EQ(autoselect::read_active_subject_cn(cfg), std::nullopt);
  EXPECT_EQ(updater::_load_update_state(cfg), Json({{"sites_hash", ""}, {"accesos_hash", ""}}));
}

// Each data file replaced by a folder (with a file inside that must survive).
struct FilesAreFolders : ::testing::Test {
  TempDir tmp;
  config::Config cfg;
  void SetUp() override {
    cfg = config::make_config(false, tmp / "appdata", tmp / "src", tmp / "src");
    for (const auto& f :
         {cfg.SITES_FILE, cfg.ACCESSES_FILE, cfg.POLICIES_FILE, cfg.UPDATE_STATE_FILE}) {
      fs::create_directories(f);
      put_file(f / "inside", "kept");
    }
  }
  void expect_untouched() {
    for (const auto& f :
         {cfg.SITES_FILE, cfg.ACCESSES_FILE, cfg.POLICIES_FILE, cfg.UPDATE_STATE_FILE}) {
      SCOPED_TRACE(f.string());
      EXPECT_TRUE(fs::is_directory(f));
      EXPECT_EQ(base::read_file(f / "inside"), "kept");
    }
  }
};

TEST_F(FilesAreFolders, LoadsAndSavesFailWithTheSystemErrorAndLeaveThemAlone) {
  fakes::FakeRegistry registry;
  // A rename over a folder fails with EISDIR (or, for a folder with files, EEXIST/ENOTEMPTY).
  expect_each_fails(every_write(cfg, registry), {EISDIR, EEXIST, ENOTEMPTY});
  EXPECT_FALSE(registry.has_key(autoselect::REG_PATHS[0]));
  expect_untouched();
}

TEST_F(FilesAreFolders, ReadBackAndUpdateStateFallBackSilently) {
  EXPECT_EQ(autoselect::read_active_subject_cn(cfg), std::nullopt);
  EXPECT_EQ(updater::_load_update_state(cfg), Json({{"sites_hash", ""}, {"accesos_hash", ""}}));
  // The merge run with no session fetches nothing, then its state write fails: that ends the
  // update check (its worker swallows it) with both lists untouched.
  const auth::ClientSettings no_session;
  EXPECT_THROW(updater::apply_data_updates(no_session, cfg, Json{{"sites_hash", "h"}}),
               std::system_error);
  expect_untouched();
}

// A folder whose mode forbids writing: root ignores the mode, so there the fault cannot happen.
TEST(ReadOnlyDataDir, WritesFailWithPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores file modes; covered by UnderAFile";
  TempDir tmp;
  const config::Config cfg = config::make_config(false, tmp / "appdata", tmp / "src", tmp / "src");
  fs::create_directories(cfg.DATA_DIR);
  fs::permissions(cfg.DATA_DIR, fs::perms::owner_read | fs::perms::owner_exec);
  fakes::FakeRegistry registry;
  std::string what;
  EXPECT_EQ(error_of([&] { lists::load_sites(cfg); }, &what), EACCES);
  EXPECT_NE(what.find(system_message(EACCES)), std::string::npos) << what;
  EXPECT_EQ(error_of([&] { autoselect::clear_active(registry, cfg); }), EACCES);
  EXPECT_EQ(autoselect::read_active_subject_cn(cfg), std::nullopt);
  EXPECT_FALSE(fs::exists(cfg.SITES_FILE));
}

}  // namespace
}  // namespace oblenta
