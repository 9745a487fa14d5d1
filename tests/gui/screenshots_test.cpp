// Pictures of every state of the main window and of the access dialog, for a look by eye. They
// go to the build folder's screenshots/<width>x<height>/ and are never compared automatically.
// The main window fills the screen at its top left corner and the picture is of the whole
// screen (the dialogs stand over the window), so an Xvfb screen of 850x500 shows the smallest
// size the window allows and one of 1280x800 a large one. On Windows the picture is of the
// window's own pixels with its dialogs and tips drawn in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "oblenta/autoselect/rules.h"
#include "oblenta/ui/accesses_dialog.h"
#include "oblenta/ui/import_dialog.h"
#include "oblenta/ui/tooltip.h"
#include "tests/gui/main_window_fixture.h"

namespace oblenta::gui_test {
namespace {

// On X the whole screen of the test's own display; on Windows the window itself with its own
// toplevels drawn in (the screen is shared with other tests' windows there).
bool screenshot_root(const std::string& window, const std::filesystem::path& file) {
#ifdef _WIN32
  return screenshot_stack(window, file);
#else
  (void)window;
  return screenshot_screen(file);
#endif
}

class ScreenshotsTest : public MainWindowTest {
 protected:
  // Opens the window over the whole screen; the pictures go to a folder named after its size.
  void open_full_screen() {
    // The test program's own empty main window stays out of the pictures.
    call({"wm", "withdraw", "."});
    open();
    const std::string w = call({"winfo", "screenwidth", "."});
    const std::string h = call({"winfo", "screenheight", "."});
    call({"wm", "geometry", app->path(), w + "x" + h + "+0+0"});
    dir_ = screenshot_dir() / (w + "x" + h);
    std::filesystem::create_directories(dir_);
    pump();
  }
  void shoot(const std::string& name) {
    EXPECT_TRUE(screenshot_root(app->path(), dir_ / (name + ".png")));
  }

  std::filesystem::path dir_;
};

std::vector<Json> many_certs() {
  std::vector<Json> certs = sample_certs();
  certs.push_back(make_cert(
      "EEEE5555",
      "CN=99999999R MARIA DEL CARMEN FERNANDEZ DE LA TORRE Y SANCHEZ-ALBORNOZ (R: A87654321), "
      "O=CONSTRUCCIONES Y PROMOCIONES INMOBILIARIAS DEL MEDITERRANEO ORIENTAL SOCIEDAD ANONIMA, "
      "C=ES",
      days_from_now(20), "CN=AC Representacion, O=FNMT-RCM, C=ES", "9A0B0005"));
  for (int i = 0; i < 8; ++i) {
    certs.push_back(make_cert(
        "X" + std::to_string(i),
        "CN=EMPLEADO NUMERO " + std::to_string(i) + " - 1000000" + std::to_string(i) + "A, C=ES",
        i % 3 == 0 ? "2001-01-01T00:00:00Z" : "2099-06-30T00:00:00Z"));
  }
  return certs;
}

TEST_F(ScreenshotsTest, MainWindowAndAccessDialog) {
  g.set_certs(many_certs());
  g.ctx.search_debounce_ms = 1;
  g.ctx.tooltip_delay_ms = 1;
  open_full_screen();
  shoot("main_loaded");

  search("sociedad");
  shoot("main_filtered");
  search("");
  pump();

  call({app->widgets().cert_tree, "selection", "set", "EEEE5555"});
  set(app->widgets().url_var, "sede.ejemplo.gob.es");
  call({app->widgets().activate_btn, "invoke"});
  finish_action();
  shoot("main_activated_long_name");

  call({"event", "generate", app->widgets().active_label, "<Enter>", "-x", "40", "-y", "4"});
  wait_until([&] { return interp().exists(ui::tooltip_path(app->widgets().active_label)); });
  shoot("main_active_name_tooltip");
  call({"event", "generate", app->widgets().active_label, "<Leave>"});

  set(app->widgets().url_var, "https://exa mple.com");
  call({app->widgets().activate_btn, "invoke"});
  finish_action();
  shoot("main_error");

  call({app->widgets().url_entry, "selection", "range", "0", "end"});
  call({"focus", app->widgets().search_entry});
  pump();
  shoot("main_inactive_selection");

  set(app->widgets().url_var, "https://sede.ejemplo.gob.es\\@es");
  call({app->widgets().activate_btn, "invoke"});
  finish_action();
  set(app->widgets().url_var, "gob.es");
  call({app->widgets().activate_btn, "invoke"});
  finish_action();
  shoot("main_refused");

  auto dialog = ui::AccessesDialog::open(app);
  pump();
  shoot("accesses_dialog");
  call({"destroy", dialog->path});
}

TEST_F(ScreenshotsTest, MainWindowWithoutABrowser) {
  g.env.path.clear();
  g.set_certs(sample_certs());
  open_full_screen();
  call({app->widgets().cert_tree, "selection", "set", "AAAA1111"});
  set(app->widgets().url_var, "sede.ejemplo.gob.es");
  shoot("main_no_browser");
}

// Refuses every file as opened with a wrong password.
class RefusingImporter final : public platform::CertificateImporter {
 public:
  std::string import_pfx(std::string_view, const base::SecretText&, bool) override {
    throw platform::ImportError(platform::ImportFailure::wrong_password);
  }
};

TEST_F(ScreenshotsTest, ExpiryNoticeAndImportDialog) {
  g.set_certs(many_certs());
  RefusingImporter importer;
  g.ctx.importer = &importer;
  test_support::put_file(g.dir.path() / "cliente-empresa.pfx", "x");
  g.ctx.ask_pfx_file = [this] { return (g.dir.path() / "cliente-empresa.pfx").string(); };
  open_full_screen();
  shoot("main_expiry_notice");
  set(app->widgets().status_var, "por_expirar");
  pump();
  shoot("main_expiry_filtered");

  call({app->widgets().import_btn, "invoke"});
  pump();
  auto dialog = app->import_dialog();
  ASSERT_TRUE(dialog);
  call({dialog->password_entry, "insert", "0", "secreto"});
  pump();
  shoot("import_dialog");
  call({dialog->import_btn, "invoke"});
  finish_loads();
  shoot("import_dialog_refused");
  call({"destroy", dialog->path()});
}

// Where the keyboard is, control by control, at 1020x660: a picture of the window each, in
// screenshots/focus/, and a check that the control holds the focus state it is drawn from.
TEST_F(ScreenshotsTest, KeyboardFocusOnEachControl) {
  g.set_certs(many_certs());
  call({"wm", "withdraw", "."});
  open();
  call({"wm", "geometry", app->path(), "1020x660+0+0"});
  pump();
  const auto dir = screenshot_dir() / "focus";
  std::filesystem::create_directories(dir);
  const ui::MainWidgets& w = app->widgets();
  call({w.cert_tree, "selection", "set", "BBBB2222"});
  const std::string f = app->path() + ".filters.";
  const std::pair<std::string, std::string> controls[] = {
      {"refresh_btn", w.refresh_btn},     {"support_btn", w.support_btn},
      {"search_entry", w.search_entry},   {"radio_tipo", f + "tipo_personal"},
      {"radio_estado", f + "status_all"}, {"cert_tree", w.cert_tree},
      {"access_combo", w.access_combo},   {"manage_btn", w.manage_btn},
      {"url_entry", w.url_entry},         {"browser_combo", w.browser_combo},
      {"activate_btn", w.activate_btn},   {"deactivate_btn", w.deactivate_btn},
  };
  for (const auto& [name, widget] : controls) {
    SCOPED_TRACE(name);
    // Asked again while waiting: on a display shared with other test programs (Wine's) another
    // window may take the foreground meanwhile.
    EXPECT_TRUE(wait_until(
        [&, widget = widget] {
          call({"focus", "-force", widget});
          return call({widget, "instate", "focus"}) == "1";
        },
        5000ms));
    EXPECT_TRUE(screenshot(app->path(), dir / (name + ".png")));
  }
  // A dialog: the keyboard in its default button.
  call({"focus", "-force", w.manage_btn});
  call({w.manage_btn, "invoke"});
  pump();
  const std::string d = app->path() + ".accesses_dialog";
  const std::string tree = d + ".list.tree";
  call({tree, "selection", "set", interp().call_list({tree, "children", ""}).at(0)});
  EXPECT_TRUE(wait_until(
      [&] {
        call({"focus", "-force", tree});
        return call({tree, "instate", "focus"}) == "1";
      },
      5000ms));
  EXPECT_TRUE(screenshot_stack(app->path(), dir / "accesses_dialog_list.png"));
  call({"focus", "-force", d + ".buttons.save_btn"});
  pump();
  EXPECT_TRUE(screenshot(d, dir / "accesses_dialog_save_btn.png"));
  call({"destroy", d});
}

}  // namespace
}  // namespace oblenta::gui_test
