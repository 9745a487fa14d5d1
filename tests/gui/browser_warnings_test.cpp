// The warnings about what the browsers will really do: the dialog before activating a
// certificate they would not present as chosen, the marks in the list, and the notes beside the
// active label read from the registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "oblenta/autoselect/activation_checks.h"
#include "oblenta/autoselect/rules.h"
#include "oblenta/lists.h"
#include "tests/gui/main_window_fixture.h"

namespace oblenta::gui_test {
namespace {

using Kind = fakes::FakeProcessRunner::Kind;

const std::string kChromeKey = "SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls";
const std::string kEdgeKey = "SOFTWARE\\Policies\\Microsoft\\Edge\\AutoSelectCertificateForUrls";
const std::string kChromeMerge =
    "SOFTWARE\\Policies\\Google\\Chrome\\PolicyListMultipleSourceMergeList";
const std::string kMark(autoselect::kSharedFilterMark);

// The sample certificates plus a renewed certificate beside its predecessor (same issuer and
// subject, both valid) and an old expired one of the same names.
std::vector<Json> certs_with_twins() {
  std::vector<Json> certs = sample_certs();
  const std::string subject = "CN=MORENO DIAZ LUIS - 33333333P, SERIALNUMBER=IDCES-33333333P, C=ES";
  certs.push_back(make_cert("EEEE0001", subject, "2099-03-01T00:00:00Z",
                            "CN=AC FNMT Usuarios, O=FNMT-RCM, C=ES", "1111AAAA"));
  certs.push_back(make_cert("EEEE0002", subject, "2097-02-28T00:00:00Z",
                            "CN=AC FNMT Usuarios, O=FNMT-RCM, C=ES", "2222BBBB"));
  certs.push_back(make_cert("EEEE0003", subject, "2002-01-01T00:00:00Z",
                            "CN=AC FNMT Usuarios, O=FNMT-RCM, C=ES", "3333CCCC"));
  return certs;
}

// A picture of window with the dialog over it.
bool screenshot_over(const std::string& window, const std::string& on_top,
                     const std::filesystem::path& file) {
  interp().call({"raise", on_top});
  return screenshot_stack(window, file);
}

class BrowserWarningsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    lists::save_sites(g.ctx.cfg, Json::parse(R"(["https://[*.]uno.es"])"));
    g.set_certs(certs_with_twins());
  }

  void TearDown() override {
    if (app && !app->warning_dialog().empty() && interp().exists(app->warning_dialog())) {
      call({"destroy", app->warning_dialog()});
    }
    MainWindowTest::TearDown();
  }

  void activate(const std::string& row) {
    select_row(row);
    set(app->widgets().browser_var, "Chrome");
    set(app->widgets().url_var, "https://sede.ejemplo.es");
    call({app->widgets().activate_btn, "invoke"});
    finish_action();
  }

  bool dialog_open() {
    return !app->warning_dialog().empty() && interp().exists(app->warning_dialog());
  }
  std::string dialog_text(const std::string& child) {
    return text(app->warning_dialog() + ".body." + child);
  }
  void press(const std::string& button) {
    call({app->warning_dialog() + ".buttons." + button, "invoke"});
    finish_action();
  }
  // Nothing stopped, started or written.
  void expect_untouched() {
    EXPECT_FALSE(std::filesystem::exists(g.ctx.cfg.POLICIES_FILE));
    EXPECT_TRUE(g.processes.calls().empty());
    EXPECT_FALSE(g.registry.has_key(kChromeKey));
    EXPECT_FALSE(g.registry.has_key(kEdgeKey));
  }
  void press_f5() {
    press_key(app->path(), "<F5>");
    finish_loads();
  }
};

TEST_F(BrowserWarningsTest, RowsSharingTheirFilterWithAnotherValidOneAreMarked) {
  open();
  const struct {
    const char* row;
    bool marked;
  } cases[] = {
      {"EEEE0001", true},  {"EEEE0002", true},  {"EEEE0003", true},  // the expired one too
      {"AAAA1111", false}, {"BBBB2222", false}, {"CCCC3333", false}, {"DDDD4444", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const std::string name = cells(c.row)[0];
    EXPECT_EQ(name.starts_with(kMark), c.marked) << name;
  }
  EXPECT_EQ(cells("EEEE0001")[0], kMark + "MORENO DIAZ LUIS");
}

TEST_F(BrowserWarningsTest, TwinsAskBeforeAnythingIsStoppedOrWritten) {
  open();
  activate("EEEE0001");
  ASSERT_TRUE(dialog_open());
  expect_untouched();
  EXPECT_EQ(call({"wm", "title", app->warning_dialog()}),
            "Otro certificado con los mismos nombres");
  EXPECT_EQ(dialog_text("text0"),
            "Hay otro certificado v\u00E1lido con el mismo emisor (AC FNMT Usuarios) y el mismo "
            "titular (MORENO DIAZ LUIS - 33333333P). Chrome y Edge solo distinguen los "
            "certificados por esos dos nombres: pueden presentar el otro sin preguntar.");
  // The chosen one and its valid twin, told apart by expiry and serial number; the expired
  // one is left out.
  const std::string list = app->warning_dialog() + ".body.twins";
  const auto rows = interp().call_list({list, "children", ""});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(interp().call_list({list, "item", rows[0], "-values"}),
            (std::vector<std::string>{"Elegido", "01/03/2099", "01/01/2023", "1111AAAA"}));
  EXPECT_EQ(interp().call_list({list, "item", rows[1], "-values"}),
            (std::vector<std::string>{"Otro", "28/02/2097", "01/01/2023", "2222BBBB"}));
  EXPECT_NE(dialog_text("advice").find("renovado caduca m\u00E1s tarde"), std::string::npos);
  EXPECT_EQ(dialog_text("question"), "\u00BFQuieres activarlo de todos modos?");

  press("cancel_btn");
  EXPECT_FALSE(dialog_open());
  expect_untouched();
  EXPECT_EQ(text(app->widgets().status_label),
            "Activaci\u00F3n cancelada: no se ha cambiado nada.");

  // Escape is a cancel too.
  activate("EEEE0001");
  ASSERT_TRUE(dialog_open());
  press_key(app->warning_dialog(), "<Escape>");
  pump();
  EXPECT_FALSE(dialog_open());
  expect_untouched();
}

TEST_F(BrowserWarningsTest, ClosingTheWindowUnderTheDialogChangesNothing) {
  open();
  activate("EEEE0001");
  ASSERT_TRUE(dialog_open());
  const std::string dialog = app->warning_dialog();
  app.reset();  // destroys the main window, and the dialog with it
  pump();
  EXPECT_FALSE(interp().exists(dialog));
  expect_untouched();
}

TEST_F(BrowserWarningsTest, ContinueActivatesTheChosenCertificate) {
  open();
  activate("EEEE0002");
  ASSERT_TRUE(dialog_open());
  press("continue_btn");
  EXPECT_FALSE(dialog_open());
  EXPECT_EQ(
      text(app->widgets().status_label),
      "Certificado activado: MORENO DIAZ LUIS (33333333P) \u2014 Abierto en Chrome InPrivate");
  EXPECT_EQ(g.processes.calls_of(Kind::start).size(), 1u);
  const Json rules = Json::parse(base::read_file(g.ctx.cfg.POLICIES_FILE));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0]["filter"]["SUBJECT"]["CN"], "MORENO DIAZ LUIS - 33333333P");
  EXPECT_EQ(text(app->widgets().active_label), "Activo: MORENO DIAZ LUIS - 33333333P");
  // The next activation asks again.
  activate("EEEE0002");
  EXPECT_TRUE(dialog_open());
}

TEST_F(BrowserWarningsTest, OutsideItsValidityPeriodAsksFirst) {
  Json future = make_cert("FFFF0001", "CN=NUEVO FUTURO - 44444444A, C=ES", "2099-01-01T00:00:00Z");
  future["NotBefore"] = "2098-06-30T00:00:00Z";
  std::vector<Json> certs = sample_certs();
  certs.push_back(future);
  g.set_certs(certs);
  open();
  const struct {
    const char* row;
    const char* title;
    const char* text;
  } cases[] = {
      {"CCCC3333", "Certificado caducado",
       "Este certificado caduc\u00F3 el 03/02/2001. Chrome y Edge descartan los certificados "
       "fuera de su periodo de validez antes de aplicar las reglas: no lo presentar\u00E1n, y la "
       "web te pedir\u00E1 otro o rechazar\u00E1 el acceso."},
      {"FFFF0001", "Certificado a\u00FAn no v\u00E1lido",
       "Este certificado no es v\u00E1lido hasta el 30/06/2098. Chrome y Edge descartan los "
       "certificados fuera de su periodo de validez antes de aplicar las reglas: no lo "
       "presentar\u00E1n, y la web te pedir\u00E1 otro o rechazar\u00E1 el acceso."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    activate(c.row);
    ASSERT_TRUE(dialog_open());
    expect_untouched();
    EXPECT_EQ(call({"wm", "title", app->warning_dialog()}), c.title);
    EXPECT_EQ(dialog_text("heading0"), c.title);
    EXPECT_EQ(dialog_text("text0"), c.text);
    EXPECT_FALSE(interp().exists(app->warning_dialog() + ".body.twins"));
    press("cancel_btn");
  }
  activate("CCCC3333");
  press("continue_btn");
  EXPECT_EQ(text(app->widgets().active_label), "Activo: SANZ MARTA - 22222222J");
}

TEST_F(BrowserWarningsTest, AboutToExpireGoesAheadAndSaysTheDaysLeft) {
  open();
  activate("DDDD4444");
  EXPECT_FALSE(dialog_open());
  // Ten days from the fixture's making, less the moments since: nine whole days.
  EXPECT_EQ(text(app->widgets().status_label),
            "Certificado activado: LIMITADA SOCIEDAD () \u2014 Abierto en Chrome InPrivate "
            "\u2014 caduca en 9 d\u00EDas");
  EXPECT_EQ(style(app->widgets().status_label), "StatusOk.TLabel");
  // A valid certificate far from its end gets no note.
  activate("AAAA1111");
  EXPECT_EQ(
      text(app->widgets().status_label),
      "Certificado activado: ANA GARCIA LOPEZ (00000000T) \u2014 Abierto en Chrome InPrivate");
}

TEST_F(BrowserWarningsTest, AMachineListIsNamedAtStartOnF5AndAfterActivating) {
  struct Case {
    const char* name;
    std::function<void(fakes::FakeRegistry&)> seed;
    const char* note;
  };
  const std::string chrome_rule =
      R"({"pattern": "https://[*.]empresa.es", "filter": {"ISSUER": {"CN": "AC EMPRESA"}, "SUBJECT": {"CN": "PUESTO 1"}}})";
  const Case cases[] = {
      {"nothing at machine level", [](fakes::FakeRegistry&) {}, ""},
      // An empty machine list is a list too: Chrome then asks on every site.
      {"an empty machine key", [](fakes::FakeRegistry& r) { r.machine_add_key(kChromeKey); },
       "Chrome: la directiva del equipo anula estas reglas"},
      {"a key above the list only",
       [](fakes::FakeRegistry& r) {
         r.machine_put_dword("SOFTWARE\\Policies\\Google\\Chrome", "x", 1);
       },
       ""},
      {"Chrome's list",
       [&](fakes::FakeRegistry& r) { r.machine_put_string(kChromeKey, "1", chrome_rule); },
       "Chrome: la directiva del equipo anula estas reglas"},
      {"both lists",
       [&](fakes::FakeRegistry& r) {
         r.machine_put_string(kChromeKey, "1", chrome_rule);
         r.machine_put_string(kEdgeKey, "7", chrome_rule);
       },
       "Chrome y Edge: la directiva del equipo anula estas reglas"},
      // The browsers never merge the user's registry list into the machine's.
      {"Chrome's list with the merge list naming it",
       [&](fakes::FakeRegistry& r) {
         r.machine_put_string(kChromeKey, "1", chrome_rule);
         r.machine_put_string(kChromeMerge, "1", "AutoSelectCertificateForUrls");
       },
       "Chrome: la directiva del equipo anula estas reglas"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g.registry = fakes::FakeRegistry();
    c.seed(g.registry);
    open();
    EXPECT_EQ(text(app->widgets().policy_label), c.note);
    activate("AAAA1111");
    EXPECT_EQ(text(app->widgets().policy_label), c.note);
    EXPECT_EQ(text(app->widgets().active_label), "Activo: GARCIA LOPEZ ANA - 00000000T");
    // The machine's keys are only ever read.
    for (const auto& line : g.registry.log()) {
      if (line.find("HKLM") == std::string::npos) continue;
      EXPECT_TRUE(line.starts_with("open ") || line.starts_with("enum ") ||
                  line.starts_with("get ") || line.starts_with("close "))
          << line;
    }
    app.reset();
    g.join_workers();
    pump();
  }
  // A list that appears while the window is open shows on F5.
  g.registry = fakes::FakeRegistry();
  open();
  EXPECT_EQ(text(app->widgets().policy_label), "");
  g.registry.machine_put_string(kEdgeKey, "1", chrome_rule);
  press_f5();
  EXPECT_EQ(text(app->widgets().policy_label), "Edge: la directiva del equipo anula estas reglas");
}

TEST_F(BrowserWarningsTest, AUserKeyChangedBehindTheProgramsBackIsSaid) {
  open();
  EXPECT_EQ(text(app->widgets().active_label), "");
  activate("AAAA1111");
  EXPECT_EQ(text(app->widgets().active_label), "Activo: GARCIA LOPEZ ANA - 00000000T");
  EXPECT_EQ(style(app->widgets().active_label), "Active.TLabel");

  // Another tool rewrites Chrome's first rule.
  g.registry.put_string(
      kChromeKey, "1",
      R"({"pattern": "https://[*.]uno.es", "filter": {"ISSUER": {"CN": "AC FNMT Usuarios"}, "SUBJECT": {"CN": "OTRA PERSONA"}}})");
  press_f5();
  EXPECT_EQ(text(app->widgets().active_label),
            "Las reglas de Chrome no coinciden: vuelve a activar");
  EXPECT_EQ(style(app->widgets().active_label), "Warning.TLabel");

  // Edge's key is removed as well.
  g.registry.remove_key(kEdgeKey);
  press_f5();
  EXPECT_EQ(text(app->widgets().active_label),
            "Las reglas de Chrome y Edge no coinciden: vuelve a activar");

  // A new activation puts both back in line.
  activate("AAAA1111");
  EXPECT_EQ(text(app->widgets().active_label), "Activo: GARCIA LOPEZ ANA - 00000000T");
  EXPECT_EQ(style(app->widgets().active_label), "Active.TLabel");
}

// Each warning at the smallest and a large size, for a look by eye.
TEST_F(BrowserWarningsTest, Screenshots) {
  Json future = make_cert("FFFF0001", "CN=NUEVO FUTURO - 44444444A, C=ES", "2099-01-01T00:00:00Z");
  future["NotBefore"] = "2098-06-30T00:00:00Z";
  std::vector<Json> certs = certs_with_twins();
  certs.push_back(future);
  g.set_certs(certs);
  const std::filesystem::path dir = screenshot_dir() / "warnings";
  std::filesystem::create_directories(dir);
  for (const char* size : {"850x500", "1280x800"}) {
    SCOPED_TRACE(size);
    open();
    // At the screen's corner: a window that runs past the screen's edge is cut in the picture.
    call({"wm", "geometry", app->path(), std::string(size) + "+0+0"});
    pump();
    const std::string tag = size;
    auto shoot_dialog = [&](const std::string& name) {
      ASSERT_TRUE(dialog_open());
      pump();
      EXPECT_TRUE(screenshot(app->warning_dialog(), dir / (name + "_dialog_" + tag + ".png")));
      EXPECT_TRUE(screenshot_over(app->path(), app->warning_dialog(),
                                  dir / (name + "_over_window_" + tag + ".png")));
      press("cancel_btn");
    };
    activate("EEEE0001");
    shoot_dialog("twins");
    activate("CCCC3333");
    shoot_dialog("expired");
    activate("FFFF0001");
    shoot_dialog("not_yet_valid");
    activate("DDDD4444");
    EXPECT_TRUE(screenshot(app->path(), dir / ("about_to_expire_" + tag + ".png")));
    g.registry.machine_put_string(kChromeKey, "1", "{}");
    g.registry.put_string(kEdgeKey, "1", "{}");
    press_f5();
    EXPECT_TRUE(screenshot(app->path(), dir / ("machine_list_and_changed_key_" + tag + ".png")));
    app.reset();
    g.join_workers();
    pump();
    g.registry = fakes::FakeRegistry();
  }
}

}  // namespace
}  // namespace oblenta::gui_test
