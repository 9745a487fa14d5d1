// The main window from the keyboard alone, each path driven by its key's bindings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oblenta/ui/main_keys.h"
#include "tests/gui/main_window_fixture.h"

namespace oblenta::gui_test {
namespace {

// Thirty certificates, so that a page of the list is less than all of it.
std::vector<Json> many() {
  std::vector<Json> certs;
  for (int i = 0; i < 30; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    certs.push_back(make_cert("T" + n, "CN=TITULAR " + n + " - 000000" + n + "A, C=ES",
                              "2099-01-01T00:00:00Z"));
  }
  return certs;
}

class MainKeysTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    g.ctx.search_debounce_ms = 1;
    g.set_certs(many());
    open();
  }
  const ui::MainWidgets& w() { return app->widgets(); }
  std::string selected() {
    const auto sel = interp().call_list({w().cert_tree, "selection"});
    return sel.empty() ? "" : sel.front();
  }
  // Where the keyboard is in the window, as Tk records it (other test programs on the display
  // may hold the X focus).
  std::string focus() { return call({"focus", "-lastfor", app->path()}); }
};

TEST_F(MainKeysTest, CtrlFAndATypedLetterGoToTheSearch) {
  call({"focus", w().cert_tree});
  press_key(w().cert_tree, "<Control-KeyPress-f>");
  EXPECT_EQ(focus(), w().search_entry);

  set(w().search_var, "");
  call({"focus", w().cert_tree});
  press_key(w().cert_tree, "<KeyPress>", {{"%A", "t"}, {"%s", "0"}});
  EXPECT_EQ(focus(), w().search_entry);
  EXPECT_EQ(var(w().search_var), "t");
  // A key with Control, a space or a key without a character stays with the list.
  struct Case {
    const char* ch;
    const char* state;
  } stay[] = {{"\x06", "4"}, {"f", "4"}, {" ", "0"}, {"", "0"}};
  for (const auto& c : stay) {
    SCOPED_TRACE(c.state);
    call({"focus", w().cert_tree});
    press_key(w().cert_tree, "<KeyPress>", {{"%A", c.ch}, {"%s", c.state}});
    EXPECT_EQ(focus(), w().cert_tree);
    EXPECT_EQ(var(w().search_var), "t");
  }
}

TEST_F(MainKeysTest, DownFromTheSearchEntersTheListOnItsFirstRow) {
  search("titular 1");  // 01, 10 to 19
  ASSERT_FALSE(rows().empty());
  call({"focus", w().search_entry});
  press_key(w().search_entry, "<KeyPress-Down>");
  EXPECT_EQ(focus(), w().cert_tree);
  EXPECT_EQ(selected(), rows().front());
  EXPECT_EQ(call({w().cert_tree, "focus"}), rows().front());
}

TEST_F(MainKeysTest, TheArrowsHomeEndAndPagesMoveTheSelection) {
  const int page = ui::visible_rows(interp(), w().cert_tree);
  ASSERT_GT(page, 1);
  ASSERT_LT(page, 29);
  struct Case {
    const char* key;
    int from;  // -1: nothing selected
    int to;
  } cases[] = {
      {"Down", -1, 0},   {"Down", 0, 1},   {"Down", 29, 29},         {"Up", 5, 4},
      {"Up", 0, 0},      {"Up", -1, 0},    {"Home", 17, 0},          {"End", 3, 29},
      {"Next", 0, page}, {"Next", 28, 29}, {"Prior", 29, 29 - page}, {"Prior", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " from " + std::to_string(c.from));
    call({w().cert_tree, "selection", "set", ""});
    if (c.from >= 0) select_row(rows().at(static_cast<size_t>(c.from)));
    press_key(w().cert_tree, std::string("<KeyPress-") + c.key + ">");
    EXPECT_EQ(selected(), rows().at(static_cast<size_t>(c.to)));
    // Shown: the list scrolled to it.
    pump();
    EXPECT_NE(call({w().cert_tree, "bbox", selected()}), "");
  }
}

// After a search changes the rows, the keys move over the rows shown, from none selected.
TEST_F(MainKeysTest, TheKeysMoveOverTheRowsOfEachRefill) {
  const struct {
    const char* search;
    std::vector<const char*> keys;
    std::vector<std::string> selected;  // after each key
  } cases[] = {
      // The DNI 0000001xA: 01, 10 to 19.
      {"0000001", {"Down", "Down", "End", "Up"}, {"T01", "T10", "T19", "T18"}},
      {"", {"Down", "End", "Home"}, {"T00", "T29", "T00"}},
      {"0000002", {"Up", "Down", "End", "Down"}, {"T02", "T20", "T29", "T29"}},
      {"0000001", {"End", "Home", "Down"}, {"T19", "T01", "T10"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    search(c.search);
    ASSERT_EQ(selected(), "");
    for (std::size_t k = 0; k < c.keys.size(); ++k) {
      SCOPED_TRACE(c.keys[k]);
      press_key(w().cert_tree, std::string("<KeyPress-") + c.keys[k] + ">");
      EXPECT_EQ(selected(), c.selected[k]);
      EXPECT_EQ(call({w().cert_tree, "focus"}), c.selected[k]);
    }
  }
}

TEST_F(MainKeysTest, EnterOnARowRunsActivarYAbrir) {
  // Nothing selected: Enter does nothing (no question about the selection).
  press_key(w().cert_tree, "<KeyPress-Return>");
  EXPECT_TRUE(g.messages.empty());
  select_row(rows().at(3));
  set(w().url_var, "");
  press_key(w().cert_tree, "<KeyPress-Return>");
  ASSERT_EQ(g.messages.size(), 1u);
  EXPECT_EQ(g.messages[0].text, "Pega la URL de la web a la que quieres acceder.");
  press_key(w().cert_tree, "<KeyPress-KP_Enter>");
  EXPECT_EQ(g.messages.size(), 2u);
}

TEST_F(MainKeysTest, EscapeClearsTheSearch) {
  search("titular 21");
  ASSERT_EQ(rows().size(), 1u);
  press_key(w().search_entry, "<KeyPress-Escape>");
  EXPECT_EQ(var(w().search_var), "");
  ASSERT_TRUE(wait_until([&] { return !app->search_timer(); }));
  EXPECT_EQ(rows().size(), 30u);
}

TEST_F(MainKeysTest, AltAndTheUnderlinedLetterPressTheButtons) {
  struct Case {
    std::string button;
    const char* key;
  } cases[] = {{w().activate_btn, "a"},
               {w().deactivate_btn, "d"},
               {w().manage_btn, "g"},
               {w().support_btn, "s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(call({c.button, "cget", "-underline"}), "0");
    // Pressed through its own command: the binding invokes the button.
    const std::string pressed = interp().new_var("pressed", "0");
    const std::string before = call({c.button, "cget", "-command"});
    call(
        {c.button, "configure", "-command", interp().command([&, pressed] { set(pressed, "1"); })});
    for (const std::string& key : {std::string(c.key), std::string(1, char(c.key[0] - 32))}) {
      set(pressed, "0");
      press_key(w().search_entry, "<Alt-KeyPress-" + key + ">");
      EXPECT_EQ(var(pressed), "1") << key;
    }
    // A disabled button is not pressed.
    call({c.button, "state", "disabled"});
    set(pressed, "0");
    press_key(w().search_entry, std::string("<Alt-KeyPress-") + c.key + ">");
    EXPECT_EQ(var(pressed), "0");
    call({c.button, "state", "!disabled"});
    call({c.button, "configure", "-command", before});
  }
}

// Tab goes top to bottom and left to right through every control of the window.
TEST_F(MainKeysTest, TabFollowsTheWindowTopToBottomLeftToRight) {
  std::vector<std::string> order;
  std::string at = w().export_btn;
  for (int i = 0; i < 40; ++i) {
    order.push_back(at);
    at = call({"tk_focusNext", at});
    if (at == w().export_btn || at.empty()) break;
  }
  const std::string f = app->path() + ".filters.";
  const std::vector<std::string> want = {
      w().export_btn,    w().import_btn,      w().refresh_btn,       w().support_btn,
      w().search_entry,  f + "tipo_all",      f + "tipo_personal",   f + "tipo_repres",
      f + "status_all",  f + "status_valido", f + "status_expirado", f + "status_por_expirar",
      w().cert_tree,     w().access_combo,    w().manage_btn,        w().url_entry,
      w().browser_combo, w().activate_btn,    w().deactivate_btn};
  EXPECT_EQ(order, want);
}

}  // namespace
}  // namespace oblenta::gui_test
