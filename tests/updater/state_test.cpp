#include <gtest/gtest.h>

#include <filesystem>

#include "app/updater/update.h"
#include "base/file.h"
#include "tests/base/test_files.h"

namespace oblenta::updater {
namespace {

using test_support::put_file;
using test_support::TempDir;

config::Config config_in(const TempDir& dir) {
  return config::make_config(false, dir / "appdata", dir / "bundle", dir.path());
}

TEST(UpdateState, DefaultWhenAbsentUnreadableOrNotAnObject) {
  TempDir dir;
  const auto cfg = config_in(dir);
  const char* kDefault = R"({"sites_hash":"","accesos_hash":""})";
  EXPECT_EQ(_load_update_state(cfg).dump(), kDefault);
  for (const char* text : {"", "{", "[1,2]", "\"x\"", "null", "<html>"}) {
    SCOPED_TRACE(text);
    put_file(cfg.UPDATE_STATE_FILE, text);
    EXPECT_EQ(_load_update_state(cfg).dump(), kDefault);
  }
  std::filesystem::remove(cfg.UPDATE_STATE_FILE);
  std::filesystem::create_directory(cfg.UPDATE_STATE_FILE);  // exists, but cannot be read
  EXPECT_EQ(_load_update_state(cfg).dump(), kDefault);
}

TEST(UpdateState, ReadsTheObjectAsItIsAndWritesTheFileFormat) {
  TempDir dir;
  const auto cfg = config_in(dir);
  put_file(cfg.UPDATE_STATE_FILE, R"({"otro": [1], "accesos_hash": "b", "sites_hash": 7})");
  const Json state = _load_update_state(cfg);
  EXPECT_EQ(state.dump(), R"({"otro":[1],"accesos_hash":"b","sites_hash":7})");

  _save_update_state(cfg, Json{{"sites_hash", "\xC3\xB1"}, {"accesos_hash", ""}});
  EXPECT_EQ(base::read_file(cfg.UPDATE_STATE_FILE),
            "{\r\n  \"sites_hash\": \"\xC3\xB1\",\r\n  \"accesos_hash\": \"\"\r\n}");
}

}  // namespace
}  // namespace oblenta::updater
