// Input that arrives while an action or a query is out: clicks on "Activar y abrir" during its
// stop passes are dropped rather than run as more full cycles, and F5
// pressed again and again while the store query runs starts no second PowerShell, while the
// newest request still decides what the list shows.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "oblenta/lists.h"
#include "tests/gui/main_window_fixture.h"

namespace oblenta::gui_test {
namespace {

using Kind = fakes::FakeProcessRunner::Kind;

class BlockedWindow : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    lists::save_sites(g.ctx.cfg, Json::parse(R"(["https://[*.]uno.es"])"));
    g.set_certs(sample_certs());
  }

  // Clicks and key presses, queued like real input and handled by the event loop.
  void queue_input(std::vector<std::vector<std::string>> events) {
    for (auto event : events) {
      event.insert(event.begin(), "event");
      event.insert(event.begin() + 1, "generate");
      event.insert(event.end(), {"-when", "tail"});
      interp().call(event);
    }
  }

  std::size_t stop_passes() { return g.processes.calls_of(Kind::run).size(); }
  std::size_t browser_starts() { return g.processes.calls_of(Kind::start).size(); }
  bool disabled(const std::string& button) { return call({button, "instate", "disabled"}) == "1"; }
};

TEST_F(BlockedWindow, ClicksDuringTheStopAreDroppedNotReplayed) {
  open();
  select_row("AAAA1111");
  set(app->widgets().url_var, "https://sede.uno.es");
  StopGate gate;
  gate.hold(g);
  call({app->widgets().activate_btn, "invoke"});
  ASSERT_TRUE(gate.wait_for_pauses(1));
  EXPECT_TRUE(disabled(app->widgets().activate_btn));
  EXPECT_TRUE(disabled(app->widgets().deactivate_btn));
  // Four clicks on "Activar y abrir" and one on "Desactivar", all while the first cycle is
  // stopping the browser, and a direct call of each action as a key binding would make.
  std::vector<std::vector<std::string>> input;
  for (int i = 0; i < 4; ++i) {
    input.push_back({app->widgets().activate_btn, "<ButtonPress-1>"});
    input.push_back({app->widgets().activate_btn, "<ButtonRelease-1>"});
  }
  input.push_back({app->widgets().deactivate_btn, "<ButtonPress-1>"});
  input.push_back({app->widgets().deactivate_btn, "<ButtonRelease-1>"});
  queue_input(input);
  pump();
  app->_activate_and_open();
  app->_deactivate();
  gate.release();
  finish_action();
  // One cycle: two stop passes, one browser start; the rules stay the first cycle's.
  EXPECT_EQ(stop_passes(), 2u);
  EXPECT_EQ(browser_starts(), 1u);
  EXPECT_EQ(text(app->widgets().active_label), "Activo: GARCIA LOPEZ ANA - 00000000T");
  EXPECT_EQ(style(app->widgets().status_label), "StatusOk.TLabel");
  // Back once the result is in.
  EXPECT_FALSE(disabled(app->widgets().activate_btn));
  EXPECT_FALSE(disabled(app->widgets().deactivate_btn));
  // And a click after that works as ever.
  call({app->widgets().activate_btn, "invoke"});
  finish_action();
  EXPECT_EQ(stop_passes(), 4u);
  EXPECT_EQ(browser_starts(), 2u);
}

TEST_F(BlockedWindow, AFailedCycleGivesTheButtonsBackToo) {
  open();
  select_row("AAAA1111");
  set(app->widgets().url_var, "https://sede.uno.es");
  g.processes.push_start_error(fakes::FakeProcessRunner::not_found("msedge.exe"));
  call({app->widgets().activate_btn, "invoke"});
  queue_input({{app->widgets().activate_btn, "<ButtonPress-1>"},
               {app->widgets().activate_btn, "<ButtonRelease-1>"}});
  finish_action();
  EXPECT_EQ(style(app->widgets().status_label), "StatusErr.TLabel");
  EXPECT_EQ(stop_passes(), 2u);
  EXPECT_FALSE(disabled(app->widgets().activate_btn));
  EXPECT_FALSE(disabled(app->widgets().deactivate_btn));
}

TEST_F(BlockedWindow, SixtyPressesOfF5StartOneQueryAtATime) {
  std::promise<void> release;
  auto go = release.get_future().share();
  auto started = std::make_shared<std::atomic<int>>(0);
  auto running = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  g.set_loader([=] {
    const int n = ++*started;
    const int now = ++*running;
    for (int seen = most->load(); now > seen && !most->compare_exchange_weak(seen, now);) {
    }
    if (n == 1) go.wait();
    --*running;
    return std::vector<Json>{make_cert("C" + std::to_string(n), "CN=UNO, C=ES", "2099-01-01")};
  });
  open(false);
  ASSERT_TRUE(wait_until([&] { return started->load() == 1; }));
  for (int i = 0; i < 60; ++i) {
    press_key(app->widgets().search_entry, "<F5>");
    pump();
  }
  EXPECT_EQ(started->load(), 1);
  release.set_value();
  finish_loads();  // the first query's result starts the one asked for meanwhile
  finish_loads();
  // The first query and one for all sixty requests; the latter's result is shown.
  EXPECT_EQ(started->load(), 2);
  EXPECT_EQ(most->load(), 1);
  EXPECT_EQ(rows(), std::vector<std::string>{"C2"});
}

}  // namespace
}  // namespace oblenta::gui_test
