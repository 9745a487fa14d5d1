/*
 * Checks how compute_config derives a Config from the program's path and the environment
 * variables, both supplied by a FakeEnvironment. Folder layouts are made for real in a temporary
 * folder, because the detection depends on which folders exist around the program. The tests are
 * mostly tables: a row sets up its environment, calls compute_config once and compares fields,
 * under a trace that names the row when it fails. The table of environment overrides is built
 * everywhere but on Windows, where a test that such variables change nothing takes its place.
 */
#include "app/config/config.h"

#include <gtest/gtest.h>

#include "tests/base/test_files.h"
#include "tests/fakes/fake_environment.h"

namespace oblenta::config {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Missing parents are created too, so a row lists just its deepest folders: "src/app/defaults"
// also yields src and src/app. The program file itself is not created, so a layout must be
// recognised from the path and the folders alone.
void make_dirs(const TempDir& tmp, std::initializer_list<const char*> dirs) {
  for (const char* d : dirs) fs::create_directories(tmp / d);
}

// One folder tree and the layout expected from it. The script member is read only when installed
// is false.
struct LayoutCase {
  const char* what;
  std::initializer_list<const char*> dirs;
  const char* program;  // relative to the temporary folder
  bool installed;
  // nullptr means the folder worked out from the program's own path: for prog/bin/oblenta that is
  // prog/share/oblenta, or prog/bin on Windows.
  const char* bundle;  // BUNDLE_DIR, relative
  const char* script;  // SCRIPT_DIR, relative ("" = none)
};

TEST(ComputeConfig, DetectsTheLayout) {
#ifdef _WIN32
  [[maybe_unused]] const char* installed_bundle = "prog";
#else
  const char* installed_bundle = "prog/share/oblenta";
#endif
  // The build folder row shows why app/ alone is not enough. Going up from src/build/dev/oblenta,
  // src/build/dev has an app/ folder but no app/defaults, so the root must be src. In the second
  // row app/defaults lies above the program as well, yet the defaults under prog/share decide.
  const LayoutCase cases[] = {
#ifndef _WIN32
      {"installed",
       {"prog/bin", "prog/share/oblenta/defaults"},
       "prog/bin/oblenta",
       true,
       installed_bundle,
       ""},
      {"installed wins over a source tree above",
       {"app/defaults", "prog/bin", "prog/share/oblenta/defaults"},
       "prog/bin/oblenta",
       true,
       installed_bundle,
       ""},
#endif
      {"source tree, program in a build folder that mirrors app/",
       {"src/app/defaults", "src/build/dev/app/config", "src/build/dev/oblenta"},
       "src/build/dev/oblenta/oblenta",
       false,
       "src",
       "src"},
      {"source tree root holds the program",
       {"src/app/defaults"},
       "src/oblenta",
       false,
       "src",
       "src"},
      {"nearest source root wins",
       {"outer/app/defaults", "outer/inner/app/defaults", "outer/inner/b"},
       "outer/inner/b/oblenta",
       false,
       "outer/inner",
       "outer/inner"},
      {"app/ without defaults is no source tree",
       {"src/app", "src/bin"},
       "src/bin/oblenta",
       true,
       nullptr,
       ""},
      {"neither layout counts as installed", {"prog/bin"}, "prog/bin/oblenta", true, nullptr, ""},
  };
  // Each row gets its own temporary folder, so folders left by one row cannot be found when
  // another looks upwards.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    make_dirs(tmp, c.dirs);
    fakes::FakeEnvironment env;
    env.program = tmp / c.program;
    env.vars["APPDATA"] = (tmp / "roaming").string();
    const Config cfg = compute_config(env);

    EXPECT_EQ(cfg.installed_layout, c.installed);
    const fs::path exe_dir = env.program.parent_path();
#ifdef _WIN32
    const fs::path resources = exe_dir;
#else
    // Paths compare element by element, so bin/.. has to be folded away first:
    // prog/bin/../share/oblenta becomes prog/share/oblenta. This works on the text alone and needs
    // no existing folder.
    const fs::path resources = (exe_dir / ".." / "share" / "oblenta").lexically_normal();
#endif
    const fs::path bundle = c.bundle ? tmp / c.bundle : resources;
    EXPECT_EQ(cfg.BUNDLE_DIR, bundle);
    EXPECT_EQ(cfg.APPDATA_DIR, tmp / "roaming" / "Oblenta");
    // Installed, data goes to the user's application folder and defaults come from the bundle. In
    // a source tree both stay under the root, with the defaults in app/defaults.
    if (c.installed) {
      EXPECT_EQ(cfg.DATA_DIR, cfg.APPDATA_DIR);
      EXPECT_EQ(cfg.DEFAULTS_DIR, bundle / "defaults");
    } else {
      EXPECT_EQ(cfg.SCRIPT_DIR, tmp / c.script);
      EXPECT_EQ(cfg.DATA_DIR, cfg.SCRIPT_DIR);
      EXPECT_EQ(cfg.DEFAULTS_DIR, cfg.SCRIPT_DIR / "app" / "defaults");
    }
    // From here on the expectations hold for both layouts, since the files hang from DATA_DIR and
    // DEFAULTS_DIR whichever way those were chosen.
    EXPECT_EQ(cfg.SITES_FILE, cfg.DATA_DIR / "sites.json");
    EXPECT_EQ(cfg.ACCESSES_FILE, cfg.DATA_DIR / "accesos.json");
    EXPECT_EQ(cfg.POLICIES_FILE, cfg.DATA_DIR / "policies.json");
    EXPECT_EQ(cfg.UPDATE_STATE_FILE, cfg.DATA_DIR / "update_state.json");
    EXPECT_EQ(cfg.DEFAULT_SITES_FILE, cfg.DEFAULTS_DIR / "sites.json");
    EXPECT_EQ(cfg.DEFAULT_ACCESSES_FILE, cfg.DEFAULTS_DIR / "accesos.json");
  }
}

TEST(ComputeConfig, TakesAppdataFromTheEnvironmentOrTheFallback) {
  const struct {
    const char* what;
    // nullopt leaves the variable out, which differs from setting it to an empty string; both must
    // end in the fallback. In the last row the bytes C3 B1 must be read as UTF-8 to equal the
    // expected path.
    std::optional<std::string> appdata;
    fs::path expected_root;
  } cases[] = {
      {"set", "/users/ana/AppData/Roaming", "/users/ana/AppData/Roaming"},
      {"unset", std::nullopt, "/fake/home/.config"},
      {"empty", "", "/fake/home/.config"},
      {"non-ASCII", "/home/Mu\xC3\xB1oz/cfg", fs::path(u8"/home/Muñoz/cfg")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::FakeEnvironment env;
    if (c.appdata) env.vars["APPDATA"] = *c.appdata;
    const Config cfg = compute_config(env);
    EXPECT_EQ(cfg.APPDATA_DIR, c.expected_root / "Oblenta");
  }
}

TEST(ComputeConfig, FixesTheProductConstantsAndSettings) {
  fakes::FakeEnvironment env;
  const Config cfg = compute_config(env);
  EXPECT_EQ(cfg.APP_NAME, "Oblenta");
  EXPECT_EQ(cfg.APP_VERSION, "3.1.0");
  EXPECT_EQ(cfg.API_BASE_URL, EXPECTED_API_BASE_URL);
  EXPECT_EQ(cfg.publisher, EXPECTED_PUBLISHER);
  EXPECT_EQ(cfg.credential_target, EXPECTED_CREDENTIAL_TARGET);
  EXPECT_TRUE(cfg.ca_bundle.empty());
  // make_config is given no environment, so the address it fills in can only be the built-in one.
  const Config made = make_config(true, "/r", "/b", "/s");
  EXPECT_EQ(made.API_BASE_URL, EXPECTED_API_BASE_URL);
}

#ifndef _WIN32
// A row's HOME and XDG_STATE_HOME place the token and registry files. An absolute XDG_STATE_HOME
// wins, then HOME/.local/state, then the application data folder. A variable naming a file
// directly beats all of these, and an empty one counts as absent.
TEST(ComputeConfig, DevelopmentBuildReadsItsOverrides) {
  const struct {
    const char* what;
    std::map<std::string, std::string> vars;
    std::string url;
    fs::path ca, token, registry;
  } cases[] = {
      {"defaults under HOME",
       {{"HOME", "/home/ana"}},
       EXPECTED_API_BASE_URL,
       "",
       "/home/ana/.local/state/oblenta/token",
       "/home/ana/.local/state/oblenta/registry.json"},
      {"XDG_STATE_HOME",
       {{"HOME", "/home/ana"}, {"XDG_STATE_HOME", "/st"}},
       EXPECTED_API_BASE_URL,
       "",
       "/st/oblenta/token",
       "/st/oblenta/registry.json"},
      {"relative XDG_STATE_HOME is ignored",
       {{"HOME", "/h"}, {"XDG_STATE_HOME", "rel"}},
       EXPECTED_API_BASE_URL,
       "",
       "/h/.local/state/oblenta/token",
       "/h/.local/state/oblenta/registry.json"},
      {"empty XDG_STATE_HOME is ignored",
       {{"HOME", "/h"}, {"XDG_STATE_HOME", ""}},
       EXPECTED_API_BASE_URL,
       "",
       "/h/.local/state/oblenta/token",
       "/h/.local/state/oblenta/registry.json"},
      {"no HOME stays beside the application data",
       {},
       EXPECTED_API_BASE_URL,
       "",
       "/fake/home/.config/oblenta/token",
       "/fake/home/.config/oblenta/registry.json"},
      {"every override",
       {{"HOME", "/h"},
        {"OBLENTA_API_BASE_URL", "https://127.0.0.1:8443/api/v1"},
        {"OBLENTA_CA_BUNDLE", "/t/ca.pem"},
        {"OBLENTA_TOKEN_FILE", "/t/token"},
        {"OBLENTA_REGISTRY_FILE", "/t/reg.json"}},
       "https://127.0.0.1:8443/api/v1",
       "/t/ca.pem",
       "/t/token",
       "/t/reg.json"},
      {"empty overrides count as unset",
       {{"HOME", "/h"}, {"OBLENTA_API_BASE_URL", ""}, {"OBLENTA_TOKEN_FILE", ""}},
       EXPECTED_API_BASE_URL,
       "",
       "/h/.local/state/oblenta/token",
       "/h/.local/state/oblenta/registry.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::FakeEnvironment env;
    // The whole map is replaced, so a row states its complete set of variables and HOME is missing
    // where the row does not list it.
    env.vars = c.vars;
    const Config cfg = compute_config(env);
    EXPECT_EQ(cfg.API_BASE_URL, c.url);
    EXPECT_EQ(cfg.ca_bundle, c.ca);
    EXPECT_EQ(cfg.token_file, c.token);
    EXPECT_EQ(cfg.registry_file, c.registry);
  }
}
#else
// Setting the variables must leave the address built in and the CA bundle empty, so the
// environment cannot redirect this build.
TEST(ComputeConfig, WindowsBuildReadsNoOverride) {
  fakes::FakeEnvironment env;
  env.vars = {{"OBLENTA_API_BASE_URL", "https://evil.example/api/v1"},
              {"OBLENTA_CA_BUNDLE", "C:\\ca.pem"}};
  const Config cfg = compute_config(env);
  EXPECT_EQ(cfg.API_BASE_URL, EXPECTED_API_BASE_URL);
  EXPECT_TRUE(cfg.ca_bundle.empty());
}
#endif

}  // namespace
}  // namespace oblenta::config
