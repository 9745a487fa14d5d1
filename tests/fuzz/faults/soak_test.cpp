// A bounded soak of the main window: hundreds of cycles of F5 over a store that keeps changing
// (and now and then fails), activations and "Desactivar" on their workers, the warning, access
// and support dialogs opened and closed, list updates from the service, and a second window
// opened and closed beside the first, all while earlier workers are still out. Run under
// ASan+UBSan, TSan and Wine; any touch of freed memory, data race, background error, or window
// that vanishes ends it. OBLENTA_SOAK_CYCLES and OBLENTA_SOAK_SECONDS bound it (defaults: 2000
// cycles, 120 s, whichever comes first).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/file.h"
#include "oblenta/activation/activation.h"
#include "oblenta/lists.h"
#include "oblenta/ui/support_dialog.h"
#include "tests/gui/main_window_fixture.h"

namespace oblenta::gui_test {
namespace {

using Clock = std::chrono::steady_clock;

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtol(text, nullptr, 10);
}

// The store on the n-th query: a changing number of certificates, some of them renewed (same
// names, new thumbprint), one expired (the warning), and every seventh query failing.
std::vector<Json> store_at(int n) {
  std::vector<Json> certs;
  const int count = 2 + n % 9;
  for (int i = 0; i < count; ++i) {
    const std::string id = "T" + std::to_string(i) + "_" + std::to_string((n / 3 + i) % 5);
    certs.push_back(make_cert(
        id, "CN=TITULAR " + std::to_string(i) + " - 1000000" + std::to_string(i) + "A, C=ES",
        i == 1 ? "2001-01-01T00:00:00Z" : "2099-01-01T00:00:00Z"));
  }
  return certs;
}

class SoakTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    lists::save_sites(g.ctx.cfg, Json::parse(R"(["https://[*.]uno.es"])"));
    g.ctx.kill_timings.sleep = [](std::chrono::milliseconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    g.ctx.unread_extra_check_ms = 1;
    auto queries = std::make_shared<std::atomic<int>>(0);
    g.set_loader([queries]() -> std::vector<Json> {
      const int n = ++*queries;
      if (n % 7 == 0) throw std::runtime_error("PowerShell no respondi\u00F3.");
      return store_at(n);
    });
    g.ctx.show_message = [](const std::string&, const std::string&, const std::string&) {};
  }

  void close_dialogs() {
    for (const std::string& w : interp().call_list({"winfo", "children", app->path()})) {
      if (interp().call({"winfo", "class", w}) == "Toplevel") press_key(w, "<Escape>");
    }
    pump();
  }
};

TEST_F(SoakTest, HundredsOfCyclesLeaveTheWindowStandingAndTheRulesWhole) {
  const long cycles = env_number("OBLENTA_SOAK_CYCLES", 2000);
  const auto budget = std::chrono::seconds(env_number("OBLENTA_SOAK_SECONDS", 120));
  const auto started = Clock::now();
  std::mt19937 random(20270103);
  open();
  long done = 0, activations = 0, deactivations = 0, dialogs = 0, second_windows = 0;
  for (; done < cycles && Clock::now() - started < budget; ++done) {
    SCOPED_TRACE("cycle " + std::to_string(done));
    ASSERT_TRUE(interp().exists(app->path()));
    press_key(app->path(), "<F5>");
    pump();
    switch (random() % 8) {
      case 0:
      case 1: {  // "Activar y abrir" on a row, maybe while the reload is still out
        const auto rows = interp().call_list({app->widgets().cert_tree, "children", ""});
        if (rows.empty()) break;
        select_row(rows[random() % rows.size()]);
        set(app->widgets().browser_var, random() % 2 ? "Edge" : "Chrome");
        set(app->widgets().url_var, "sede" + std::to_string(random() % 4) + ".ejemplo.es");
        call({app->widgets().activate_btn, "invoke"});
        pump();
        if (!app->warning_dialog().empty() && interp().exists(app->warning_dialog())) {
          const char* button = random() % 2 ? ".buttons.continue_btn" : ".buttons.cancel_btn";
          call({app->warning_dialog() + button, "invoke"});
        }
        ++activations;
        break;
      }
      case 2:
        call({app->widgets().deactivate_btn, "invoke"});
        ++deactivations;
        break;
      case 3:  // the access list dialog, or the support dialog with no service to reach
        if (random() % 2) {
          app->_manage_accesses();
        } else {
          app->_open_support();
        }
        pump();
        close_dialogs();
        ++dialogs;
        break;
      case 4: {  // a list update from the service
        Json accesses = Json::array();
        for (int i = 0; i <= static_cast<int>(random() % 4); ++i) {
          accesses.push_back({{"name", "Acceso " + std::to_string(i)},
                              {"url", "https://a" + std::to_string(i) + ".es"}});
        }
        lists::save_accesses(g.ctx.cfg, accesses);
        app->_on_data_updated("accesos");
        break;
      }
      case 5: {  // a second window, closed while its first load may still be out
        auto second = ui::OblentaApp::create(g.ctx, ".second");
        pump();
        second.reset();
        ++second_windows;
        break;
      }
      default:
        break;
    }
    // Now and then everything that is out comes in.
    if (random() % 4 == 0) finish_action();
    pump();
  }
  finish_action();
  finish_loads();
  close_dialogs();
  finish_action();

  std::printf(
      "soak: %ld cycles in %lld s: %ld activations, %ld deactivations, %ld dialogs, %ld "
      "second windows\n",
      done,
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()),
      activations, deactivations, dialogs, second_windows);
  EXPECT_GE(done, std::min(cycles, 50L));
  ASSERT_TRUE(interp().exists(app->path()));
  EXPECT_FALSE(app->action_running());
  EXPECT_EQ(call({app->widgets().activate_btn, "instate", "disabled"}), "0");
  EXPECT_EQ(call({app->widgets().deactivate_btn, "instate", "disabled"}), "0");
  // The registry holds what policies.json says, whatever order the actions ran in.
  const auto state = activation::read_rules_state(g.registry, g.ctx.cfg);
  EXPECT_TRUE(state.out_of_sync.empty());
  EXPECT_TRUE(app->tcl().exists(app->widgets().cert_tree));
}

}  // namespace
}  // namespace oblenta::gui_test
