/*
 * Runs the POSIX Environment against real files, permissions and process variables. The tests
 * build what they need below a temporary directory, point variables such as PATH, TMPDIR or HOME
 * at it through ScopedEnv, and compare what the Environment returns. The fixture creates its
 * Environment before a test sets its variables, so the expected results also depend on lookups
 * seeing the process environment as it is at the call. When the fixture goes, the variables return
 * to their earlier values.
 */
#include "platform/posix/environment_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "tests/base/test_files.h"
#include "tests/posix/scoped_env.h"

namespace oblenta::platform::posix {
namespace {

namespace fs = std::filesystem;

class PosixEnv : public ::testing::Test {
 protected:
  // permissions() replaces the mode by default, so the file ends up at exactly 0700 whatever the
  // umask was. The script itself is not run by these tests.
  void executable(const fs::path& p) {
    fs::create_directories(p.parent_path());
    test_support::put_file(p, "#!/bin/sh\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  mode_t mode_of(const fs::path& p) {
    // lstat does not follow links, so a symlink would show its own mode and not that of its
    // target. The mask drops the file type: a directory with st_mode 040700 gives 0700.
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  // Destruction runs in reverse order: env goes first, then the variables are restored, and the
  // directory they pointed into is removed last.
  test_support::TempDir dir;
  testing::ScopedEnv vars;
  std::unique_ptr<Environment> env = make_posix_environment();
};

TEST_F(PosixEnv, GetExactThenIgnoringCase) {
  vars.set("OBLENTA_T_Value", "exact");
  vars.set("OBLENTA_T_OTHER", "upper");
  vars.unset("OBLENTA_T_NONE");
  EXPECT_EQ(env->get("OBLENTA_T_Value"), "exact");
  // No variable has this exact spelling, so the answer has to come from the search that ignores
  // case.
  EXPECT_EQ(env->get("oblenta_t_other"), "upper");
  EXPECT_EQ(env->get("OBLENTA_T_NONE"), std::nullopt);
  // An empty name or one with '=' cannot name a variable; both give nullopt and not an error.
  EXPECT_EQ(env->get(""), std::nullopt);
  EXPECT_EQ(env->get("A=B"), std::nullopt);
}

TEST_F(PosixEnv, Expand) {
  vars.set("ProgramFiles(x86)", "/pf86");
  vars.set("OBLENTA_T_A", "a");
  vars.set("OBLENTA_T_PCT", "%OBLENTA_T_A%");
  vars.set("OBLENTA_T_EMPTY", "");
  vars.unset("OBLENTA_T_UNDEF");
  // A reference that names no variable stays in the text with both percent signs. In "50% de
  // %OBLENTA_T_A%" the first pair encloses " de ", which is not set, and its closing sign is used
  // up with it. The last sign then has no partner, so the whole text comes back unchanged.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"%ProgramFiles(x86)%\\Microsoft\\Edge", "/pf86\\Microsoft\\Edge"},
      {"%programfiles(X86)%/x", "/pf86/x"},
      {"%OBLENTA_T_UNDEF%\\Google", "%OBLENTA_T_UNDEF%\\Google"},
      {"%OBLENTA_T_A%%OBLENTA_T_A%", "aa"},
      {"x%OBLENTA_T_A%y%OBLENTA_T_UNDEF%z%OBLENTA_T_A%", "xay%OBLENTA_T_UNDEF%za"},
      {"%OBLENTA_T_PCT%", "%OBLENTA_T_A%"},  // a value is not expanded again
      {"%OBLENTA_T_EMPTY%/x", "/x"},
      {"100%", "100%"},
      {"%OBLENTA_T_A", "%OBLENTA_T_A"},
      {"%%", "%%"},
      {"50% de %OBLENTA_T_A%", "50% de %OBLENTA_T_A%"},
      {"", ""},
      {"sin referencias", "sin referencias"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(env->expand(c.in), c.out);
  }
}

TEST_F(PosixEnv, RegularFile) {
  executable(dir / "f");
  fs::create_directory(dir / "d");
  fs::create_symlink(dir / "f", dir / "link");
  EXPECT_TRUE(env->is_regular_file(dir / "f"));
  // The link is followed to its target, while a directory or a missing path gives false without
  // throwing.
  EXPECT_TRUE(env->is_regular_file(dir / "link"));
  EXPECT_FALSE(env->is_regular_file(dir / "d"));
  EXPECT_FALSE(env->is_regular_file(dir / "missing"));
}

TEST_F(PosixEnv, FindOnPath) {
  const auto one = dir / "one";
  const auto two = dir / "two";
  executable(one / "tool");
  executable(two / "tool");
  executable(two / "only-two");
  // Entries in "one" that share a name with a usable file in "two" but cannot be run: a file
  // without the execute bit, and below it a directory. The search has to pass over both.
  test_support::put_file(one / "plain", "not executable");
  executable(two / "plain");
  fs::create_directories(one / "folder");
  executable(two / "folder");
  // In the current directory: found only through an empty or relative entry, never taken.
  const auto cwd = fs::current_path();
  // The working directory belongs to the whole process, so the old one is kept and put back at the
  // end, before the temporary directory is removed.
  fs::current_path(dir.path());
  executable(dir / "here");
  executable(dir / "rel" / "inrel");
  struct Case {
    std::string path;
    const char* name;
    std::optional<fs::path> expected;
  };
  // The "::" row puts empty entries before and after "one". The last three rows refuse an empty
  // name and names with a slash, even though "one/../one/tool" does lead to an existing file.
  const Case cases[] = {
      {one.string() + ":" + two.string(), "tool", one / "tool"},
      {two.string() + ":" + one.string(), "tool", two / "tool"},
      {one.string() + ":" + two.string(), "only-two", two / "only-two"},
      {one.string() + ":" + two.string(), "plain", two / "plain"},
      {one.string() + ":" + two.string(), "folder", two / "folder"},
      {one.string(), "missing", std::nullopt},
      {"::" + one.string() + ":", "here", std::nullopt},
      {"", "here", std::nullopt},
      {".:rel:" + one.string(), "here", std::nullopt},
      {"rel", "inrel", std::nullopt},
      {one.string(), "", std::nullopt},
      {one.string(), "../one/tool", std::nullopt},
      {one.string(), "/bin/sh", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.name);
    vars.set("PATH", c.path);
    EXPECT_EQ(env->find_on_path(c.name), c.expected);
  }
  // Without PATH there is no built-in list of folders to fall back on.
  vars.unset("PATH");
  EXPECT_EQ(env->find_on_path("tool"), std::nullopt);
  fs::current_path(cwd);
}

TEST_F(PosixEnv, SystemTool) {
  executable(dir / "bin" / "taskkill");
  vars.set("PATH", (dir / "bin").string());
  EXPECT_EQ(env->system_tool("taskkill"), dir / "bin" / "taskkill");
  try {
    // Unlike find_on_path, a missing tool is an exception here, and its message must name the
    // tool.
    env->system_tool("powershell");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(e.what()).find("powershell"), std::string::npos);
  }
}

TEST_F(PosixEnv, TempDirPrefersPrivateRuntimeDir) {
  const auto run = dir / "run";
  fs::create_directory(run);
  // Set explicitly because the umask may have left group or other bits on the new directory.
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  vars.set("XDG_RUNTIME_DIR", run.string());
  vars.set("TMPDIR", (dir / "tmp").string());
  EXPECT_EQ(env->temp_dir(), run);

  // Open to others, or relative: not taken.
  fs::permissions(run, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  // TMPDIR already pointed here, but the folder was not needed while the runtime directory was
  // accepted. The mode of "run" is now 0750, so the next call has to use TMPDIR.
  fs::create_directory(dir / "tmp");
  const auto fixed = dir / "tmp" / ("oblenta-" + std::to_string(::geteuid()));
  EXPECT_EQ(env->temp_dir(), fixed);
  vars.set("XDG_RUNTIME_DIR", "relative");
  EXPECT_EQ(env->temp_dir(), fixed);
  // The test never creates this folder, so temp_dir() must have made it with that mode.
  EXPECT_EQ(mode_of(fixed), 0700u);
}

TEST_F(PosixEnv, TempDirFallsBackToTmp) {
  vars.unset("XDG_RUNTIME_DIR");
  vars.unset("TMPDIR");
  // Uses the machine's real /tmp, so the result depends on what is already there and two outcomes
  // are accepted.
  const fs::path fixed = "/tmp/oblenta-" + std::to_string(::geteuid());
  const auto got = env->temp_dir();
  if (got == fixed) {
    EXPECT_EQ(mode_of(fixed), 0700u);
  } else {
    // Someone else's folder of that name already sits in /tmp.
    EXPECT_EQ(got.parent_path(), "/tmp");
  }
}

// A folder of the fixed name that is not private is never used, and nothing is written into it.
TEST_F(PosixEnv, TempDirRefusesPlantedFolder) {
  vars.unset("XDG_RUNTIME_DIR");
  const auto base = dir / "tmp";
  fs::create_directory(base);
  vars.set("TMPDIR", base.string());
  const auto fixed = base / ("oblenta-" + std::to_string(::geteuid()));
  const auto target = dir / "elsewhere";
  fs::create_directory(target);
  // The target is private and owned by this user, so the link case can be refused only because it
  // is a link.
  fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);

  enum class Plant { link, open_mode, foreign_owner, file };
  for (Plant plant : {Plant::link, Plant::open_mode, Plant::foreign_owner, Plant::file}) {
    SCOPED_TRACE(static_cast<int>(plant));
    // remove_all on a symlink deletes the link and leaves its target alone, so "elsewhere"
    // survives between cases.
    fs::remove_all(fixed);
    switch (plant) {
      case Plant::link:
        fs::create_directory_symlink(target, fixed);
        break;
      case Plant::open_mode:
        fs::create_directory(fixed);
        fs::permissions(fixed, fs::perms::all, fs::perm_options::replace);
        break;
      case Plant::foreign_owner:
        // Inside the switch, continue moves on to the next plant of the loop.
        if (::geteuid() != 0) continue;  // only root can give a folder away
        fs::create_directory(fixed);
        fs::permissions(fixed, fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(::chown(fixed.c_str(), 65534, 65534), 0);
        break;
      case Plant::file:
        test_support::put_file(fixed, "");
        break;
    }
    // One object must keep returning the same folder, so each plant gets a new object that has not
    // chosen one yet.
    auto fresh = make_posix_environment();
    const auto got = fresh->temp_dir();
    EXPECT_NE(got, fixed);
    EXPECT_EQ(got.parent_path(), base);
    EXPECT_EQ(mode_of(got), 0700u);
    EXPECT_EQ(fresh->temp_dir(), got);  // the same folder for the rest of the run
    // Files written through the planted link would show up here.
    EXPECT_TRUE(fs::is_empty(target));
  }
}

TEST_F(PosixEnv, RoamingFallback) {
  vars.set("HOME", (dir / "home").string());
  vars.set("XDG_CONFIG_HOME", (dir / "cfg").string());
  EXPECT_EQ(env->roaming_appdata_fallback(), dir / "cfg");
  // A relative path counts as not set, so the result falls back to .config below HOME.
  vars.set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(env->roaming_appdata_fallback(), dir / "home" / ".config");
  vars.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(env->roaming_appdata_fallback(), dir / "home" / ".config");
}

TEST_F(PosixEnv, ProgramPath) {
  const auto p = env->program_path();
  EXPECT_TRUE(p.is_absolute());
  // This is the file name of the test binary, so renaming the build target means changing it here
  // too.
  EXPECT_EQ(p.filename(), "posix_standins_test");
}

}  // namespace
}  // namespace oblenta::platform::posix
