/*
 * Runs the main window's activate and deactivate buttons from click to final status, with fakes in
 * place of the registry, the processes and the certificate store. An activation checks its input,
 * stops the chosen browser, writes the rules to policies.json and to the Chrome and Edge policy
 * keys, and then starts the browser in private mode on a redirect page. The work runs on a worker,
 * so a test has to wait for it to finish before it reads labels, files or call logs. The failure
 * tests break one step at a time and check which earlier effects remain, which are undone and what
 * the status line says.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/file.h"
#include "base/json.h"
#include "base/text.h"
#include "oblenta/autoselect/rules.h"
#include "oblenta/lists.h"
#include "tests/gui/main_window_fixture.h"

namespace oblenta::gui_test {
namespace {

using Kind = fakes::FakeProcessRunner::Kind;
using Op = fakes::FakeRegistry::Op;

// Each rule is stored under these keys as a string value named by its position, starting at "1".
const std::string kChromeKey = "SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls";
const std::string kEdgeKey = "SOFTWARE\\Policies\\Microsoft\\Edge\\AutoSelectCertificateForUrls";
const std::string kEdgePolicies = "SOFTWARE\\Policies\\Microsoft\\Edge";
// Chrome and Edge get these in this order, after the private mode switch and before the page.
// Firefox gets none of them.
const char* kSwitchesAfterMode[] = {"--new-window", "--no-first-run", "--no-default-browser-check",
                                    "--disable-features=msStartupBoost"};

class ActivateTest : public MainWindowTest {
 protected:
  // Sites, accesses and certificates are prepared before a test calls open(), so the window finds
  // them when it starts. Two accesses share a name but not an address, which lets a test check
  // which one a repeated name stands for.
  void SetUp() override {
    MainWindowTest::SetUp();
    lists::save_sites(g.ctx.cfg,
                      Json::parse(R"(["https://[*.]uno.es", "https://[*.]dos.gob.es"])"));
    lists::save_accesses(g.ctx.cfg, Json::parse(R"([
      {"name": "AEAT - Sede Electrónica", "url": "https://sede.agenciatributaria.gob.es"},
      {"name": "AEAT - Acceso con certificado", "url": "https://www1.agenciatributaria.gob.es/x"},
      {"name": "Seguridad Social - Sede", "url": "https://sede.seg-social.es"},
      {"name": "Seguridad Social - Sede", "url": "https://otra.seg-social.es"},
      {"name": "DEHu - Notificaciones", "url": "https://dehu.redsara.es"}])"));
    g.set_certs(sample_certs());
  }

  // Reads the file anew on each call, so it shows the state after the latest action.
  Json policies() { return Json::parse(base::read_file(g.ctx.cfg.POLICIES_FILE)); }

  // Keeps the order of the file, because the tests also check that the site list comes first and
  // the pattern for the typed address last.
  std::vector<std::string> policy_patterns() {
    std::vector<std::string> out;
    for (const Json& rule : policies()) out.push_back(rule["pattern"].get<std::string>());
    return out;
  }

  // One complete activation: choose row, browser and address, click, then wait for the worker. On
  // return the outcome can be read and the buttons can be clicked again.
  void activate(const std::string& row, const std::string& browser, const std::string& url) {
    select_row(row);
    set(app->widgets().browser_var, browser);
    set(app->widgets().url_var, url);
    call({app->widgets().activate_btn, "invoke"});
    finish_action();
    // The event loop runs between two clicks; the buttons come back only then.
    pump();
  }
};

TEST_F(ActivateTest, FilterSelectActivateAndOpen) {
  open();
  // Opening the window already selects the first access and fills in its address.
  EXPECT_EQ(var(app->widgets().access_var), "AEAT - Sede Electrónica");
  EXPECT_EQ(var(app->widgets().url_var), "https://sede.agenciatributaria.gob.es");
  search("sociedad limitada ejemplo");
  ASSERT_EQ(rows(), std::vector<std::string>{"BBBB2222"});

  // What the user sees while the browser is being stopped: the step, a busy cursor, and both
  // buttons disabled.
  StopGate gate;
  // Must be in place before the click: the gate holds the worker in the pause of the browser stop,
  // so the checks below see the action half done.
  gate.hold(g);
  select_row("BBBB2222");
  set(app->widgets().browser_var, "Edge");
  set(app->widgets().url_var, "  www.Sede.Ejemplo.GOB.es:8443/tramite?x=1  ");
  call({app->widgets().activate_btn, "invoke"});
  // Waits for the worker to reach its first pause. The label is then polled separately, since its
  // text appears only once the event loop has run.
  ASSERT_TRUE(gate.wait_for_pauses(1));
  ASSERT_TRUE(wait_until([&] { return text(app->widgets().status_label) == "Cerrando Edge…"; }));
  EXPECT_EQ(style(app->widgets().status_label), "StatusMuted.TLabel");
  EXPECT_EQ(call({app->path(), "cget", "-cursor"}), "watch");
  EXPECT_EQ(call({app->widgets().activate_btn, "instate", "disabled"}), "1");
  EXPECT_EQ(call({app->widgets().deactivate_btn, "instate", "disabled"}), "1");
  gate.release();
  finish_action();
  // One pause of a second for each of the two stop passes.
  EXPECT_EQ(gate.pauses(), (std::vector<std::chrono::milliseconds>{1000ms, 1000ms}));
  EXPECT_EQ(call({app->path(), "cget", "-cursor"}), "");
  EXPECT_EQ(call({app->widgets().activate_btn, "instate", "disabled"}), "0");
  // The status line names the company and the holder's number, while the active label below shows
  // the subject's common name as the rules hold it.
  EXPECT_EQ(text(app->widgets().status_label),
            "Certificado activado: SOCIEDAD LIMITADA EJEMPLO SL (11111111H) \u2014 Abierto en Edge "
            "InPrivate");
  EXPECT_EQ(style(app->widgets().status_label), "StatusOk.TLabel");
  EXPECT_EQ(text(app->widgets().active_label), "Activo: 11111111H PEDRO RUIZ (R: B12345678)");
  // The field keeps what the user typed.
  EXPECT_EQ(var(app->widgets().url_var), "  www.Sede.Ejemplo.GOB.es:8443/tramite?x=1  ");

  // Startup boost off, then two stop passes of the chosen browser.
  EXPECT_EQ(g.registry.dword_value(kEdgePolicies, "StartupBoostEnabled"), 0u);
  const auto runs = g.processes.calls_of(Kind::run);
  ASSERT_EQ(runs.size(), 2u);
  // The two passes are identical: forced, by image name, each with a limit of five seconds.
  for (const auto& run : runs) {
    EXPECT_EQ(run.program, "/fake/system32/taskkill.exe");
    EXPECT_EQ(run.args, (std::vector<std::string>{"/f", "/im", "msedge.exe"}));
    EXPECT_EQ(run.time_limit, std::chrono::milliseconds(5000));
  }

  // The rules: the sites plus the address's base domain, for the selected certificate.
  EXPECT_EQ(policy_patterns(),
            (std::vector<std::string>{"https://[*.]uno.es", "https://[*.]dos.gob.es",
                                      "https://[*.]ejemplo.gob.es"}));
  for (const Json& rule : policies()) {
    EXPECT_EQ(rule["filter"]["ISSUER"]["CN"], "AC Representacion");
    EXPECT_EQ(rule["filter"]["SUBJECT"]["CN"], "11111111H PEDRO RUIZ (R: B12345678)");
  }
  // Edge was chosen, yet both browsers' keys receive the same three rules.
  for (const auto& key : {kChromeKey, kEdgeKey}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(g.registry.value_names(key), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(
        g.registry.string_value(key, "3"),
        R"json({"pattern": "https://[*.]ejemplo.gob.es", "filter": {"ISSUER": {"CN": "AC Representacion"}, "SUBJECT": {"CN": "11111111H PEDRO RUIZ (R: B12345678)"}}})json");
  }

  // The redirect page carries the completed address; the browser starts private on it.
  const std::string page = base::read_file(g.ctx.redirect_page);
  // The page holds the address in base64, so the search is for the encoded form. The blanks are
  // gone and https has been added, but the letter case is the user's.
  EXPECT_NE(page.find(base::base64_encode("https://www.Sede.Ejemplo.GOB.es:8443/tramite?x=1")),
            std::string::npos);
  const auto starts = g.processes.calls_of(Kind::start);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, "/opt/edge/msedge.exe");
  std::vector<std::string> expected = {"--inprivate"};
  expected.insert(expected.end(), std::begin(kSwitchesAfterMode), std::end(kSwitchesAfterMode));
  // The last argument is the path of the local page; the address itself does not appear on the
  // command line.
  expected.push_back(g.ctx.redirect_page.string());
  EXPECT_EQ(starts[0].args, expected);

  // "Desactivar" clears both places and says so; it needs no selection.
  call({app->widgets().cert_tree, "selection", "set", ""});
  // Deactivating must neither stop nor start a process, so this count has to be the same
  // afterwards.
  const size_t calls_before = g.processes.calls().size();
  call({app->widgets().deactivate_btn, "invoke"});
  finish_action();
  EXPECT_EQ(base::read_file(g.ctx.cfg.POLICIES_FILE), "[]");
  EXPECT_EQ(g.registry.value_names(kChromeKey), std::vector<std::string>{});
  EXPECT_EQ(g.registry.value_names(kEdgeKey), std::vector<std::string>{});
  EXPECT_EQ(text(app->widgets().status_label),
            "Certificado desactivado. El navegador volverá a mostrar el diálogo.");
  EXPECT_EQ(style(app->widgets().status_label), "StatusMuted.TLabel");
  EXPECT_EQ(text(app->widgets().active_label), "");
  EXPECT_EQ(g.processes.calls().size(), calls_before);
  EXPECT_TRUE(g.messages.empty());
}

TEST_F(ActivateTest, EachBrowserGetsItsPrivateSwitch) {
  open();
  struct Case {
    const char* browser;
    const char* exe;
    const char* image;
    // The private mode switch that comes before the common ones. It is empty for Firefox, whose
    // whole argument list is set further down.
    std::vector<std::string> mode;
  } cases[] = {
      {"Chrome", "/opt/chrome/chrome.exe", "chrome.exe", {"--incognito"}},
      {"Firefox", "/opt/firefox/firefox.exe", "firefox.exe", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.browser);
    // The process log grows over both cases, so the calls of this case are found from this offset
    // on.
    const size_t before = g.processes.calls().size();
    // A fresh registry per case proves that the values checked below come from this activation and
    // not from the one before.
    g.registry = fakes::FakeRegistry();
    activate("AAAA1111", c.browser, "http://plain.ejemplo.es/");
    EXPECT_EQ(text(app->widgets().status_label),
              std::string("Certificado activado: ANA GARCIA LOPEZ (00000000T) \u2014 Abierto en ") +
                  c.browser + " InPrivate");
    // Edge's startup boost policy is written although another browser was chosen.
    EXPECT_EQ(g.registry.dword_value(kEdgePolicies, "StartupBoostEnabled"), 0u);
    EXPECT_EQ(g.registry.value_names(kChromeKey).size(), 3u);
    EXPECT_EQ(g.registry.value_names(kEdgeKey).size(), 3u);
    EXPECT_EQ(policy_patterns().back(), "https://[*.]ejemplo.es");
    const auto calls = g.processes.calls();
    // Three new calls: two stop passes, then one start.
    ASSERT_EQ(calls.size(), before + 3);
    EXPECT_EQ(calls[before].kind, Kind::run);
    // The image name to stop is the last argument of taskkill, and it has to match the chosen
    // browser.
    EXPECT_EQ(calls[before].args.back(), c.image);
    EXPECT_EQ(calls[before + 1].kind, Kind::run);
    const std::vector<fakes::FakeProcessRunner::Call> starts = {calls[before + 2]};
    EXPECT_EQ(starts[0].kind, Kind::start);
    EXPECT_EQ(starts[0].program, c.exe);
    std::vector<std::string> expected = c.mode;
    if (std::string(c.browser) == "Firefox") {
      // Firefox has its own switch, followed directly by the page.
      expected = {"-private-window"};
    } else {
      expected.insert(expected.end(), std::begin(kSwitchesAfterMode), std::end(kSwitchesAfterMode));
    }
    expected.push_back(g.ctx.redirect_page.string());
    EXPECT_EQ(starts[0].args, expected);
    // A plain "http" address keeps its scheme.
    EXPECT_NE(
        base::read_file(g.ctx.redirect_page).find(base::base64_encode("http://plain.ejemplo.es/")),
        std::string::npos);
  }
}

TEST_F(ActivateTest, AnAddressAlreadyCoveredAddsNoRule) {
  lists::save_sites(
      g.ctx.cfg,
      Json::parse(R"(["https://[*.]uno.es", "https://[*.]ejemplo.es", "https://[*.]uno.es", 5])"));
  open();
  activate("AAAA1111", "Edge", "https://www.ejemplo.es");
  EXPECT_EQ(policy_patterns(),
            (std::vector<std::string>{"https://[*.]uno.es", "https://[*.]ejemplo.es"}));
  EXPECT_EQ(style(app->widgets().status_label), "StatusOk.TLabel");
}

TEST_F(ActivateTest, EarlyChecksStopBeforeAnythingHappens) {
  struct Case {
    const char* name;
    bool no_browsers;
    bool select;
    const char* url;
    const char* icon;
    const char* title;
    const char* text;
  } cases[] = {
      {"no selection, no browser, no address", true, false, "", "info", "Oblenta",
       "Selecciona un certificado de la lista."},
      {"no browser, no address", true, true, "", "error", "Error",
       "No se encontró ningún navegador.\n\nInstala Microsoft Edge o Google Chrome, los "
       "navegadores que presentan el certificado por sí solos, y vuelve a abrir Oblenta."},
      {"blank address", false, true, "   ", "info", "Oblenta",
       "Pega la URL de la web a la que quieres acceder."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before open(), so the new window finds no browser to offer.
    if (c.no_browsers) g.env.path.clear();
    open();
    if (c.no_browsers) {
      EXPECT_EQ(var(app->widgets().browser_var), "");
      // The box says why there is nothing to choose.
      EXPECT_EQ(call({app->widgets().browser_combo, "get"}), "Ningún navegador encontrado");
      EXPECT_EQ(call({app->widgets().browser_combo, "cget", "-state"}), "disabled");
    }
    if (c.select) select_row("AAAA1111");
    set(app->widgets().url_var, c.url);
    // Opening the window may leave traces of its own, so both records are emptied to show just
    // what the click does.
    g.messages.clear();
    g.registry.clear_log();
    call({app->widgets().activate_btn, "invoke"});
    finish_action();
    ASSERT_EQ(g.messages.size(), 1u);
    EXPECT_EQ(g.messages[0].icon, c.icon);
    EXPECT_EQ(g.messages[0].title, c.title);
    EXPECT_EQ(g.messages[0].text, c.text);
    EXPECT_TRUE(g.processes.calls().empty());
    EXPECT_TRUE(g.registry.log().empty());
    EXPECT_FALSE(std::filesystem::exists(g.ctx.cfg.POLICIES_FILE));
    EXPECT_EQ(text(app->widgets().status_label), "");
    // Makes Edge available again, because the blank address case has to get past the browser
    // check.
    g.env.path["msedge"] = "/opt/edge/msedge.exe";
  }
}

TEST_F(ActivateTest, FailuresGoToTheStatusLine) {
  struct Case {
    const char* name;
    std::function<void(GuiContext&)> arrange;
    const char* url;
    bool stopped;          // taskkill ran
    // Also false when the registry fails, although the file is written before the keys: the file
    // is put back in that case.
    bool rules_in_file;    // policies.json holds the new rules
    // True even though the start fails, because the fake records the attempt.
    bool started;          // the browser was started
    const char* text_has;  // part of the error text
  } cases[] = {
      {"address the parser rejects", [](GuiContext&) {}, "https://exa mple.com", false, false,
       false, "Error: La dirección no es válida."},
      {"policy file cannot be written",
       [](GuiContext& g) { std::filesystem::create_directories(g.ctx.cfg.POLICIES_FILE / "x"); },
       "https://sede.ejemplo.es", true, false, false,
       "Error: El sistema no pudo completar la operación ("},
      {"registry key cannot be opened",
       [](GuiContext& g) { g.registry.fail(Op::create, kChromeKey); }, "https://sede.ejemplo.es",
       true, false, false, "Error: El sistema no pudo completar la operación (fake registry: "},
      {"browser cannot be started",
       [](GuiContext& g) { g.processes.push_start_error(fakes::FakeProcessRunner::not_found()); },
       "https://sede.ejemplo.es", true, true, true, "Error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuiContext fresh;
    // Each case on its own data directory and fakes.
    lists::save_sites(fresh.ctx.cfg, Json::parse(R"(["https://[*.]uno.es"])"));
    fresh.set_certs(sample_certs());
    // The fault is set up after the site list is saved and before the window exists, so it strikes
    // during the activation.
    c.arrange(fresh);
    auto window = ui::OblentaApp::create(fresh.ctx, ".failing");
    fresh.join_workers();
    pump();
    // No browser is set here, so the run uses the one the window selected by itself.
    call({window->widgets().cert_tree, "selection", "set", "AAAA1111"});
    set(window->widgets().url_var, c.url);
    call({window->widgets().activate_btn, "invoke"});
    // Qualified because the fixture has a member of the same name that would hide this one. The
    // free function takes the context and window to wait for, here not the fixture's.
    gui_test::finish_action(fresh, *window);
    const std::string status = text(window->widgets().status_label);
    EXPECT_EQ(status.rfind(c.text_has, 0), 0u) << status;
    EXPECT_GT(status.size(), std::string("Error: ").size());
    EXPECT_EQ(style(window->widgets().status_label), "StatusErr.TLabel");
    EXPECT_EQ(!fresh.processes.calls_of(Kind::run).empty(), c.stopped);
    EXPECT_EQ(!fresh.processes.calls_of(Kind::start).empty(), c.started);
    // Tests for a regular file first, because one case has put a folder at this path and reading
    // it would fail.
    const bool rules = std::filesystem::is_regular_file(fresh.ctx.cfg.POLICIES_FILE) &&
                       base::read_file(fresh.ctx.cfg.POLICIES_FILE) != "[]";
    EXPECT_EQ(rules, c.rules_in_file);
    // The active label is refreshed only after a complete success.
    EXPECT_EQ(text(window->widgets().active_label), "");
    EXPECT_TRUE(fresh.messages.empty());
    // The window goes first, then the workers are joined while the context and its fakes still
    // exist.
    window.reset();
    fresh.join_workers();
  }
}

// An address whose host is missing or whose base domain is a public suffix would arm the
// certificate for every site, or every site under it: refused before anything is stopped or
// written.
TEST_F(ActivateTest, AnAddressForEverySiteIsRefusedBeforeAnythingHappens) {
  struct Case {
    const char* url;
    const char* status;
  } cases[] = {
      {"https://", "Error: La dirección no indica ningún sitio web."},
      {"https://:443/", "Error: La dirección no indica ningún sitio web."},
      {"https://?x", "Error: La dirección no indica ningún sitio web."},
      {"es",
       "Error: La dirección no indica un sitio concreto: el certificado se presentaría en "
       "todos los sitios terminados en «.es». Escribe la dirección completa de la sede."},
      {"https://gob.es",
       "Error: La dirección no indica un sitio concreto: el certificado se "
       "presentaría en todos los sitios terminados en «.gob.es». Escribe la "
       "dirección completa de la sede."},
      {"https://[::1", "Error: La dirección no es válida."},
  };
  // One window serves the whole table. The process log is not cleared between cases, so its being
  // empty each time also covers the cases before.
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    g.registry.clear_log();
    activate("AAAA1111", "Edge", c.url);
    EXPECT_EQ(text(app->widgets().status_label), c.status);
    EXPECT_EQ(style(app->widgets().status_label), "StatusErr.TLabel");
    EXPECT_TRUE(g.processes.calls().empty());
    EXPECT_TRUE(g.registry.log().empty());
    EXPECT_FALSE(std::filesystem::exists(g.ctx.cfg.POLICIES_FILE));
    EXPECT_TRUE(g.messages.empty());
  }
}

// A backslash ends the host for the browser: the pattern is built from the host it visits.
TEST_F(ActivateTest, TheRulesFollowTheHostTheBrowserVisits) {
  // The doubled backslash is one character in the address. In the second case, taking the text
  // before "@" as user data would give the host "es"; ending the host at the backslash gives
  // sede.agenciatributaria.gob.es, which reduces to agenciatributaria.gob.es.
  struct Case {
    const char* url;
    const char* pattern;
  } cases[] = {
      {"https://sede.agenciatributaria.gob.es\\@", "https://[*.]agenciatributaria.gob.es"},
      {"https://sede.agenciatributaria.gob.es\\@es", "https://[*.]agenciatributaria.gob.es"},
      {"https://otro.example\\@sede.agenciatributaria.gob.es", "https://[*.]otro.example"},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    activate("AAAA1111", "Edge", c.url);
    EXPECT_EQ(style(app->widgets().status_label), "StatusOk.TLabel")
        << text(app->widgets().status_label);
    // Each activation replaces the earlier rules, so the list stays at the two sites plus the
    // pattern of the current address.
    EXPECT_EQ(policy_patterns(), (std::vector<std::string>{"https://[*.]uno.es",
                                                           "https://[*.]dos.gob.es", c.pattern}));
  }
}

// A hand-edited sites.json: its unsafe patterns never reach the rules, the others do, and the
// file keeps all of them.
TEST_F(ActivateTest, UnsafePatternsOfAHandEditedSiteListAreLeftOut) {
  // Eight entries, of which uno.es and dos.gob.es are usable. The others have no host, are a bare
  // public suffix such as es, gob.es or cat, match everything, or carry a path.
  const std::string edited =
      R"(["https://[*.]", "https://[*.]uno.es", "https://[*.]es", "https://[*.]gob.es", "*",)"
      R"( "https://[*.]uno.es/@x", "https://[*.]cat", "https://[*.]dos.gob.es"])";
  // Written as raw text and not through save_sites, so the file holds exactly what a hand edit
  // would leave.
  base::write_file_atomic(g.ctx.cfg.SITES_FILE, edited);
  open();
  activate("AAAA1111", "Edge", "https://sede.ejemplo.es");
  EXPECT_EQ(style(app->widgets().status_label), "StatusOk.TLabel")
      << text(app->widgets().status_label);
  EXPECT_EQ(policy_patterns(),
            (std::vector<std::string>{"https://[*.]uno.es", "https://[*.]dos.gob.es",
                                      "https://[*.]ejemplo.es"}));
  for (const auto& key : {kChromeKey, kEdgeKey}) {
    // The names run from 1 to 3 without gaps: patterns that are left out use up no number.
    EXPECT_EQ(g.registry.value_names(key), (std::vector<std::string>{"1", "2", "3"}));
  }
  EXPECT_EQ(base::read_file(g.ctx.cfg.SITES_FILE), edited);
}

// The registry fails after policies.json took the new rules (a nearly full disk): everything
// goes back, so after a restart the window still names the certificate the browsers present.
TEST_F(ActivateTest, AFailedRegistryWriteLeavesTheEarlierCertificateActive) {
  open();
  activate("AAAA1111", "Edge", "sede.ejemplo.es");
  ASSERT_EQ(text(app->widgets().active_label), "Activo: GARCIA LOPEZ ANA - 00000000T");
  // The file and both keys are recorded after a good activation; both failing actions below have
  // to end in this same state.
  const std::string file_before = base::read_file(g.ctx.cfg.POLICIES_FILE);
  const auto edge_before = g.registry.values(kEdgeKey);
  const auto chrome_before = g.registry.values(kChromeKey);

  // The second action starts from what the first one left, so it also depends on the first failure
  // having been undone in full.
  for (const char* action : {"activate", "deactivate"}) {
    SCOPED_TRACE(action);
    // Fails a single flush of the Edge key, so writes made while restoring the old state can
    // succeed.
    g.registry.fail_once(Op::flush, kEdgeKey, "", std::errc::no_space_on_device);
    if (std::string(action) == "activate") {
      activate("BBBB2222", "Edge", "sede.otra.es");
    } else {
      call({app->widgets().deactivate_btn, "invoke"});
      finish_action();
    }
    EXPECT_EQ(text(app->widgets().status_label).rfind("Error: ", 0), 0u)
        << text(app->widgets().status_label);
    EXPECT_EQ(style(app->widgets().status_label), "StatusErr.TLabel");
    EXPECT_EQ(base::read_file(g.ctx.cfg.POLICIES_FILE), file_before);
    EXPECT_EQ(g.registry.values(kChromeKey).size(), chrome_before.size());
    for (size_t i = 0; i < chrome_before.size(); ++i) {
      EXPECT_EQ(g.registry.values(kChromeKey)[i].second.text, chrome_before[i].second.text);
    }
    // A hard check on the size, because the loop below indexes the current values by the recorded
    // positions.
    ASSERT_EQ(g.registry.values(kEdgeKey).size(), edge_before.size());
    for (size_t i = 0; i < edge_before.size(); ++i) {
      EXPECT_EQ(g.registry.values(kEdgeKey)[i].second.text, edge_before[i].second.text);
    }
    EXPECT_EQ(text(app->widgets().active_label), "Activo: GARCIA LOPEZ ANA - 00000000T");
  }
  // The next start reads policies.json again.
  open();
  EXPECT_EQ(text(app->widgets().active_label), "Activo: GARCIA LOPEZ ANA - 00000000T");
}

// The one-time repair of the policy keys' permissions, with a stand-in for the elevated start.
class FakePolicyAccess : public platform::PolicyAccess {
 public:
  explicit FakePolicyAccess(std::function<void()> on_repair) : on_repair_(std::move(on_repair)) {}
  // Counts before it runs the callback, so a repair that throws is counted as well. The declined
  // elevation case relies on this when it expects one repair.
  void repair() override {
    ++repairs;
    on_repair_();
  }
  int repairs = 0;

 private:
  std::function<void()> on_repair_;
};

TEST_F(ActivateTest, AccessDeniedOffersTheRepairAndRetries) {
  struct Case {
    const char* name;
    std::errc error;     // what the Chrome key's opening fails with
    bool answer;         // the user's answer to the question
    // Has no effect when repair_throws is set, since the exception leaves the callback before the
    // failures are cleared.
    bool repair_mends;   // the repair lets the keys be written
    bool repair_throws;  // the elevated start was declined
    int questions;       // questions asked
    int repairs;         // repairs run
    const char* status;  // the status line begins with
  } cases[] = {
      {"repaired", std::errc::permission_denied, true, true, false, 1, 1, "Certificado activado: "},
      {"the user says no", std::errc::permission_denied, false, true, false, 1, 0,
       "Error: Windows no deja escribir las directivas de Chrome y Edge (acceso denegado)."},
      {"elevation declined", std::errc::permission_denied, true, true, true, 1, 1,
       "Error: Se canceló la reparación"},
      {"still denied after the repair", std::errc::permission_denied, true, false, false, 1, 1,
       "Error: El sistema no pudo completar la operación (fake registry: "},
      {"another failure asks nothing", std::errc::io_error, true, true, false, 0, 0,
       "Error: El sistema no pudo completar la operación (fake registry: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuiContext fresh;
    lists::save_sites(fresh.ctx.cfg, Json::parse(R"(["https://[*.]uno.es"])"));
    fresh.set_certs(sample_certs());
    // This failure lasts until it is cleared, so the second attempt after the repair fails again
    // unless the repair mends the keys.
    fresh.registry.fail(Op::create, kChromeKey, {}, c.error);
    FakePolicyAccess access([&] {
      if (c.repair_throws) {
        throw std::runtime_error(
            "Se canceló la reparación: Windows no concedió el permiso de administrador.");
      }
      if (c.repair_mends) fresh.registry.clear_failures();
    });
    // The context holds a plain pointer to this local object, which has to live until the window
    // is gone and the workers are joined.
    fresh.ctx.policy_access = &access;
    std::vector<std::string> questions;
    // Stands in for the question box: it records each question and gives the answer of the case.
    fresh.ctx.ask_yes_no = [&](const std::string& title, const std::string& message) {
      EXPECT_EQ(title, "Oblenta");
      questions.push_back(message);
      return c.answer;
    };
    auto window = ui::OblentaApp::create(fresh.ctx, ".repair");
    fresh.join_workers();
    pump();
    call({window->widgets().cert_tree, "selection", "set", "AAAA1111"});
    set(window->widgets().url_var, "https://sede.ejemplo.es");
    call({window->widgets().activate_btn, "invoke"});
    gui_test::finish_action(fresh, *window);
    const std::string status = text(window->widgets().status_label);
    EXPECT_EQ(status.rfind(c.status, 0), 0u) << status;
    // At most one question per activation. When access is still denied after the repair, the
    // second failure goes to the status line and the user is not asked again.
    ASSERT_EQ(static_cast<int>(questions.size()), c.questions);
    if (!questions.empty()) {
      EXPECT_NE(questions[0].find("acceso denegado"), std::string::npos);
      EXPECT_NE(questions[0].find("¿Reparar los permisos ahora?"), std::string::npos);
    }
    EXPECT_EQ(access.repairs, c.repairs);
    const bool repaired = std::string(c.name) == "repaired";
    // Both keys hold rules after a successful repair and neither does in the other cases, so a
    // failure on Chrome's key leaves nothing in Edge's.
    EXPECT_EQ(!fresh.registry.value_names(kChromeKey).empty(), repaired);
    EXPECT_EQ(!fresh.registry.value_names(kEdgeKey).empty(), repaired);
    window.reset();
    fresh.join_workers();
  }
}

// The rules are written first without a fault, so that deactivating has something to clear when
// Edge's key refuses to open.
TEST_F(ActivateTest, AccessDeniedOnDeactivateIsRepairedToo) {
  open();
  activate("AAAA1111", "Edge", "sede.ejemplo.es");
  FakePolicyAccess access([&] { g.registry.clear_failures(); });
  g.ctx.policy_access = &access;
  int questions = 0;
  // Counts the question and answers yes: the counter is at least 1 by the time it is compared.
  g.ctx.ask_yes_no = [&](const std::string&, const std::string&) { return ++questions > 0; };
  g.registry.fail(Op::create, kEdgeKey);
  call({app->widgets().deactivate_btn, "invoke"});
  finish_action();
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(access.repairs, 1);
  EXPECT_EQ(text(app->widgets().status_label).rfind("Certificado desactivado.", 0), 0u);
  EXPECT_TRUE(g.registry.value_names(kEdgeKey).empty());
  // The fake is local to this test while the context belongs to the fixture, so the pointer is
  // reset before the fake goes out of scope.
  g.ctx.policy_access = nullptr;
}

// The label has to go on naming the certificate after a deactivation that failed; it is cleared by
// one that succeeds.
TEST_F(ActivateTest, AFailedDeactivateKeepsTheActiveLabel) {
  open();
  activate("AAAA1111", "Edge", "sede.ejemplo.es");
  ASSERT_EQ(text(app->widgets().active_label), "Activo: GARCIA LOPEZ ANA - 00000000T");
  g.registry.fail(Op::create, kEdgeKey);
  call({app->widgets().deactivate_btn, "invoke"});
  finish_action();
  EXPECT_EQ(text(app->widgets().status_label).rfind("Error: ", 0), 0u);
  EXPECT_EQ(style(app->widgets().status_label), "StatusErr.TLabel");
  EXPECT_EQ(text(app->widgets().active_label), "Activo: GARCIA LOPEZ ANA - 00000000T");
}

TEST_F(ActivateTest, HostileCertificateIsActivatedAsPlainText) {
  const auto marker = g.dir / "INJECTED";
  // Tcl would run the bracketed command and expand the variable if this text were ever evaluated,
  // and the open brace would unbalance a script. Subject, issuer and address all carry such text.
  const std::string cn = "[exec touch " + marker.string() + "] $env(HOME) {x";
  g.set_certs({make_cert("H1", "CN=" + cn + ", O=[exec touch " + marker.string() + "], C=ES",
                         "2099-01-01", "CN=$env(HOME) {, C=ES")});
  open();
  activate("H1", "Edge", "https://ejemplo.es/[exec touch " + marker.string() + "]");
  EXPECT_EQ(style(app->widgets().status_label), "StatusOk.TLabel")
      << text(app->widgets().status_label);
  EXPECT_EQ(text(app->widgets().active_label), "Activo: " + cn);
  // The names must reach the rule character for character, with the Tcl signs intact.
  const Json rule = policies().at(0);
  EXPECT_EQ(rule["filter"]["SUBJECT"]["CN"], cn);
  EXPECT_EQ(rule["filter"]["ISSUER"]["CN"], "$env(HOME) {");
  // The marker would exist if any of the bracketed commands had run.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ActivateTest, AccessComboboxNarrowsAsTheUserTypes) {
  open();
  // In file order and with the repeated name kept twice, so the drop-down matches the stored list
  // entry by entry.
  const std::vector<std::string> all = {"AEAT - Sede Electrónica", "AEAT - Acceso con certificado",
                                        "Seguridad Social - Sede", "Seguridad Social - Sede",
                                        "DEHu - Notificaciones"};
  EXPECT_EQ(app->all_access_names(), all);
  set(app->widgets().url_var, "https://tecleada.es");
  struct Case {
    const char* typed;
    std::vector<std::string> offered;
  } cases[] = {
      {"aeat", {all[0], all[1]}},
      {"  SEDE ", {all[0], all[2], all[3]}},
      {"notif", {all[4]}},
      {"zzz", all},
      {"", all},
      {"AEAT - Acceso con certificado", all},  // an exact name keeps the full list
      {"aeat - acceso con certificado", {all[1]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    set(app->widgets().access_var, c.typed);
    // Setting the variable is enough to narrow the list; no key press is needed.
    EXPECT_EQ(interp().call_list({app->widgets().access_combo, "cget", "-values"}), c.offered);
    // Typing never fills the address field.
    EXPECT_EQ(var(app->widgets().url_var), "https://tecleada.es");
    EXPECT_EQ(var(app->widgets().access_var), c.typed);
  }
  // Picking from the drop-down fills it; a repeated name gives the first entry's address.
  set(app->widgets().access_var, "Seguridad Social - Sede");
  // Tk sends this event when the user picks an entry, and setting the variable does not. It has to
  // be generated here to have the address filled in.
  call({"event", "generate", app->widgets().access_combo, "<<ComboboxSelected>>"});
  EXPECT_EQ(var(app->widgets().url_var), "https://sede.seg-social.es");
  set(app->widgets().access_var, "no existe");
  // A name that is not in the list leaves the address of the previous pick in place.
  call({"event", "generate", app->widgets().access_combo, "<<ComboboxSelected>>"});
  EXPECT_EQ(var(app->widgets().url_var), "https://sede.seg-social.es");

  // A refresh selects the first access again and replaces the typed address.
  set(app->widgets().url_var, "https://otra.es");
  app->_refresh_access_combo();
  EXPECT_EQ(var(app->widgets().access_var), all[0]);
  EXPECT_EQ(var(app->widgets().url_var), "https://sede.agenciatributaria.gob.es");
  EXPECT_EQ(interp().call_list({app->widgets().access_combo, "cget", "-values"}), all);

  // An empty list offers nothing and leaves the text and the address alone.
  set(app->widgets().url_var, "https://otra.es");
  // Contrast with the refresh above: with no first access to select, just the offered names
  // change.
  app->set_accesses(Json::array());
  EXPECT_EQ(interp().call_list({app->widgets().access_combo, "cget", "-values"}),
            std::vector<std::string>{});
  EXPECT_EQ(var(app->widgets().access_var), all[0]);
  EXPECT_EQ(var(app->widgets().url_var), "https://otra.es");
}

}  // namespace
}  // namespace oblenta::gui_test
