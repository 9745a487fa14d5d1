/*
 * Checks where detect_browsers looks and which place wins, using a fake environment whose
 * variables, files, directories and search path are plain maps and sets. For each browser the
 * fixed candidates under the Windows folders are tried first and the search path after them. The
 * result lists the browsers that were found in the order Edge, Chrome, Firefox, and leaves out the
 * rest.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "oblenta/browser/browser.h"
#include "tests/fakes/fake_environment.h"

namespace oblenta::browser {
namespace {

// The Windows folders as the test's environment names them; candidates are built with the
// native separator.
// Absolute on the platform at hand: only absolute candidates are taken.
#ifdef _WIN32
const std::string kPF = "C:/pf";
const std::string kPF86 = "C:/pf86";
const std::string kLocal = "C:/home/u/local";
#else
const std::string kPF = "/pf";
const std::string kPF86 = "/pf86";
const std::string kLocal = "/home/u/local";
#endif

// rest has to be relative: joining an absolute path would discard root.
std::filesystem::path under(const std::string& root, const std::string& rest) {
  return std::filesystem::path(root) / std::filesystem::path(rest);
}
// These are built at start-up in the order written and read the roots above, so they have to stay
// below them; placed earlier they would read strings not yet constructed.
const auto kEdge86 = under(kPF86, "Microsoft/Edge/Application/msedge.exe");
const auto kEdge = under(kPF, "Microsoft/Edge/Application/msedge.exe");
const auto kChrome = under(kPF, "Google/Chrome/Application/chrome.exe");
const auto kChrome86 = under(kPF86, "Google/Chrome/Application/chrome.exe");
const auto kChromeUser = under(kLocal, "Google/Chrome/Application/chrome.exe");
const auto kFirefox = under(kPF, "Mozilla Firefox/firefox.exe");
const auto kFirefox86 = under(kPF86, "Mozilla Firefox/firefox.exe");

// Defines the three variables that the candidates refer to, with no files and an empty search
// path, so nothing is found until a test adds something.
fakes::FakeEnvironment windows_env() {
  fakes::FakeEnvironment env;
  env.vars = {{"ProgramFiles", kPF}, {"ProgramFiles(x86)", kPF86}, {"LocalAppData", kLocal}};
  return env;
}

// Each row describes one machine. Where several candidates exist the order decides: Edge looks
// under the x86 folder first, Chrome and Firefox under ProgramFiles first. A row with a single
// browser also shows that the others are left out, not listed with an empty path.
TEST(DetectBrowsers, Table) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;  // empty: the Windows folders
    std::vector<std::filesystem::path> files;
    // Paths that exist but are directories; they must be passed over in favour of the next
    // candidate.
    std::vector<std::filesystem::path> dirs;
    // What a search by bare name returns, keyed by that name.
    std::map<std::string, std::filesystem::path> path;
    Browsers expected;
  };
  const Case cases[] = {
      {"nothing installed", {}, {}, {}, {}, {}},
      {"all three, first candidates",
       {},
       {kFirefox, kChrome, kEdge86},
       {},
       {},
       {{"Edge", kEdge86}, {"Chrome", kChrome}, {"Firefox", kFirefox}}},
      {"Edge prefers x86, Chrome and Firefox prefer ProgramFiles",
       {},
       {kEdge, kEdge86, kChrome86, kChrome, kFirefox86, kFirefox},
       {},
       {},
       {{"Edge", kEdge86}, {"Chrome", kChrome}, {"Firefox", kFirefox}}},
      {"second candidates",
       {},
       {kEdge, kChrome86, kFirefox86},
       {},
       {},
       {{"Edge", kEdge}, {"Chrome", kChrome86}, {"Firefox", kFirefox86}}},
      {"a directory is not taken",
       {},
       {kEdge},
       {kEdge86, kChrome, kChrome86, kChromeUser, kFirefox},
       {},
       {{"Edge", kEdge}}},
      {"x86 folder not defined",
       {{"ProgramFiles", kPF}},
       {kEdge, kEdge86},
       {},
       {},
       {{"Edge", kEdge}}},
      {"Chrome for the current user only", {}, {kChromeUser}, {}, {}, {{"Chrome", kChromeUser}}},
      {"search path only",
       {},
       {},
       {},
       {{"msedge", "/opt/e/msedge"}, {"chrome", "/opt/c/chrome"}, {"firefox", "/opt/f/firefox"}},
       {{"Edge", "/opt/e/msedge"}, {"Chrome", "/opt/c/chrome"}, {"Firefox", "/opt/f/firefox"}}},
      {"a candidate wins over the search path",
       {},
       {kChrome},
       {},
       {{"chrome", "/opt/c/chrome"}},
       {{"Chrome", kChrome}}},
      {"no variables at all: search path only",
       {{"unrelated", "1"}},
       {kEdge86, kChrome, kFirefox},
       {},
       {{"firefox", "/usr/bin/firefox"}},
       {{"Firefox", "/usr/bin/firefox"}}},
#ifndef _WIN32
      {"Linux browser names after the Windows ones",
       {},
       {},
       {},
       {{"microsoft-edge", "/usr/bin/microsoft-edge"},
        {"google-chrome", "/usr/bin/google-chrome"},
        {"chromium", "/usr/bin/chromium"}},
       {{"Edge", "/usr/bin/microsoft-edge"}, {"Chrome", "/usr/bin/google-chrome"}}},
      {"chrome before chromium",
       {},
       {},
       {},
       {{"chromium", "/usr/bin/chromium"}, {"chrome", "/usr/bin/chrome"}},
       {{"Chrome", "/usr/bin/chrome"}}},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto env = windows_env();
    // An empty map stands for the usual folders, so a row that wants none of them defined has to
    // supply an unrelated variable instead. With only ProgramFiles set, the Edge file under the
    // x86 folder exists but cannot be reached.
    if (!c.vars.empty()) env.vars = c.vars;
    env.files.insert(c.files.begin(), c.files.end());
    env.dirs.insert(c.dirs.begin(), c.dirs.end());
    env.path = c.path;
    // Compares the whole list, so a wrong order or an extra browser fails as well as a wrong path.
    EXPECT_EQ(detect_browsers(env), c.expected);
  }
}

// An undefined reference stays in the candidate, which then names a relative path: that must
// not be found in the current directory.
TEST(DetectBrowsers, UndefinedReferenceNeverResolvesRelative) {
  fakes::FakeEnvironment env;
  // Both separators are planted because the candidate's spelling depends on the platform. The fake
  // would report either file as present, so an empty result means that the relative path itself
  // was refused.
  env.files.insert("%ProgramFiles(x86)%/Microsoft/Edge/Application/msedge.exe");
  env.files.insert("%ProgramFiles(x86)%\\Microsoft\\Edge\\Application\\msedge.exe");
  EXPECT_TRUE(detect_browsers(env).empty());
}

}  // namespace
}  // namespace oblenta::browser
