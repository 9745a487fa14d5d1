// Closing windows in every state while workers are still out: the main window with an unread
// check, the update check or its merge pending, with the support dialog and a conversation open,
// with the installer's launch timer set, with the search timer set; a conversation alone while
// its reply is out. Under ASan this proves that nothing touches freed memory; afterwards no late
// completion changes anything or starts anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/file.h"
#include "oblenta/ui/oblenta_app.h"
#include "oblenta/ui/support_dialog.h"
#include "oblenta/ui/ticket_detail_dialog.h"
#include "tests/fakes/fake_signature.h"
#include "tests/gui/main_window_fixture.h"
#include "tests/gui_support/support_test_util.h"

namespace oblenta::ui {
namespace {

using gui_test::interp;
using gui_test::wait_until;
using support_test::reply_json;

class CloseWindows : public gui_test::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    g.ctx.unread_extra_check_ms = 1;
    g.ctx.installer_launch_ms = 1;
  }
  void TearDown() override {
    gate.release();
    MainWindowTest::TearDown();
  }

  // A GET at path held at the gate (counted when it arrives), then answered with body.
  void held(const std::string& path, const Json& body) {
    service.server.Get(path, [this, body](const httplib::Request&, httplib::Response& res) {
      ++arrived;
      gate.wait();
      reply_json(res, 200, body);
    });
  }
  void answered(const std::string& path, const Json& body) {
    service.server.Get(path, [body](const httplib::Request&, httplib::Response& res) {
      reply_json(res, 200, body);
    });
  }
  // The window's construction starts its certificate load and its first unread check; neither
  // is waited for, so they are out as well when the window closes.
  void start_and_open() {
    service.start(g.ctx);
    open(false);
  }
  bool requests_arrived(int n) {
    return wait_until([&] { return arrived.load() >= n; });
  }

  // Closes the main window (and with it every dialog over it), lets the held answers go and
  // every worker finish; what they post afterwards must find nothing to change.
  void close_main_and_settle() {
    std::weak_ptr<OblentaApp> weak = app;
    const std::string path = app->path();
    app.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(interp().exists(path));
    started_at_close = settler.started();
    gate.release();
    settler.settle();
  }

  support_test::Settler settler{g};
  test_support::Gate gate;
  std::atomic<int> arrived{0};
  int started_at_close = 0;
  support_test::TestService service{g.dir.path() / "pki"};
};

// One background check out, its answer held: the unread check, then the update check.
struct PendingCheck {
  const char* path;
  Json answer;
  void (OblentaApp::*start)();
};

class CloseWithACheckOut : public CloseWindows,
                           public ::testing::WithParamInterface<PendingCheck> {};

TEST_P(CloseWithACheckOut, MainWindowClosesAndTheLateAnswerChangesNothing) {
  held(GetParam().path, GetParam().answer);
  start_and_open();
  ((*app).*GetParam().start)();
  ASSERT_TRUE(requests_arrived(1));
  close_main_and_settle();
  EXPECT_EQ(settler.started(), started_at_close);
}

INSTANTIATE_TEST_SUITE_P(Checks, CloseWithACheckOut,
                         ::testing::Values(PendingCheck{"/api/v1/tickets/unread",
                                                        {{"unread", 3}},
                                                        &OblentaApp::_run_unread_check},
                                           PendingCheck{"/api/v1/updates/check",
                                                        {{"app_version", "9.9.9"},
                                                         {"download_url", "https://x/y"}},
                                                        &OblentaApp::_check_for_updates}));

TEST_F(CloseWindows, MainWindowWithTheAccessDialogOpenAndTheMergeOut) {
  answered("/api/v1/updates/check",
           {{"sites_hash", "s2"}, {"accesos_hash", "a2"}, {"app_version", "9.9.9"}});
  held("/api/v1/updates/sites", Json::array({"https://[*.]nuevo.es"}));
  answered("/api/v1/updates/accesos",
           Json::array({Json{{"name", "Nuevo"}, {"url", "https://nuevo.es"}}}));
  start_and_open();
  app->_manage_accesses();
  app->_check_for_updates();
  ASSERT_TRUE(requests_arrived(1));
  close_main_and_settle();
  // The merge itself finished: nothing the service added is lost, though no window reloads it.
  const Json sites = Json::parse(base::read_file(g.ctx.cfg.SITES_FILE));
  EXPECT_EQ(sites.back(), "https://[*.]nuevo.es");
  const Json accesses = Json::parse(base::read_file(g.ctx.cfg.ACCESSES_FILE));
  EXPECT_EQ(accesses.back()["name"], "Nuevo");
}

TEST_F(CloseWindows, MainWindowWithTheSupportDialogAndAConversationLoading) {
  held("/api/v1/tickets", Json::array({Json{{"id", 1}, {"subject", "Uno"}}}));
  held("/api/v1/tickets/1", {{"subject", "Uno"},
                             {"status", "abierto"},
                             {"priority", "baja"},
                             {"description", "d"},
                             {"messages", Json::array()}});
  held("/api/v1/tickets/unread", {{"unread", 1}});
  start_and_open();
  app->_open_support();  // its list load, and one extra unread check a moment later
  auto support = SupportDialog::open(g.ctx, app->path());
  auto detail = TicketDetailDialog::open(g.ctx, support->path(), "1", support);
  ASSERT_TRUE(requests_arrived(3));
  std::weak_ptr<SupportDialog> weak_support = support;
  std::weak_ptr<TicketDetailDialog> weak_detail = detail;
  support.reset();
  detail.reset();
  close_main_and_settle();
  EXPECT_TRUE(weak_support.expired());
  EXPECT_TRUE(weak_detail.expired());
  EXPECT_EQ(settler.started(), started_at_close);  // no reload from a late completion
}

TEST_F(CloseWindows, ConversationAloneWhileItsReplyIsOut) {
  answered("/api/v1/tickets", Json::array({Json{{"id", 1}, {"subject", "Uno"}}}));
  answered("/api/v1/tickets/1", {{"subject", "Uno"},
                                 {"status", "abierto"},
                                 {"priority", "baja"},
                                 {"description", "d"},
                                 {"messages", Json::array()}});
  service.server.Post("/api/v1/tickets/1/messages",
                      [this](const httplib::Request&, httplib::Response& res) {
                        ++arrived;
                        gate.wait();
                        reply_json(res, 201, Json::object());
                      });
  start_and_open();
  auto support = SupportDialog::open(g.ctx, app->path());
  auto detail = TicketDetailDialog::open(g.ctx, support->path(), "1", support);
  settler.settle();
  interp().call({detail->reply_text, "insert", "1.0", "Hola"});
  interp().call({detail->send_btn, "invoke"});
  ASSERT_TRUE(requests_arrived(1));
  const std::string detail_path = detail->path();
  detail.reset();
  interp().call({"destroy", detail_path});  // the close button
  const int list_loads = service.count("GET", "/api/v1/tickets");
  gate.release();
  settler.settle();
  // The reply went out, but its completion found the conversation closed: no reload anywhere.
  EXPECT_EQ(service.count("POST", "/api/v1/tickets/1/messages"), 1);
  EXPECT_EQ(service.count("GET", "/api/v1/tickets"), list_loads);
  EXPECT_TRUE(support->is_open());
  interp().call({"destroy", support->path()});
}

TEST_F(CloseWindows, MainWindowWithTheInstallerLaunchTimerSet) {
  fakes::FakeSignatureChecker checker;
  g.ctx.signatures = &checker;
  start_and_open();
  const auto timers_before = interp().call_list({"after", "info"});
  app->_on_download_complete(std::make_shared<fakes::FakeVerifiedFile>(g.ctx.installer_file));
  std::string launch_timer;
  for (const auto& id : interp().call_list({"after", "info"})) {
    if (std::find(timers_before.begin(), timers_before.end(), id) == timers_before.end()) {
      launch_timer = id;
    }
  }
  ASSERT_FALSE(launch_timer.empty());
  close_main_and_settle();
  // The timer runs after the window has gone: nothing is started and the program goes on.
  ASSERT_TRUE(wait_until([&] {
    const auto timers = interp().call_list({"after", "info"});
    return std::find(timers.begin(), timers.end(), launch_timer) == timers.end();
  }));
  EXPECT_TRUE(g.processes.calls_of(fakes::FakeProcessRunner::Kind::start_detached).empty());
  EXPECT_FALSE(g.exit_status.has_value());
}

TEST_F(CloseWindows, MainWindowWithTheSearchTimerSet) {
  start_and_open();
  set(app->widgets().search_var, "ana");
  ASSERT_TRUE(app->search_timer().has_value());
  close_main_and_settle();
  gui_test::pump();
}

}  // namespace
}  // namespace oblenta::ui
