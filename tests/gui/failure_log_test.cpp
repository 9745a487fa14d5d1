// Failures that the window does not keep on screen leave a line in oblenta.log: the unread
// check (once while it keeps failing the same way), the update check, a list reload, a worker's
// escaped failure, and the failures the window does show.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/file.h"
#include "oblenta/lists.h"
#include "oblenta/ui/worker.h"
#include "tests/gui/main_window_fixture.h"

namespace oblenta::gui_test {
namespace {

class FailureLogTest : public MainWindowTest {
 protected:
  std::string log() {
    const auto file = g.ctx.log->path();
    return std::filesystem::exists(file) ? base::read_file(file) : std::string();
  }
  size_t lines_with(const std::string& what) {
    const std::string text = log();
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(FailureLogTest, SilentFailuresAreLogged) {
  // No service to reach: the unread check and the update check fail.
  open();
  ASSERT_TRUE(wait_until([&] {
    g.join_workers();
    return lines_with(" Tickets sin leer: ") == 1;
  }));
  app->_run_unread_check();
  app->_run_unread_check();
  finish_loads();
  EXPECT_EQ(lines_with(" Tickets sin leer: "), 1u) << log();

  app->_check_for_updates();
  finish_loads();
  EXPECT_EQ(lines_with(" Actualizaciones: "), 1u) << log();

  // A list file that cannot even be read.
  std::filesystem::remove(g.ctx.cfg.ACCESSES_FILE);
  std::filesystem::create_directories(g.ctx.cfg.ACCESSES_FILE / "x");
  app->_on_data_updated("accesos");
  EXPECT_EQ(lines_with(" Recarga de la lista accesos: "), 1u) << log();

  ui::start_worker(g.ctx, [] { throw std::runtime_error("se escap\u00F3"); });
  finish_loads();
  EXPECT_EQ(lines_with(" Tarea en segundo plano: se escap\u00F3"), 1u) << log();
}

TEST_F(FailureLogTest, FailuresShownAreLoggedWithTheirText) {
  lists::save_sites(g.ctx.cfg, Json::parse(R"(["https://[*.]uno.es"])"));
  g.set_certs(sample_certs());
  open();
  g.processes.push_start_error(fakes::FakeProcessRunner::not_found("msedge.exe"));
  select_row("AAAA1111");
  set(app->widgets().url_var, "https://sede.uno.es");
  call({app->widgets().activate_btn, "invoke"});
  finish_action();
  const std::string shown = text(app->widgets().status_label);
  ASSERT_EQ(shown.rfind("Error: ", 0), 0u);
  EXPECT_EQ(lines_with(" Acci\u00F3n: " + shown), 1u) << log();

  g.set_load_error("PowerShell no respondi\u00F3.");
  press_key(app->path(), "<F5>");
  finish_loads();
  EXPECT_EQ(lines_with(" Carga de certificados: PowerShell no respondi\u00F3."), 1u) << log();
}

}  // namespace
}  // namespace oblenta::gui_test
