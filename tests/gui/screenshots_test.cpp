// Pictures of the main window and the access dialog for a look by eye; they go to the build
// folder's screenshots/ and are never compared automatically.
#include <gtest/gtest.h>

#include "oblenta/lists.h"
#include "oblenta/ui/accesses_dialog.h"
#include "tests/gui/main_window_fixture.h"

namespace oblenta::gui_test {
namespace {

TEST_F(MainWindowTest, Screenshots) {
  std::vector<Json> certs = sample_certs();
  for (int i = 0; i < 8; ++i) {
    certs.push_back(make_cert(
        "X" + std::to_string(i),
        "CN=EMPLEADO NUMERO " + std::to_string(i) + " - 1000000" + std::to_string(i) + "A, C=ES",
        i % 3 == 0 ? "2001-01-01T00:00:00Z" : "2099-06-30T00:00:00Z"));
  }
  g.set_certs(certs);
  g.ctx.search_debounce_ms = 1;
  open();
  const auto dir = screenshot_dir();
  pump();
  EXPECT_TRUE(screenshot(app->path(), dir / "ui_main_loaded.png"));

  search("sociedad");
  set(app->status_var, "all");
  EXPECT_TRUE(screenshot(app->path(), dir / "ui_main_filtered.png"));

  call({app->cert_tree, "selection", "set", "BBBB2222"});
  set(app->url_var, "sede.ejemplo.gob.es");
  call({app->activate_btn, "invoke"});
  pump();
  EXPECT_TRUE(screenshot(app->path(), dir / "ui_main_activated.png"));

  set(app->url_var, "https://exa mple.com");
  call({app->activate_btn, "invoke"});
  pump();
  EXPECT_TRUE(screenshot(app->path(), dir / "ui_main_error.png"));

  set(app->url_var, "https://sede.ejemplo.gob.es\\@es");
  call({app->activate_btn, "invoke"});
  set(app->url_var, "gob.es");
  call({app->activate_btn, "invoke"});
  pump();
  EXPECT_TRUE(screenshot(app->path(), dir / "ui_main_refused.png"));

  auto dialog = ui::AccessesDialog::open(app);
  pump();
  EXPECT_TRUE(screenshot(dialog->path, dir / "ui_accesses_dialog.png"));
  call({"destroy", dialog->path});
}

}  // namespace
}  // namespace oblenta::gui_test
