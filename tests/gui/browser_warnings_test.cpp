// The warnings about what the browsers will really do: the dialog before activating a
// certificate they would not present as chosen, the marks in the list, and the notes beside the
// active label read from the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "oblenta/autoselect/activation_checks.h"
#include "oblenta/autoselect/rules.h"
#include "oblenta/inventory/display.h"
#include "oblenta/lists.h"
#include "oblenta/ui/tooltip.h"
#include "tests/gui/main_window_fixture.h"

namespace oblenta::gui_test {
namespace {

using Kind = fakes::FakeProcessRunner::Kind;

// The same path is used on two levels: the machine_ calls of the fake registry seed the computer's
// list, and the plain calls (has_key, put_string, remove_key) act on the user's list, which an
// activation writes.
const std::string kChromeKey = "SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls";
const std::string kEdgeKey = "SOFTWARE\\Policies\\Microsoft\\Edge\\AutoSelectCertificateForUrls";
const std::string kChromeMerge =
    "SOFTWARE\\Policies\\Google\\Chrome\\PolicyListMultipleSourceMergeList";
// Held as a std::string so that it can be joined to an expected cell text with + and passed to
// starts_with.
const std::string kMark(autoselect::kShadowedMark);

// The subject shared by the four EEEE certificates. The rule and the active label use the full CN,
// "MORENO DIAZ LUIS - 33333333P", while the list shows the name without the number and the status
// line puts the number in brackets.
const std::string kMoreno = "CN=MORENO DIAZ LUIS - 33333333P, SERIALNUMBER=IDCES-33333333P, C=ES";

// The sample certificates plus a renewed certificate beside its predecessor (same issuer and
// subject, both valid), an old expired one and a renewed one without its private key, of the
// same names; and two of other names whose dates are the same (a tie).
std::vector<Json> certs_with_twins() {
  std::vector<Json> certs = sample_certs();
  const std::string issuer = "CN=AC FNMT Usuarios, O=FNMT-RCM, C=ES";
  // Within this group EEEE0001 is the one presented: its end in 2099 is later than the 2097 of
  // EEEE0002, and EEEE0003 ended in 2002. The names are identical, so the serial number is what
  // tells them apart in the texts the tests expect.
  certs.push_back(make_cert("EEEE0001", kMoreno, "2099-03-01T00:00:00Z", issuer, "1111AAAA"));
  certs.push_back(make_cert("EEEE0002", kMoreno, "2097-02-28T00:00:00Z", issuer, "2222BBBB"));
  certs.push_back(make_cert("EEEE0003", kMoreno, "2002-01-01T00:00:00Z", issuer, "3333CCCC"));
  // This one ends last of the group, in 2100, so it would win on dates alone. Without a private
  // key it must be left out of the comparison; if it were counted, EEEE0001 would get a mark and a
  // warning, and several tests below would fail.
  Json no_key = make_cert("EEEE0004", kMoreno, "2100-01-01T00:00:00Z", issuer, "4444DDDD");
  no_key["HasPrivateKey"] = false;
  certs.push_back(no_key);
  const std::string tie = "CN=EMPATE ROJO - 55555555K, C=ES";
  // Equal dates leave no winner, so neither of these two is marked in the list, yet activating one
  // of them still asks.
  certs.push_back(make_cert("TTTT0001", tie, "2098-01-01T00:00:00Z", issuer, "5555EEEE"));
  certs.push_back(make_cert("TTTT0002", tie, "2098-01-01T00:00:00Z", issuer, "6666FFFF"));
  return certs;
}

// Starts tomorrow, on the sample certificates' issuer.
Json not_yet_valid_cert() {
  Json future = make_cert("FFFF0001", "CN=NUEVO FUTURO - 44444444A, C=ES", "2099-01-01T00:00:00Z");
  // The start date is replaced after make_cert has built the certificate, so the record goes
  // through enrich_certificate again with the new date.
  future["NotBefore"] = days_from_now(1);
  return inventory::enrich_certificate(future);
}

// A picture of window with the dialog over it.
bool screenshot_over(const std::string& window, const std::string& on_top,
                     const std::filesystem::path& file) {
  // The picture is taken of what is stacked on the window, so the dialog has to be raised first or
  // it could be hidden behind it.
  interp().call({"raise", on_top});
  return screenshot_stack(window, file);
}

// Drives the real window through its widgets and checks the outcome in the fakes: processes,
// registry and the policies file. One site is saved beforehand and the twins are loaded, but the
// window is not opened, so a test can replace the certificates or seed the registry before calling
// open().
class BrowserWarningsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    lists::save_sites(g.ctx.cfg, Json::parse(R"(["https://[*.]uno.es"])"));
    g.set_certs(certs_with_twins());
  }

  void TearDown() override {
    // Some tests end with a warning still on screen, and a failed ASSERT can leave one too, so it
    // is destroyed before the base class cleans up. The check on app comes first because a test
    // may already have reset it.
    if (app && !app->warning_dialog().empty() && interp().exists(app->warning_dialog())) {
      call({"destroy", app->warning_dialog()});
    }
    MainWindowTest::TearDown();
  }

  // Presses the button with a fixed browser and an address that the saved site does not cover. On
  // return either a warning is waiting for an answer or the activation has finished; the caller
  // must check which.
  void activate(const std::string& row) {
    select_row(row);
    set(app->widgets().browser_var, "Chrome");
    set(app->widgets().url_var, "https://sede.ejemplo.es");
    call({app->widgets().activate_btn, "invoke"});
    finish_action();
  }

  bool dialog_open() {
    // A stored path is not enough: Tk must still know the window, so a destroyed dialog reads as
    // closed even if its path is still held.
    return !app->warning_dialog().empty() && interp().exists(app->warning_dialog());
  }
  std::string dialog_text(const std::string& child) {
    return text(app->warning_dialog() + ".body." + child);
  }
  // The dialog's buttons, left to right, by name and text; Cancelar is the default and has the
  // focus.
  void expect_buttons(const std::vector<std::pair<std::string, std::string>>& expected) {
    const std::string frame = app->warning_dialog() + ".buttons";
    std::vector<std::pair<int, std::pair<std::string, std::string>>> seen;
    // Tk lists children in stacking order, not by position, so each is paired with its x
    // coordinate and sorted. The name is what follows the frame's path and one dot:
    // ".w.buttons.cancel_btn" gives "cancel_btn".
    for (const auto& child : interp().call_list({"winfo", "children", frame})) {
      const std::string name = child.substr(frame.size() + 1);
      seen.push_back({std::stoi(call({"winfo", "x", child})), {name, text(child)}});
    }
    std::sort(seen.begin(), seen.end());
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& s : seen) shown.push_back(s.second);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(call({frame + ".cancel_btn", "cget", "-default"}), "active");
    // Asks which widget has the focus within the dialog, or would get it when the dialog is
    // activated, so the check does not depend on the desktop having given this program the focus.
    EXPECT_EQ(call({"focus", "-lastfor", app->warning_dialog()}), frame + ".cancel_btn");
  }
  void press(const std::string& button) {
    call({app->warning_dialog() + ".buttons." + button, "invoke"});
    finish_action();
  }
  // Nothing stopped, started or written.
  void expect_untouched() {
    // These look at everything recorded since the test began, not at what changed in the last
    // step. The helper can therefore be used only until the first activation goes through; after
    // that it fails even if the latest step did nothing.
    EXPECT_FALSE(std::filesystem::exists(g.ctx.cfg.POLICIES_FILE));
    EXPECT_TRUE(g.processes.calls().empty());
    EXPECT_FALSE(g.registry.has_key(kChromeKey));
    EXPECT_FALSE(g.registry.has_key(kEdgeKey));
  }
  // The reload finishes off the key press, so the loads are waited for before the labels are read.
  // The reload also drops the selection, which is why activate() selects its row each time.
  void press_f5() {
    press_key(app->path(), "<F5>");
    finish_loads();
  }
};

TEST_F(BrowserWarningsTest, OnlyRowsTheBrowsersNeverPresentAreMarkedAndTheirTipSaysWhy) {
  open();
  const struct {
    const char* row;
    bool marked;
  } cases[] = {
      {"EEEE0001", false},  // the one presented: it expires last among those with their key
      {"EEEE0002", true},   // the older one
      {"EEEE0003", true},   // expired, beside a valid twin
      {"EEEE0004", false},  // no private key: neither marked nor the cause of a mark
      {"TTTT0001", false}, {"TTTT0002", false},  // a tie: either may be presented
      {"AAAA1111", false}, {"BBBB2222", false}, {"CCCC3333", false}, {"DDDD4444", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // Column 0 is the name with its mark, if it has one; column 4, used further down, is the
    // state.
    const std::string name = cells(c.row)[0];
    EXPECT_EQ(name.starts_with(kMark), c.marked) << name;
    EXPECT_EQ(app->_row_tip(c.row).empty(), !c.marked);
  }
  EXPECT_EQ(cells("EEEE0002")[0], kMark + "MORENO DIAZ LUIS");
  EXPECT_EQ(cells("EEEE0001")[0], "MORENO DIAZ LUIS");
  // Both marked rows carry this same text, since it describes the certificate that wins, EEEE0001,
  // and not the row it is shown on.
  const std::string tip =
      "Chrome y Edge no presentar\u00E1n este certificado: con el mismo emisor y el mismo titular "
      "presentan \u00ABMORENO DIAZ LUIS\u00BB (n\u00FAmero de serie 1111AAAA, v\u00E1lido del "
      "01/01/2023 al 01/03/2099).";
  EXPECT_EQ(app->_row_tip("EEEE0002"), tip);
  EXPECT_EQ(app->_row_tip("EEEE0003"), tip);

  // Resting the pointer on the marked row shows that tip.
  call({"wm", "geometry", app->path(), "1020x660+0+0"});
  pump();
  // bbox gives x, y, width and height inside the tree, but an empty list when the row is not in
  // view. The size check stops the test there, before box[0] and box[1] are read.
  const auto box = interp().call_list({app->widgets().cert_tree, "bbox", "EEEE0002"});
  ASSERT_EQ(box.size(), 4u);
  const std::string tip_window = ui::tooltip_path(app->widgets().cert_tree);
  // The pointer is put there again while waiting: on a desktop shared with other test programs
  // (Wine's), another window passing under it takes the pointer away and the tip with it.
  ASSERT_TRUE(wait_until(
      [&] {
        // Each round warps the pointer once and waits up to 2 seconds for the tip, within 20
        // seconds overall, so there are about ten tries. Looking for the tip first avoids moving
        // the pointer again when it is already up.
        if (interp().exists(tip_window)) return true;
        call({"event", "generate", app->widgets().cert_tree, "<Motion>", "-warp", "1", "-x",
              std::to_string(std::stoi(box[0]) + 20), "-y", std::to_string(std::stoi(box[1]) + 5)});
        return wait_until([&] { return interp().exists(tip_window); }, 2000ms);
      },
      20000ms));
  EXPECT_EQ(text(tip_window + ".text"), tip);
}

TEST_F(BrowserWarningsTest, NotYetValidIsShownAndFilteredApart) {
  std::vector<Json> certs = sample_certs();
  certs.push_back(not_yet_valid_cert());
  // Replaces the list from SetUp, so it has to come before open(), which loads it.
  g.set_certs(certs);
  open();
  EXPECT_EQ(cells("FFFF0001")[4], "A\u00FAn no v\u00E1lido");
  EXPECT_EQ(interp().call_list({app->widgets().cert_tree, "item", "FFFF0001", "-tags"}),
            std::vector<std::string>{"aun_no_valido"});
  // Amber, like one about to expire.
  EXPECT_EQ(call({app->widgets().cert_tree, "tag", "configure", "aun_no_valido", "-foreground"}),
            call({app->widgets().cert_tree, "tag", "configure", "por_expirar", "-foreground"}));
  // A certificate that has not started yet belongs to none of the three states that can be
  // filtered. It ends in 2099, but "valido" must still leave it out, and "all" is the one choice
  // here that shows it.
  const struct {
    const char* filter;
    bool shown;
  } cases[] = {{"all", true}, {"valido", false}, {"expirado", false}, {"por_expirar", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    set(app->widgets().status_var, c.filter);
    pump();
    const auto shown = rows();
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "FFFF0001") != shown.end(), c.shown);
  }
}

// Having twins is not a reason to ask: the question depends on whether the chosen certificate is
// the one presented. The status text is compared whole, so it also proves that no note was added.
TEST_F(BrowserWarningsTest, TheRenewedOneChosenBesideItsOldOneActivatesWithoutAQuestion) {
  open();
  activate("EEEE0001");
  EXPECT_FALSE(dialog_open());
  EXPECT_EQ(
      text(app->widgets().status_label),
      "Certificado activado: MORENO DIAZ LUIS (33333333P) \u2014 Abierto en Chrome InPrivate");
}

TEST_F(BrowserWarningsTest, AnotherPresentedAsksBeforeAnythingIsStoppedOrWritten) {
  open();
  activate("EEEE0002");
  ASSERT_TRUE(dialog_open());
  // Checked while the question is still open, which proves that the browsers are not closed and no
  // rule is written ahead of the answer.
  expect_untouched();
  EXPECT_EQ(call({"wm", "title", app->warning_dialog()}),
            "Chrome y Edge presentar\u00E1n otro certificado");
  EXPECT_EQ(dialog_text("text0"),
            "Chrome y Edge presentar\u00E1n \u00ABMORENO DIAZ LUIS\u00BB (n\u00FAmero de serie "
            "1111AAAA, v\u00E1lido del 01/01/2023 al 01/03/2099) en lugar del elegido, porque "
            "caduca m\u00E1s tarde.");
  // The chosen one beside the one presented, told apart by expiry and serial number.
  const std::string list = app->warning_dialog() + ".body.compare";
  const auto rows = interp().call_list({list, "children", ""});
  ASSERT_EQ(rows.size(), 2u);
  // The columns are the role, the expiry date, the start date and the serial number. The start
  // date is the same in both rows, so the expiry and the serial are what differ.
  EXPECT_EQ(interp().call_list({list, "item", rows[0], "-values"}),
            (std::vector<std::string>{"Elegido", "28/02/2097", "01/01/2023", "2222BBBB"}));
  EXPECT_EQ(interp().call_list({list, "item", rows[1], "-values"}),
            (std::vector<std::string>{"Presentar\u00E1n", "01/03/2099", "01/01/2023", "1111AAAA"}));
  EXPECT_EQ(dialog_text("question"), "\u00BFCu\u00E1l quieres activar?");
  // presented_btn is offered because one certain winner exists; the tie and the lone expired
  // certificate below have no such button.
  expect_buttons({{"presented_btn", "Activar ese"},
                  {"continue_btn", "Activar de todos modos"},
                  {"cancel_btn", "Cancelar"}});

  press("cancel_btn");
  EXPECT_FALSE(dialog_open());
  expect_untouched();
  EXPECT_EQ(text(app->widgets().status_label),
            "Activaci\u00F3n cancelada: no se ha cambiado nada.");

  // Escape is a cancel too, and so is Return while Cancelar has the focus.
  for (const char* key : {"<Escape>", "<Return>"}) {
    SCOPED_TRACE(key);
    activate("EEEE0002");
    ASSERT_TRUE(dialog_open());
    press_key(app->warning_dialog(), key);
    pump();
    EXPECT_FALSE(dialog_open());
    expect_untouched();
  }
}

TEST_F(BrowserWarningsTest, ClosingTheWindowUnderTheDialogChangesNothing) {
  open();
  activate("EEEE0002");
  ASSERT_TRUE(dialog_open());
  // The path is copied because app no longer exists after the reset, and the check that follows
  // still needs the name.
  const std::string dialog = app->warning_dialog();
  app.reset();  // destroys the main window, and the dialog with it
  pump();
  EXPECT_FALSE(interp().exists(dialog));
  expect_untouched();
}

// Both buttons write a rule with the same CN, because a rule names the subject and the twins share
// it. What tells the answers apart is the status text: continuing adds that the other certificate
// will be presented, while switching to that one adds nothing.
TEST_F(BrowserWarningsTest, ActivateThatOneOrAnyway) {
  const std::string moreno_rule_cn = "MORENO DIAZ LUIS - 33333333P";
  const struct {
    const char* row;
    const char* button;
    const char* status;
  } cases[] = {
      {"EEEE0002", "presented_btn",
       "Certificado activado: MORENO DIAZ LUIS (33333333P) \u2014 Abierto en Chrome InPrivate"},
      {"EEEE0002", "continue_btn",
       "Certificado activado: MORENO DIAZ LUIS (33333333P) \u2014 Abierto en Chrome InPrivate "
       "\u2014 Chrome y Edge presentar\u00E1n \u00ABMORENO DIAZ LUIS\u00BB en su lugar"},
      {"EEEE0003", "presented_btn",
       "Certificado activado: MORENO DIAZ LUIS (33333333P) \u2014 Abierto en Chrome InPrivate"},
      {"EEEE0003", "continue_btn",
       "Certificado activado: MORENO DIAZ LUIS (33333333P) \u2014 Abierto en Chrome InPrivate "
       "\u2014 Chrome y Edge presentar\u00E1n \u00ABMORENO DIAZ LUIS\u00BB en su lugar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " " + c.button);
    open();
    // The fake keeps the calls of the earlier cases, so the check below is for one more start than
    // before and not for a total of one.
    const size_t started = g.processes.calls_of(Kind::start).size();
    activate(c.row);
    ASSERT_TRUE(dialog_open());
    press(c.button);
    EXPECT_FALSE(dialog_open());
    EXPECT_EQ(text(app->widgets().status_label), c.status);
    EXPECT_EQ(g.processes.calls_of(Kind::start).size(), started + 1);
    const Json rules = Json::parse(base::read_file(g.ctx.cfg.POLICIES_FILE));
    // One rule for the saved site and one for the address opened. The count stays at two in the
    // later cases, although this loop does not delete the file between them, so activating again
    // must not pile up rules.
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0]["filter"]["SUBJECT"]["CN"], moreno_rule_cn);
    EXPECT_EQ(text(app->widgets().active_label), "Activo: " + moreno_rule_cn);
    // The next activation asks again.
    activate(c.row);
    EXPECT_TRUE(dialog_open());
    press("cancel_btn");
    // The window goes first, then its workers are waited for, and the last pump runs what they
    // left in the event queue, so nothing from this case reaches the window opened by the next
    // one.
    app.reset();
    g.join_workers();
    pump();
  }
}

TEST_F(BrowserWarningsTest, ExpiredWithAValidTwinSaysTheTwinIsPresented) {
  open();
  activate("EEEE0003");
  ASSERT_TRUE(dialog_open());
  expect_untouched();
  // The certificate is expired and also has a valid twin. A single text covers both: the opening
  // is the one for a later twin, and only the reason at the end changes, from expiring later to
  // having expired on 01/01/2002.
  EXPECT_EQ(dialog_text("text0"),
            "Chrome y Edge presentar\u00E1n \u00ABMORENO DIAZ LUIS\u00BB (n\u00FAmero de serie "
            "1111AAAA, v\u00E1lido del 01/01/2023 al 01/03/2099) en lugar del elegido, porque el "
            "elegido caduc\u00F3 el 01/01/2002.");
  expect_buttons({{"presented_btn", "Activar ese"},
                  {"continue_btn", "Activar de todos modos"},
                  {"cancel_btn", "Cancelar"}});
}

TEST_F(BrowserWarningsTest, ATieSaysEitherMayBePresented) {
  open();
  activate("TTTT0002");
  ASSERT_TRUE(dialog_open());
  expect_untouched();
  EXPECT_EQ(dialog_text("text0"),
            "Hay otro certificado con el mismo emisor (AC FNMT Usuarios) y el mismo titular "
            "(EMPATE ROJO - 55555555K) y las mismas fechas de validez que el elegido: Chrome y "
            "Edge presentar\u00E1n uno de los dos sin preguntar, y no se puede saber cu\u00E1l.");
  // Both certificates are still listed side by side, but with no known winner there is no button
  // to switch to the other one, and the status says "pueden presentar" instead of "presentarán".
  const auto rows = interp().call_list({app->warning_dialog() + ".body.compare", "children", ""});
  EXPECT_EQ(rows.size(), 2u);
  expect_buttons({{"continue_btn", "Activar de todos modos"}, {"cancel_btn", "Cancelar"}});
  press("continue_btn");
  EXPECT_EQ(text(app->widgets().status_label),
            "Certificado activado: EMPATE ROJO (55555555K) \u2014 Abierto en Chrome InPrivate "
            "\u2014 Chrome y Edge pueden presentar otro con los mismos nombres");
}

TEST_F(BrowserWarningsTest, OutsideItsValidityPeriodAloneAsksTodaysQuestion) {
  std::vector<Json> certs = sample_certs();
  certs.push_back(not_yet_valid_cert());
  g.set_certs(certs);
  open();
  // Worked out with the program's own date format, as the certificate's start moves with the day
  // on which the test runs.
  const std::string tomorrow = inventory::format_date(Json(days_from_now(1)));
  const struct {
    const char* row;
    const char* title;
    std::string text;
  } cases[] = {
      {"CCCC3333", "Certificado caducado",
       "Este certificado caduc\u00F3 el 03/02/2001. Chrome y Edge descartan los certificados "
       "fuera de su periodo de validez antes de aplicar las reglas: no lo presentar\u00E1n, y la "
       "web te pedir\u00E1 otro o rechazar\u00E1 el acceso."},
      {"FFFF0001", "Certificado a\u00FAn no v\u00E1lido",
       "Este certificado no es v\u00E1lido hasta el " + tomorrow +
           ". Chrome y Edge descartan los certificados fuera de su periodo de validez antes de "
           "aplicar las reglas: no lo presentar\u00E1n, y la web te pedir\u00E1 otro o "
           "rechazar\u00E1 el acceso."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    activate(c.row);
    ASSERT_TRUE(dialog_open());
    expect_untouched();
    EXPECT_EQ(call({"wm", "title", app->warning_dialog()}), c.title);
    EXPECT_EQ(dialog_text("heading0"), c.title);
    EXPECT_EQ(dialog_text("text0"), c.text);
    EXPECT_EQ(dialog_text("question"), "\u00BFQuieres activarlo de todos modos?");
    // No other certificate shares these names, so there is nothing to compare and no table is
    // built.
    EXPECT_FALSE(interp().exists(app->warning_dialog() + ".body.compare"));
    expect_buttons({{"continue_btn", "Continuar"}, {"cancel_btn", "Cancelar"}});
    press("cancel_btn");
  }
  // The real activation comes after the loop because it writes rules and starts a browser, and
  // expect_untouched() could not hold from then on.
  activate("CCCC3333");
  press("continue_btn");
  EXPECT_EQ(text(app->widgets().active_label), "Activo: SANZ MARTA - 22222222J");
  EXPECT_EQ(text(app->widgets().status_label),
            "Certificado activado: SANZ MARTA (22222222J) \u2014 Abierto en Chrome InPrivate "
            "\u2014 Chrome y Edge no presentar\u00E1n ning\u00FAn certificado");
}

TEST_F(BrowserWarningsTest, TheAddressIsCheckedBeforeAnyQuestionAboutTheCertificate) {
  open();
  for (const char* address : {"https://gob.es", "https://es", "https://", "sede..gob.es"}) {
    SCOPED_TRACE(address);
    // The steps of activate() are repeated here because it always types its own good address. The
    // row is one that would raise a warning, so a missing dialog shows that the address is judged
    // first.
    select_row("EEEE0002");
    set(app->widgets().browser_var, "Chrome");
    set(app->widgets().url_var, address);
    call({app->widgets().activate_btn, "invoke"});
    finish_action();
    EXPECT_FALSE(dialog_open());
    expect_untouched();
    EXPECT_TRUE(text(app->widgets().status_label).starts_with("Error: "))
        << text(app->widgets().status_label);
    EXPECT_EQ(style(app->widgets().status_label), "StatusErr.TLabel");
  }
  // An empty address is still the information box, before any question too.
  activate("EEEE0002");
  // With an acceptable address the same row does ask, so the silence in the loop came from the
  // address and not from the certificate.
  EXPECT_TRUE(dialog_open());
}

TEST_F(BrowserWarningsTest, AboutToExpireGoesAheadAndSaysTheCalendarDaysLeft) {
  // Ends on the local date ten days ahead, at 00:30: less than ten whole days, and the list
  // reads ten days on.
  std::vector<Json> certs = sample_certs();
  // Run at 12:00 on the 1st, this ends on the 11th at 00:30, which is 9 days and 12.5 hours away.
  // Counting whole days would give 9; the text must count dates and say 10.
  const std::string end = local_date_from_now(10, "00:30:00");
  certs.push_back(make_cert("GGGG0001", "CN=DIEZ DIAS - 66666666Q, C=ES", end));
  g.set_certs(certs);
  open();
  activate("GGGG0001");
  EXPECT_FALSE(dialog_open());
  EXPECT_EQ(text(app->widgets().status_label),
            "Certificado activado: DIEZ DIAS (66666666Q) \u2014 Abierto en Chrome InPrivate "
            "\u2014 caduca en 10 d\u00EDas");
  EXPECT_EQ(style(app->widgets().status_label), "StatusOk.TLabel");
  // A valid certificate far from its end gets no note.
  activate("AAAA1111");
  EXPECT_EQ(
      text(app->widgets().status_label),
      "Certificado activado: ANA GARCIA LOPEZ (00000000T) \u2014 Abierto en Chrome InPrivate");
}

TEST_F(BrowserWarningsTest, WithAMachineListTheSuccessTextSaysItApplies) {
  // An empty key is enough to count as a machine list. The browser opened is Chrome, yet the note
  // is about Edge, and it takes the place of the one about the other certificate that this row and
  // button give in the test above.
  g.registry.machine_add_key(kEdgeKey);
  open();
  activate("EEEE0002");
  press("continue_btn");
  EXPECT_EQ(text(app->widgets().status_label),
            "Certificado activado: MORENO DIAZ LUIS (33333333P) \u2014 Abierto en Chrome InPrivate "
            "\u2014 en Edge se aplica la lista del equipo, no esta");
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
         // The value sits on the parent key, which exists without the list below it, so no note is
         // expected.
         r.machine_put_dword("SOFTWARE\\Policies\\Google\\Chrome", "x", 1);
       },
       ""},
      {"Chrome's list",
       [&](fakes::FakeRegistry& r) { r.machine_put_string(kChromeKey, "1", chrome_rule); },
       "Chrome: la directiva del equipo anula estas reglas"},
      {"both lists",
       [&](fakes::FakeRegistry& r) {
         r.machine_put_string(kChromeKey, "1", chrome_rule);
         // The value is named "7" and not "1": what counts is that the list is there, not how its
         // entries are numbered. Two browsers share one note, with their names joined by "y".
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
    // A fresh fake drops the keys and also the log of the previous case, so the check on HKLM
    // lines below covers this case alone.
    g.registry = fakes::FakeRegistry();
    c.seed(g.registry);
    open();
    EXPECT_EQ(text(app->widgets().policy_label), c.note);
    activate("AAAA1111");
    EXPECT_EQ(text(app->widgets().policy_label), c.note);
    EXPECT_EQ(text(app->widgets().active_label), "Activo: GARCIA LOPEZ ANA - 00000000T");
    // The machine's keys are only ever read.
    for (const auto& line : g.registry.log()) {
      // Lines about the user's keys are skipped, since activating does write there. For the
      // machine's keys just four operations may appear, so a create, set or delete would fail the
      // test.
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
  // Only Chrome is named, since Edge's key still holds what the activation wrote. The message
  // replaces the "Activo" text instead of being added to it.
  EXPECT_EQ(text(app->widgets().active_label),
            "Las reglas de Chrome no coinciden: vuelve a activar");
  EXPECT_EQ(style(app->widgets().active_label), "Warning.TLabel");

  // Edge's key is removed as well.
  g.registry.remove_key(kEdgeKey);
  // A missing key counts as a mismatch just like an altered one, so both browsers are now named.
  press_f5();
  EXPECT_EQ(text(app->widgets().active_label),
            "Las reglas de Chrome y Edge no coinciden: vuelve a activar");

  // A new activation puts both back in line.
  activate("AAAA1111");
  // The activation opens Chrome alone, but the rules are written for both browsers, so Edge's
  // removed key is back as well.
  EXPECT_EQ(text(app->widgets().active_label), "Activo: GARCIA LOPEZ ANA - 00000000T");
  EXPECT_EQ(style(app->widgets().active_label), "Active.TLabel");
}

// Each warning at the smallest size and a large one, for a look by eye.
TEST_F(BrowserWarningsTest, Screenshots) {
  std::vector<Json> certs = certs_with_twins();
  certs.push_back(not_yet_valid_cert());
  // Without a private key and with no twin, this one gives a warning that none of the certificates
  // above can produce.
  Json lone_no_key =
      make_cert("HHHH0001", "CN=SIN CLAVE - 77777777B, C=ES", "2099-01-01T00:00:00Z");
  lone_no_key["HasPrivateKey"] = false;
  certs.push_back(lone_no_key);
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
    // A failed ASSERT in here leaves the lambda and not the test, so one missing dialog loses its
    // own pictures and the rest are still taken. Each call ends by cancelling, which leaves the
    // window free for the next activation.
    auto shoot_dialog = [&](const std::string& name) {
      ASSERT_TRUE(dialog_open());
      pump();
      EXPECT_TRUE(screenshot(app->warning_dialog(), dir / (name + "_dialog_" + tag + ".png")));
      EXPECT_TRUE(screenshot_over(app->path(), app->warning_dialog(),
                                  dir / (name + "_over_window_" + tag + ".png")));
      press("cancel_btn");
    };
    activate("EEEE0002");
    shoot_dialog("another_presented");
    activate("EEEE0003");
    shoot_dialog("expired_with_twin");
    activate("TTTT0001");
    shoot_dialog("tie");
    activate("CCCC3333");
    shoot_dialog("expired");
    activate("FFFF0001");
    shoot_dialog("not_yet_valid");
    activate("HHHH0001");
    shoot_dialog("no_private_key");
    // In the small window the marked row may be out of view, so it is scrolled into sight before
    // the picture.
    call({app->widgets().cert_tree, "see", "EEEE0002"});
    pump();
    EXPECT_TRUE(screenshot(app->path(), dir / ("marks_" + tag + ".png")));
    // This row raises no dialog, so it is the first activation in the round that goes through. The
    // next picture needs it: without rules already written there would be nothing for Edge's
    // changed key to disagree with.
    activate("DDDD4444");
    EXPECT_TRUE(screenshot(app->path(), dir / ("about_to_expire_" + tag + ".png")));
    // One entry at machine level and one altered at user level make both notes show in a single
    // picture.
    g.registry.machine_put_string(kChromeKey, "1", "{}");
    g.registry.put_string(kEdgeKey, "1", "{}");
    press_f5();
    EXPECT_TRUE(screenshot(app->path(), dir / ("machine_list_and_changed_key_" + tag + ".png")));
    app.reset();
    g.join_workers();
    pump();
    // Replaced only after the workers have ended, as they may still be using the registry. Without
    // this the machine list would still be there for the pictures at the next size.
    g.registry = fakes::FakeRegistry();
  }
}

}  // namespace
}  // namespace oblenta::gui_test
