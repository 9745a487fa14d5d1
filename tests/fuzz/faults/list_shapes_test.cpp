// List files that hold valid JSON of another shape (an object, elements that are no text or no
// entry, members of the wrong type): the main window still opens, offers what is usable, and
// "Activar y abrir", the access dialog and a policies.json of another shape all work without a
// C++ exception's text ever reaching the screen. The files are left as the user had them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file.h"
#include "tests/base/test_files.h"
#include "tests/gui/main_window_fixture.h"

namespace oblenta::gui_test {
namespace {

struct Shapes {
  const char* name;
  const char* sites;     // sites.json
  const char* accesses;  // accesos.json
  std::vector<std::string> usable_sites;
  std::vector<std::string> offered_names;  // the combobox: each element's name, "" for none
};

const Shapes kShapes[] = {
    {"objects", R"({"https://[*.]a.es": true})", R"({"name": "A", "url": "https://a.es"})", {}, {}},
    {"scalars", "\"https://[*.]a.es\"", "42", {}, {}},
    {"elements of other kinds",
     R"([1, null, "https://[*.]b.es", {"x": 1}, ["https://[*.]c.es"]])",
     R"([1, "texto", null, {"name": 5, "url": ["u"]}, {"url": "https://sin-nombre.es"},
        {"name": "Bueno", "url": "https://bueno.es", "extra": {"a": [1]}}])",
     {"https://[*.]b.es"},
     {"", "", "", "", "", "Bueno"}},
};

class ListShapes : public MainWindowTest, public ::testing::WithParamInterface<Shapes> {};

bool has_exception_text(const std::string& text) {
  return text.find("json.exception") != std::string::npos ||
         text.find("type must be") != std::string::npos || text.find("std::") != std::string::npos;
}

TEST_P(ListShapes, WindowOpensActivatesAndManagesAccesses) {
  const Shapes& s = GetParam();
  test_support::put_file(g.ctx.cfg.SITES_FILE, s.sites);
  test_support::put_file(g.ctx.cfg.ACCESSES_FILE, s.accesses);
  g.set_certs(sample_certs());
  open();

  // Valid JSON is loaded as it is and the files stay untouched.
  EXPECT_EQ(app->sites(), Json::parse(s.sites));
  EXPECT_EQ(base::read_file(g.ctx.cfg.SITES_FILE), s.sites);
  EXPECT_EQ(base::read_file(g.ctx.cfg.ACCESSES_FILE), s.accesses);
  EXPECT_EQ(app->all_access_names(), s.offered_names);
  EXPECT_FALSE(has_exception_text(text(app->widgets().status_label)))
      << text(app->widgets().status_label);
  EXPECT_TRUE(g.messages.empty());

  // "Activar y abrir" writes the usable sites and the address's own pattern.
  select_row("AAAA1111");
  set(app->widgets().browser_var, "Chrome");
  set(app->widgets().url_var, "sede.nueva.gob.es/ruta");
  call({app->widgets().activate_btn, "invoke"});
  finish_action();
  EXPECT_EQ(style(app->widgets().status_label), "StatusOk.TLabel")
      << text(app->widgets().status_label);
  std::vector<std::string> patterns;
  for (const Json& rule : Json::parse(base::read_file(g.ctx.cfg.POLICIES_FILE))) {
    patterns.push_back(rule["pattern"].get<std::string>());
  }
  std::vector<std::string> expected = s.usable_sites;
  expected.push_back("https://[*.]nueva.gob.es");
  EXPECT_EQ(patterns, expected);

  // The access dialog opens over such a list and closes again.
  app->_manage_accesses();
  pump();
  const std::string dialog = app->path() + ".accesses_dialog";
  if (interp().exists(dialog)) {
    press_key(dialog, "<Escape>");
    pump();
  }
  EXPECT_FALSE(has_exception_text(text(app->widgets().status_label)))
      << text(app->widgets().status_label);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ListShapes, ::testing::ValuesIn(kShapes), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// policies.json of shapes the program never writes: the active label stays empty, silently.
TEST_F(MainWindowTest, PolicyFileOfAnotherShapeShowsNoActiveCertificate) {
  const char* shapes[] = {R"({"filter": {"SUBJECT": {"CN": "X"}}})", R"(["texto"])",
                          R"([{"filter": [1]}])", R"([{"filter": {"SUBJECT": {"CN": 5}}}])", "7"};
  g.set_certs(sample_certs());
  for (const char* shape : shapes) {
    SCOPED_TRACE(shape);
    test_support::put_file(g.ctx.cfg.POLICIES_FILE, shape);
    open();
    EXPECT_EQ(text(app->widgets().active_label), "");
    EXPECT_TRUE(g.messages.empty());
  }
}

}  // namespace
}  // namespace oblenta::gui_test
