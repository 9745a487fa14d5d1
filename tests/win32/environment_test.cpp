/*
 * Runs the Windows Environment implementation against the real process environment: variables,
 * reference expansion, PATH lookup, and the temporary, roaming, program and system folders. The
 * fixtures hold an Environment, and the lookup fixture adds a scratch tree with decoys. Tests
 * change process-wide state, the variables and the current directory, through scoped objects, so a
 * change must be in place before the call it is meant to affect, and these tests cannot share a
 * process in parallel. Planted files and misleading variables make a wrong source show up as a
 * wrong answer.
 */
#include "platform/win32/environment_win32.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/win32/wide.h"
#include "test_support.h"

namespace oblenta::platform::win32 {
namespace {

using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::write_bytes;

class EnvironmentTest : public ::testing::Test {
 protected:
  std::unique_ptr<Environment> env_ = make_environment();
};

std::filesystem::path system_dir() {
  wchar_t buf[MAX_PATH];
  // On success n is the length without the terminating null, so the string takes exactly n
  // characters. A failure returns 0, which gives an empty path.
  const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
  return std::filesystem::path(std::wstring(buf, n));
}

TEST_F(EnvironmentTest, GetTellsUnsetFromEmpty) {
  ScopedEnv set(L"OBLENTA_T_SET", L"valor ñ €");
  ScopedEnv empty(L"OBLENTA_T_EMPTY", L"");
  ScopedEnv unset(L"OBLENTA_T_UNSET", std::nullopt);
  EXPECT_EQ(env_->get("OBLENTA_T_SET"), "valor ñ €");
  // An optional holding an empty string equals "", while nullopt does not, so this line and the
  // next tell the two states apart.
  EXPECT_EQ(env_->get("OBLENTA_T_EMPTY"), "");
  EXPECT_EQ(env_->get("OBLENTA_T_UNSET"), std::nullopt);
  // 5000 characters go far past MAX_PATH (260), so a get limited to one buffer of that size would
  // fail here.
  const std::wstring long_value(5000, L'x');
  ScopedEnv big(L"OBLENTA_T_LONG", long_value);
  EXPECT_EQ(env_->get("OBLENTA_T_LONG"), to_utf8(long_value));
}

TEST_F(EnvironmentTest, ExpandKeepsUndefinedReferences) {
  ScopedEnv pf(L"OBLENTA_T_PF", L"C:\\Archivos de programa");
  // 64-bit Windows normally defines this variable. It is removed so that the reference is
  // undefined and must come back letter for letter, percent signs included.
  ScopedEnv x86(L"ProgramFiles(x86)", std::nullopt);
  ScopedEnv unset(L"OBLENTA_T_UNSET", std::nullopt);
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"%OBLENTA_T_PF%\\Google\\Chrome\\Application\\chrome.exe",
       "C:\\Archivos de programa\\Google\\Chrome\\Application\\chrome.exe"},
      {"%ProgramFiles(x86)%\\Microsoft\\Edge\\Application\\msedge.exe",
       "%ProgramFiles(x86)%\\Microsoft\\Edge\\Application\\msedge.exe"},
      {"%OBLENTA_T_UNSET%", "%OBLENTA_T_UNSET%"},
      {"no references", "no references"},
      {"", ""},
      {"ñ %OBLENTA_T_PF% ñ", "ñ C:\\Archivos de programa ñ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(env_->expand(c.in), c.out);
  }
}

TEST_F(EnvironmentTest, RegularFilesOnly) {
  ScratchDir dir;
  write_bytes(dir.path() / L"file.exe", "x");
  std::filesystem::create_directory(dir.path() / L"folder.exe");
  EXPECT_TRUE(env_->is_regular_file(dir.path() / L"file.exe"));
  EXPECT_FALSE(env_->is_regular_file(dir.path() / L"folder.exe"));
  EXPECT_FALSE(env_->is_regular_file(dir.path() / L"missing.exe"));
  EXPECT_FALSE(env_->is_regular_file(std::filesystem::path()));
}

class PathLookupTest : public EnvironmentTest {
 protected:
  void SetUp() override {
    for (const auto* d : {L"a", L"b", L"with space", L"cwd"}) {
      std::filesystem::create_directory(dir_.path() / d);
    }
    // The current directory holds a planted copy of every name looked up.
    for (const auto* f : {L"tool.exe", L"tool.cmd", L"only_here.exe", L"script.cmd"}) {
      write_bytes(dir_.path() / L"cwd" / f, "planted");
    }
    std::filesystem::create_directory(dir_.path() / L"a" / L"tool.exe");  // a folder: skipped
    write_bytes(dir_.path() / L"b" / L"tool.exe", "b");
    write_bytes(dir_.path() / L"b" / L"tool.cmd", "b");
    write_bytes(dir_.path() / L"with space" / L"script.cmd", "s");
  }

  std::wstring dir(const wchar_t* name) const { return (dir_.path() / name).native(); }

  ScratchDir dir_;
};

TEST_F(PathLookupTest, FindsTheRightFileAndNeverTheCurrentDirectory) {
  // A local is destroyed before the dir_ member; Windows does not delete a directory that is a
  // process's current one.
  ScopedCurrentDir cwd(dir_.path() / L"cwd");
  const std::wstring a = dir(L"a"), b = dir(L"b"), sp = dir(L"with space");
  // Folder b holds both tool.exe and tool.cmd, so the extension order decides: .CMD;.EXE gives
  // tool.cmd, an unset PATHEXT gives tool.exe. In the relative case, ..\cwd leads from cwd back to
  // itself, where a planted tool.exe lies, so nullopt shows that the entry was passed over.
  const struct {
    const char* what;
    std::wstring path;
    std::optional<std::wstring> pathext;
    std::string name;
    std::optional<std::filesystem::path> found;
  } cases[] = {
      {"folder skipped, next entry", a + L";" + b, std::nullopt, "tool",
       dir_.path() / L"b" / L"tool.exe"},
      {"PATHEXT order", a + L";" + b, L".CMD;.EXE", "tool", dir_.path() / L"b" / L"tool.cmd"},
      {"unset PATHEXT", b, std::nullopt, "tool", dir_.path() / L"b" / L"tool.exe"},
      {"name with extension", b, L".EXE", "tool.cmd", dir_.path() / L"b" / L"tool.cmd"},
      {"quoted entry", L"\"" + sp + L"\";" + a, std::nullopt, "script",
       dir_.path() / L"with space" / L"script.cmd"},
      {"empty entries", L";;" + b + L";", std::nullopt, "tool", dir_.path() / L"b" / L"tool.exe"},
      {"only in the current directory", a + L";" + b, std::nullopt, "only_here", std::nullopt},
      {"dot entry", L".;" + a, std::nullopt, "only_here", std::nullopt},
      {"relative entry", L"cwd;..\\cwd", std::nullopt, "tool", std::nullopt},
      {"a path, not a name", b, std::nullopt, ".\\tool", std::nullopt},
      {"missing", a + L";" + b, std::nullopt, "nothing", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv path(L"PATH", c.path);
    ScopedEnv pathext(L"PATHEXT", c.pathext);
    const auto found = env_->find_on_path(c.name);
    // Ends the test on a mismatch, so *c.found below is read only when it holds a path.
    ASSERT_EQ(found.has_value(), c.found.has_value()) << (found ? found->string() : "");
    if (found) {
      // Compares the files themselves, so another spelling of the same path, such as a short name,
      // still passes.
      EXPECT_TRUE(std::filesystem::equivalent(*found, *c.found)) << found->string();
      EXPECT_TRUE(found->is_absolute());
    }
  }
}

TEST_F(EnvironmentTest, TempDirFollowsTmp) {
  ScratchDir dir;
  {
    ScopedEnv tmp(L"TMP", dir.path().native());
    EXPECT_TRUE(std::filesystem::equivalent(env_->temp_dir(), dir.path()));
    EXPECT_NE(env_->temp_dir().native().back(), L'\\');
  }
  EXPECT_TRUE(std::filesystem::is_directory(env_->temp_dir()));
}

TEST_F(EnvironmentTest, RoamingAppDataIsTheKnownFolderNotTheVariable) {
  ScopedEnv appdata(L"APPDATA", L"C:\\somewhere\\else");
  const auto p = env_->roaming_appdata_fallback();
  EXPECT_TRUE(p.is_absolute());
  EXPECT_NE(p, std::filesystem::path(L"C:\\somewhere\\else"));
  EXPECT_TRUE(std::filesystem::is_directory(p)) << p.string();
}

TEST_F(EnvironmentTest, ProgramPathIsThisExecutable) {
  const auto p = env_->program_path();
  EXPECT_TRUE(p.is_absolute());
  // Tied to the name of the built test program: renaming that target breaks this line.
  EXPECT_EQ(p.filename(), L"win32_environment_test.exe");
  EXPECT_TRUE(env_->is_regular_file(p));
}

TEST_F(EnvironmentTest, SystemToolsComeFromTheSystemDirectory) {
  ScratchDir dir;
  write_bytes(dir.path() / L"taskkill.exe", "planted");
  write_bytes(dir.path() / L"powershell.exe", "planted");
  ScopedCurrentDir cwd(dir.path());
  ScopedEnv path(L"PATH", dir.path().native());
  EXPECT_EQ(env_->system_tool("taskkill"), system_dir() / L"taskkill.exe");
  EXPECT_EQ(env_->system_tool("powershell"),
            system_dir() / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe");
  EXPECT_TRUE(env_->is_regular_file(env_->system_tool("taskkill")));
  // A tool is a bare name without extension: "taskkill" is accepted above, "taskkill.exe" is not,
  // and neither is anything with a separator or a drive.
  for (const char* bad : {"", "..\\x", "a/b", "c:x", "taskkill.exe"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(env_->system_tool(bad), std::invalid_argument);
  }
}

}  // namespace
}  // namespace oblenta::platform::win32
