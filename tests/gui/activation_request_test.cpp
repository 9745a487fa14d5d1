// "Activar y abrir" acts on what the user chose when pressing the button: a list update from the
// service changes the access box's choices, never the text typed or the address picked; a
// warning's "Continuar" carries out the request the warning described, whatever changed in the
// window meanwhile; and accepting one warning never skips the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "oblenta/lists.h"
#include "tests/gui/main_window_fixture.h"

namespace oblenta::gui_test {
namespace {

using Kind = fakes::FakeProcessRunner::Kind;

// An expired certificate asks before it is activated.
constexpr const char* kExpired = "CCCC3333";

class ActivationRequestTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    lists::save_sites(g.ctx.cfg, Json::parse(R"(["https://[*.]uno.es"])"));
    lists::save_accesses(g.ctx.cfg, Json::parse(R"([
      {"name": "Primera", "url": "https://primera.es"},
      {"name": "Segunda", "url": "https://segunda.es"}])"));
    g.set_certs(sample_certs());
  }

  void TearDown() override {
    if (app && dialog_open()) call({"destroy", app->warning_dialog()});
    MainWindowTest::TearDown();
  }

  bool dialog_open() {
    return !app->warning_dialog().empty() && interp().exists(app->warning_dialog());
  }

  // The service's list update: the file merged on the worker, then the reload on this thread.
  void deliver_access_update() {
    lists::save_accesses(g.ctx.cfg, Json::parse(R"([
      {"name": "Del servicio", "url": "https://servicio.es"},
      {"name": "Primera", "url": "https://primera.es"},
      {"name": "Segunda", "url": "https://segunda.es"}])"));
    app->_on_data_updated("accesos");
    pump();
  }

  std::vector<std::string> patterns() {
    std::vector<std::string> out;
    for (const Json& rule : Json::parse(base::read_file(g.ctx.cfg.POLICIES_FILE))) {
      out.push_back(rule["pattern"].get<std::string>());
    }
    return out;
  }

  void start_activation(const std::string& row, const std::string& browser,
                        const std::string& url) {
    select_row(row);
    set(app->widgets().browser_var, browser);
    set(app->widgets().url_var, url);
    call({app->widgets().activate_btn, "invoke"});
    pump();
  }
};

TEST_F(ActivationRequestTest, AListUpdateKeepsWhatTheUserTypedOrPicked) {
  const struct {
    const char* name;
    const char* access_text;  // what the access box holds
    const char* url;          // what the address field holds
    std::vector<std::string> offered;
  } cases[] = {
      {"an access picked", "Segunda", "https://segunda.es", {"Del servicio", "Primera", "Segunda"}},
      {"an address typed",
       "Primera",
       "https://escrita.a.mano.es",
       {"Del servicio", "Primera", "Segunda"}},
      {"a fragment typed in the box", "ser", "https://escrita.es", {"Del servicio"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lists::save_accesses(g.ctx.cfg, Json::parse(R"([
      {"name": "Primera", "url": "https://primera.es"},
      {"name": "Segunda", "url": "https://segunda.es"}])"));
    open();
    set(app->widgets().access_var, c.access_text);
    set(app->widgets().url_var, c.url);
    deliver_access_update();
    EXPECT_EQ(var(app->widgets().access_var), c.access_text);
    EXPECT_EQ(var(app->widgets().url_var), c.url);
    EXPECT_EQ(app->all_access_names(),
              (std::vector<std::string>{"Del servicio", "Primera", "Segunda"}));
    EXPECT_EQ(interp().call_list({app->widgets().access_combo, "cget", "-values"}), c.offered);
  }
}

TEST_F(ActivationRequestTest, ContinueArmsTheSiteAndBrowserTheWarningDescribed) {
  open();
  start_activation(kExpired, "Chrome", "https://sede.descrita.es");
  ASSERT_TRUE(dialog_open());
  // While the dialog is open: a list update arrives, the list is reloaded (the selection goes)
  // and the window's fields change under it.
  deliver_access_update();
  press_key(app->path(), "<F5>");
  finish_loads();
  set(app->widgets().url_var, "https://otra.es");
  set(app->widgets().browser_var, "Edge");
  ASSERT_TRUE(dialog_open());
  call({app->warning_dialog() + ".buttons.continue_btn", "invoke"});
  finish_action();

  EXPECT_TRUE(g.messages.empty());  // no "Selecciona un certificado"
  EXPECT_EQ(text(app->widgets().status_label),
            "Certificado activado: SANZ MARTA (22222222J) \u2014 Abierto en Chrome InPrivate");
  EXPECT_EQ(patterns(),
            (std::vector<std::string>{"https://[*.]uno.es", "https://[*.]descrita.es"}));
  const auto starts = g.processes.calls_of(Kind::start);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program.filename(), "chrome.exe");
  for (const auto& run : g.processes.calls_of(Kind::run)) {
    ASSERT_EQ(run.args.size(), 3u);
    EXPECT_EQ(run.args[2], "chrome.exe");
  }
}

TEST_F(ActivationRequestTest, AcceptingOneWarningNeverSkipsTheNext) {
  open();
  start_activation(kExpired, "Chrome", "https://sede.uno.es");
  ASSERT_TRUE(dialog_open());
  // The selection goes while the dialog is open; "Continuar" still acts on the certificate the
  // dialog named.
  press_key(app->path(), "<F5>");
  finish_loads();
  call({app->warning_dialog() + ".buttons.continue_btn", "invoke"});
  finish_action();
  EXPECT_EQ(text(app->widgets().active_label), "Activo: SANZ MARTA - 22222222J");
  EXPECT_TRUE(g.messages.empty());

  // The same certificate again: asked again, and nothing runs before the answer.
  const auto starts = g.processes.calls_of(Kind::start).size();
  start_activation(kExpired, "Chrome", "https://sede.uno.es");
  EXPECT_TRUE(dialog_open());
  EXPECT_EQ(g.processes.calls_of(Kind::start).size(), starts);
  // An empty address is refused before any question.
  call({"destroy", app->warning_dialog()});
  pump();
  start_activation(kExpired, "Chrome", "   ");
  EXPECT_FALSE(dialog_open());
  ASSERT_EQ(g.messages.size(), 1u);
  EXPECT_EQ(g.messages[0].text, "Pega la URL de la web a la que quieres acceder.");
  start_activation(kExpired, "Chrome", "https://sede.uno.es");
  EXPECT_TRUE(dialog_open());
}

}  // namespace
}  // namespace oblenta::gui_test
