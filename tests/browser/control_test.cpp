#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/file.h"
#include "oblenta/browser/browser.h"
#include "tests/base/test_files.h"
#include "tests/fakes/fake_environment.h"
#include "tests/fakes/fake_process.h"
#include "tests/fakes/fake_registry.h"

namespace oblenta::browser {
namespace {

using std::chrono::milliseconds;
using Op = fakes::FakeRegistry::Op;
const std::string kEdgePolicies = "SOFTWARE\\Policies\\Microsoft\\Edge";

TEST(DisableStartupBoost, WritesDwordZeroWithWriteAccess) {
  fakes::FakeRegistry reg;
  reg.put_dword(kEdgePolicies, "StartupBoostEnabled", 1);
  disable_startup_boost(reg);
  EXPECT_EQ(reg.dword_value(kEdgePolicies, "StartupBoostEnabled"), 0u);
  const std::vector<std::string> expected = {"open HKCU " + kEdgePolicies,
                                             "get " + kEdgePolicies + " StartupBoostEnabled",
                                             "close " + kEdgePolicies,
                                             "create " + kEdgePolicies + " write",
                                             "set " + kEdgePolicies + " StartupBoostEnabled",
                                             "flush " + kEdgePolicies,
                                             "close " + kEdgePolicies};
  EXPECT_EQ(reg.log(), expected);
}

// The repair writes the 0 itself and leaves the user no right to Edge's key: a value that is 0
// already is not written again, so no refused write is even tried. Anything else is written.
TEST(DisableStartupBoost, WritesOnlyWhenNotZeroAlready) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> dword;  // nullopt: no value
    bool as_text;                        // a REG_SZ "0" instead
    bool written;
  } cases[] = {
      {"already 0", 0, false, false},
      {"1", 1, false, true},
      {"absent", std::nullopt, false, true},
      {"text \"0\"", std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeRegistry reg;
    if (c.dword) reg.put_dword(kEdgePolicies, "StartupBoostEnabled", *c.dword);
    if (c.as_text) reg.put_string(kEdgePolicies, "StartupBoostEnabled", "0");
    // Writes to Edge's key are refused, as after the repair on Windows.
    reg.fail(Op::create, kEdgePolicies);
    reg.fail(Op::set, kEdgePolicies);
    disable_startup_boost(reg);
    bool tried = false;
    for (const auto& line : reg.log()) tried = tried || line.starts_with("create ");
    EXPECT_EQ(tried, c.written);
    EXPECT_EQ(reg.open_keys(), 0);
  }
}

TEST(DisableStartupBoost, EveryFailureIgnored) {
  for (Op op : {Op::create, Op::set, Op::flush}) {
    SCOPED_TRACE(static_cast<int>(op));
    fakes::FakeRegistry reg;
    reg.fail(op);
    EXPECT_NO_THROW(disable_startup_boost(reg));
    // A key that was opened has to be closed even when set or flush fails after it; when create
    // itself fails there is none to close.
    EXPECT_EQ(reg.open_keys(), 0);
  }
}

// What one kill_all_browser call needs, plus the pauses it asked for.
struct KillRun {
  fakes::FakeEnvironment env;
  fakes::FakeProcessRunner runner;
  std::vector<milliseconds> sleeps;
  KillTimings timings() {
    KillTimings t;
    // The callback keeps a pointer to this KillRun, which therefore has to stay where it is until
    // the call is over. The limit and pause keep their defaults.
    t.sleep = [this](milliseconds d) { sleeps.push_back(d); };
    return t;
  }
};

TEST(KillAllBrowser, TwoTaskkillPassesWithPauses) {
  const struct {
    const char* what;
    std::filesystem::path browser;
    std::string image;
  } cases[] = {
      {"Edge", "/pf86/Microsoft/Edge/Application/msedge.exe", "msedge.exe"},
      {"found on the search path", "/usr/bin/google-chrome", "google-chrome"},
      {"a name with a space", "/opt/My Browser/my browser.exe", "my browser.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KillRun k;
    k.env.tools["taskkill"] = "/sys/taskkill.exe";
    kill_all_browser(k.runner, k.env, c.browser, k.timings());
    const auto calls = k.runner.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
      EXPECT_EQ(call.kind, fakes::FakeProcessRunner::Kind::run);
      EXPECT_EQ(call.program, "/sys/taskkill.exe");
      // The image name is the last part of the browser's path. It is passed as one argument with
      // no quotes added, even when it contains a space: "my browser.exe".
      EXPECT_EQ(call.args, (std::vector<std::string>{"/f", "/im", c.image}));
      EXPECT_EQ(call.time_limit, milliseconds(5000));
    }
    // Two passes give two pauses, so there is one after the last pass too, before the caller goes
    // on.
    EXPECT_EQ(k.sleeps, (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000)}));
  }
}

// Neither a failed start, a bad exit code nor a timeout in the first pass cancels the second.
// Without taskkill nothing runs, yet both pauses still take place.
TEST(KillAllBrowser, FailuresIgnoredAndBothPausesKept) {
  const struct {
    const char* what;
    bool has_taskkill;
    int start_failures;
    int exit_code;
    bool timed_out;
    std::size_t runs;
  } cases[] = {
      {"no taskkill", false, 0, 0, false, 0},
      {"taskkill cannot start", true, 2, 0, false, 2},
      {"first start fails only", true, 1, 0, false, 2},
      {"no such process", true, 0, 128, false, 2},
      {"past the time limit", true, 0, -1, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KillRun k;
    if (c.has_taskkill) k.env.tools["taskkill"] = "/sys/taskkill";
    // Each queued error is used up by one start. With one queued, the first pass fails and the
    // second reaches the handler below; both are counted as calls.
    for (int i = 0; i < c.start_failures; ++i) k.runner.push_run_error(k.runner.not_found());
    k.runner.set_run_handler([&](const auto&) {
      platform::RunResult r;
      r.exit_code = c.exit_code;
      r.timed_out = c.timed_out;
      r.err = "ERROR: process not found";
      return r;
    });
    auto t = k.timings();
    // Values unlike the defaults, to show that the limit and pause are taken from the timings
    // passed in.
    t.limit = milliseconds(200);
    t.pause = milliseconds(7);
    EXPECT_NO_THROW(kill_all_browser(k.runner, k.env, "/x/chrome.exe", t));
    EXPECT_EQ(k.runner.calls().size(), c.runs);
    for (const auto& call : k.runner.calls()) EXPECT_EQ(call.time_limit, milliseconds(200));
    EXPECT_EQ(k.sleeps, (std::vector<milliseconds>{milliseconds(7), milliseconds(7)}));
  }
}

TEST(KillAllBrowser, DefaultTimings) {
  const KillTimings t;
  EXPECT_EQ(t.limit, milliseconds(5000));
  EXPECT_EQ(t.pause, milliseconds(1000));
  // Calling an empty std::function throws, so the default has to hold a real sleep for callers
  // that set none.
  EXPECT_TRUE(static_cast<bool>(t.sleep));
}

TEST(RedirectPagePath, FixedNameInTheTemporaryFolder) {
  fakes::FakeEnvironment env;
  env.temp = "/run/user/1000";
  EXPECT_EQ(redirect_page_path(env), std::filesystem::path("/run/user/1000/oblenta_loading.html"));
}

// The members are built in the order they are declared, and page is derived from dir, so dir has
// to come first.
class OpenFresh : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  std::filesystem::path page = dir / "oblenta_loading.html";
  fakes::FakeProcessRunner runner;
};

// The choice depends on the file name alone, without regard to case. A name with "firefox" in it
// gets Firefox's switch and no Chromium ones, "msedge" or "microsoft-edge" gets --inprivate, and
// other names fall back to --incognito. So /opt/edge/firefox-esr is treated as Firefox despite its
// folder.
TEST_F(OpenFresh, PrivateWindowSwitchesByImageName) {
  const std::vector<std::string> chromium_rest = {"--new-window", "--no-first-run",
                                                  "--no-default-browser-check",
                                                  "--disable-features=msStartupBoost"};
  const struct {
    const char* what;
    std::filesystem::path browser;
    std::string private_switch;  // empty: Firefox
  } cases[] = {
      {"Edge", "/pf86/Microsoft/Edge/Application/msedge.exe", "--inprivate"},
      {"Chrome", "/pf/Google/Chrome/Application/chrome.exe", "--incognito"},
      {"Firefox", "/pf/Mozilla Firefox/firefox.exe", ""},
      {"Firefox in capitals", "/opt/FireFox.EXE", ""},
      {"Edge on the search path", "/usr/bin/microsoft-edge", "--inprivate"},
      {"Edge in capitals", "/opt/MSEDGE.EXE", "--inprivate"},
      {"any other name", "/usr/bin/chromium", "--incognito"},
      {"only the file name counts", "/opt/edge/firefox-esr", ""},
      {"the folder is not read", "/opt/firefox/chrome", "--incognito"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A runner for each row, so that the call count starts at zero.
    fakes::FakeProcessRunner r;
    open_fresh(r, page, c.browser, "https://a.es/");
    std::vector<std::string> expected;
    if (c.private_switch.empty()) {
      expected = {"-private-window", page.string()};
    } else {
      expected = {c.private_switch};
      expected.insert(expected.end(), chromium_rest.begin(), chromium_rest.end());
      // The page goes last, after the switches. The web address itself is not on the command line;
      // it reaches the browser only through the page.
      expected.push_back(page.string());
    }
    const auto calls = r.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, fakes::FakeProcessRunner::Kind::start);
    EXPECT_EQ(calls[0].program, c.browser);
    EXPECT_EQ(calls[0].args, expected);
  }
}

TEST_F(OpenFresh, PageWrittenBeforeTheBrowserStarts) {
  // The start fails after the page has been written, so finding the page on disk proves the order
  // of the two steps.
  runner.push_start_error(runner.not_found("msedge.exe"));
  EXPECT_THROW(open_fresh(runner, page, "/x/msedge.exe", "https://a.es/"), std::system_error);
  EXPECT_EQ(base::read_file(page), redirect_page_html("https://a.es/"));
}

TEST_F(OpenFresh, PageWriteFailureStartsNothing) {
  // The parent folder is missing, so the write throws before a start is attempted; otherwise the
  // browser would open on a page that is not there.
  EXPECT_THROW(open_fresh(runner, dir / "missing" / "page.html", "/x/msedge.exe", "https://a.es/"),
               std::system_error);
  EXPECT_TRUE(runner.calls().empty());
}

TEST_F(OpenFresh, SecondUseOverwritesTheSamePage) {
  open_fresh(runner, page, "/x/chrome.exe", "https://primera.es/");
  open_fresh(runner, page, "/x/chrome.exe", "https://b.es/");
  EXPECT_EQ(base::read_file(page), redirect_page_html("https://b.es/"));
  // A default-built iterator marks the end, so this counts the folder's entries: one page, and no
  // temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace oblenta::browser
