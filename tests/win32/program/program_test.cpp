// The staged oblenta.exe, as the installer ships it, started under Wine like a user starts it:
// its window comes up and stays; a second start shows that window instead of its own; a
// start-up failure reaches the user in a message box.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/win32/windows_api.h"
#include "tests/base/test_files.h"
#include "tests/win32/program/windows_of.h"

namespace oblenta::program_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kStage = OBLENTA_TEST_STAGE;

struct Child {
  PROCESS_INFORMATION pi{};
  ~Child() {
    if (pi.hProcess != nullptr) {
      ::TerminateProcess(pi.hProcess, 99);
      ::WaitForSingleObject(pi.hProcess, 5000);
      ::CloseHandle(pi.hProcess);
      ::CloseHandle(pi.hThread);
    }
  }
  DWORD wait(DWORD ms) const {
    if (::WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
};

// Starts program as Explorer would: its own folder's parent as the current directory, and none
// of the test's Tcl settings.
void start(const fs::path& program, Child& child) {
  ::SetEnvironmentVariableW(L"TCL_LIBRARY", nullptr);
  ::SetEnvironmentVariableW(L"TK_LIBRARY", nullptr);
  std::wstring cmd = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  const std::wstring cwd = program.parent_path().parent_path().wstring();
  ASSERT_TRUE(::CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               cwd.c_str(), &si, &child.pi))
      << ::GetLastError();
}

TEST(StagedProgram, HoldsWhatTheInstallerShips) {
  for (const char* name :
       {"oblenta.exe", "oblenta-token.exe", "tcl86.dll", "tk86.dll", "lib/tcl8.6/init.tcl",
        "lib/tk8.6/tk.tcl", "defaults/sites.json", "defaults/accesos.json"}) {
    EXPECT_TRUE(fs::is_regular_file(kStage / name)) << name;
  }
  EXPECT_FALSE(fs::exists(kStage / "lib/tk8.6/demos"));
}

TEST(StagedProgram, StartsAndKeepsItsWindow) {
  Child child;
  start(kStage / "oblenta.exe", child);
  const HWND main = wait_for_window(child.pi.dwProcessId, L"Oblenta", nullptr, 60s);
  ASSERT_NE(main, nullptr) << "no window; exit code " << child.wait(0);
  // Still up a moment later: not a window that flashes before a failure.
  EXPECT_EQ(child.wait(2000), STILL_ACTIVE);
  RECT r{};
  ASSERT_TRUE(::GetWindowRect(main, &r));
  EXPECT_GE(r.right - r.left, 850);
  EXPECT_GE(r.bottom - r.top, 500);
}

// Before: a setup left behind (after an update, or a cut download) stayed in the temporary folder.
TEST(StagedProgram, ASetupLeftInTheTemporaryFolderGoesAtStart) {
  test_support::TempDir tmp;
  const fs::path temp = tmp / "Temp";
  fs::create_directories(temp);
  test_support::put_file(temp / "OblentaSetup.exe", "MZ half a setup");
  test_support::put_file(temp / "other.txt", "not ours");
  wchar_t old_tmp[MAX_PATH] = {}, old_temp[MAX_PATH] = {};
  ::GetEnvironmentVariableW(L"TMP", old_tmp, MAX_PATH);
  ::GetEnvironmentVariableW(L"TEMP", old_temp, MAX_PATH);
  ::SetEnvironmentVariableW(L"TMP", temp.c_str());
  ::SetEnvironmentVariableW(L"TEMP", temp.c_str());
  Child child;
  start(kStage / "oblenta.exe", child);
  ::SetEnvironmentVariableW(L"TMP", old_tmp);
  ::SetEnvironmentVariableW(L"TEMP", old_temp);
  ASSERT_NE(wait_for_window(child.pi.dwProcessId, L"Oblenta", nullptr, 60s), nullptr)
      << "no window; exit code " << child.wait(0);
  EXPECT_FALSE(fs::exists(temp / "OblentaSetup.exe"));
  EXPECT_TRUE(fs::exists(temp / "other.txt"));
}

// A second start, as from the Start menu while the program is open, opens no second window: it
// brings the first one back (here from the task bar) and ends.
TEST(StagedProgram, ASecondStartShowsTheFirstWindowAndEnds) {
  Child first;
  start(kStage / "oblenta.exe", first);
  const HWND main = wait_for_window(first.pi.dwProcessId, L"Oblenta", nullptr, 60s);
  ASSERT_NE(main, nullptr) << "no window; exit code " << first.wait(0);
  ::ShowWindow(main, SW_MINIMIZE);
  for (int i = 0; i < 50 && !::IsIconic(main); ++i) ::Sleep(100);
  ASSERT_TRUE(::IsIconic(main));

  Child second;
  start(kStage / "oblenta.exe", second);
  EXPECT_EQ(second.wait(30000), 0u);
  EXPECT_EQ(wait_for_window(second.pi.dwProcessId, L"Oblenta", nullptr, 500ms), nullptr);
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i, ::Sleep(100)) shown = !::IsIconic(main);
  EXPECT_TRUE(shown) << "the first window stayed minimised";
  EXPECT_EQ(first.wait(0), STILL_ACTIVE);
}

// Without its script library the program cannot start Tk: the user is told why in a message
// box (a GUI program has no console), and the program ends with status 1 once it is closed.
TEST(StagedProgram, StartFailureShownInAMessageBox) {
  test_support::TempDir tmp;
  const fs::path copy = tmp / "Oblenta";
  fs::create_directories(copy);
  for (const char* name : {"oblenta.exe", "tcl86.dll", "tk86.dll"}) {
    fs::copy_file(kStage / name, copy / name);
  }
  fs::copy(kStage / "defaults", copy / "defaults", fs::copy_options::recursive);
  Child child;
  start(copy / "oblenta.exe", child);
  const HWND box = wait_for_window(child.pi.dwProcessId, L"Oblenta", L"#32770", 60s);
  ASSERT_NE(box, nullptr) << "no message box; exit code " << child.wait(0);
  // A message box's text is its static control 0xFFFF.
  const std::string text = window_text(::GetDlgItem(box, 0xFFFF));
  EXPECT_NE(text.find("No se pudo iniciar la interfaz de Oblenta"), std::string::npos) << text;
  EXPECT_NE(text.find("init.tcl"), std::string::npos) << text;
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(child.wait(20000), 1u);
}

}  // namespace
}  // namespace oblenta::program_test
