#pragma once
// A main window per test over the fakes of gui_test_util.h, with sample certificates and
// readers for what the window shows.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oblenta/ui/oblenta_app.h"
#include "tests/gui/gui_test_util.h"

namespace oblenta::gui_test {

// An end of validity `days` from now, in UTC.
inline std::string days_from_now(int days) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() +
                                                             std::chrono::hours(24 * days));
  std::tm tm{};
#ifdef _WIN32
  ::gmtime_s(&tm, &t);
#else
  ::gmtime_r(&t, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Four certificates: personal valid, representation valid, personal expired, about to expire.
inline std::vector<Json> sample_certs() {
  return {
      make_cert("AAAA1111",
                "CN=GARCIA LOPEZ ANA - 00000000T, SERIALNUMBER=IDCES-00000000T, G=ANA, SN=GARCIA "
                "LOPEZ, C=ES",
                "2099-05-14T10:00:00.0000000+02:00", "CN=AC FNMT Usuarios, O=FNMT-RCM, C=ES",
                "5F3E0001"),
      make_cert("BBBB2222",
                "CN=11111111H PEDRO RUIZ (R: B12345678), O=SOCIEDAD LIMITADA EJEMPLO SL, C=ES",
                "2099-01-31T00:00:00Z", "CN=AC Representacion, O=FNMT-RCM, C=ES", "6A7B0002",
                "Pedro empresa"),
      make_cert("CCCC3333", "CN=SANZ MARTA - 22222222J, C=ES", "2001-02-03T04:05:06Z",
                "CN=ACCV Ciudadanos, O=ACCV, C=ES", "7C8D0003"),
      make_cert("DDDD4444", "CN=LIMITADA SOCIEDAD, C=ES", days_from_now(10),
                "OU=SIN NOMBRE, O=ENTIDAD EMISORA, C=ES", "8E9F0004"),
  };
}

// Holds a worker inside the browser's stop passes until the test lets it go, so the test can see
// and use the window meanwhile. Install with hold(g): the pauses of the stop passes then wait here.
class StopGate {
 public:
  void hold(GuiContext& g) {
    g.ctx.kill_timings.sleep = [this](std::chrono::milliseconds d) { enter(d); };
  }
  void enter(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    pauses_.push_back(d);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Pumps the GUI thread until n pauses have begun.
  bool wait_for_pauses(std::size_t n, std::chrono::milliseconds timeout = 10000ms) {
    return wait_until(
        [&] {
          std::lock_guard lock(mutex_);
          return pauses_.size() >= n;
        },
        timeout);
  }
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> pauses_;
  bool open_ = false;
};

// Lets the activation or "Desactivar" that window started run to its end (a repair asked for
// meanwhile starts another), and applies what it posted.
inline void finish_action(GuiContext& g, ui::OblentaApp& window) {
  for (int round = 0; round < 1000; ++round) {
    g.join_workers();
    pump();
    if (!window.action_running()) return;
    std::this_thread::sleep_for(1ms);
  }
  ADD_FAILURE() << "the action did not end";
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { errors_before_ = interp().background_errors().size(); }

  void TearDown() override {
    if (app) screenshot_on_failure(app->path());
    app.reset();
    g.join_workers();
    pump();
    EXPECT_EQ(background_errors_since(errors_before_), std::vector<std::string>{});
  }

  // A window on a fresh toplevel; by default the first load has been applied.
  ui::OblentaApp& open(bool wait_for_load = true) {
    static int counter = 0;
    app = ui::OblentaApp::create(g.ctx, ".w" + std::to_string(++counter));
    if (wait_for_load) finish_loads();
    return *app;
  }

  void finish_action() { gui_test::finish_action(g, *app); }

  // Lets every running load finish and applies its result.
  void finish_loads() {
    g.join_workers();
    pump();
  }

  std::string call(std::initializer_list<std::string_view> words) { return interp().call(words); }
  std::string var(const std::string& name) { return interp().get_var(name); }
  void set(const std::string& name, const std::string& value) { interp().set_var(name, value); }
  std::string text(const std::string& widget) { return call({widget, "cget", "-text"}); }
  std::string style(const std::string& widget) { return call({widget, "cget", "-style"}); }
  bool packed(const std::string& widget) { return call({"winfo", "manager", widget}) == "pack"; }

  std::vector<std::string> rows() {
    return interp().call_list({app->widgets().cert_tree, "children", ""});
  }
  std::vector<std::string> cells(const std::string& row) {
    return interp().call_list({app->widgets().cert_tree, "item", row, "-values"});
  }
  void select_row(const std::string& row) {
    call({app->widgets().cert_tree, "selection", "set", row});
  }
  std::string counter() { return text(app->widgets().counter_label); }

  // Types a search and lets the debounce timer run.
  void search(const std::string& text) {
    set(app->widgets().search_var, text);
    ASSERT_TRUE(wait_until([&] { return !app->search_timer(); }));
  }

  GuiContext g;
  std::shared_ptr<ui::OblentaApp> app;

 private:
  size_t errors_before_ = 0;
};

}  // namespace oblenta::gui_test
