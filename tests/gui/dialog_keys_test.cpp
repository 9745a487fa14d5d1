// What every modal dialog does with the keyboard (tk::make_modal): Enter presses its default
// button, Escape closes it, the keyboard goes into it once built and back to where it was once
// it is gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oblenta/ui/theme.h"
#include "tests/gui/gui_test_util.h"
#include "tk/window.h"

namespace oblenta::gui_test {
namespace {

class DialogKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    call({"toplevel", ".opener"});
    call({"ttk::entry", ".opener.field"});
    call({"ttk::button", ".opener.open_btn", "-text", "Abrir"});
    call({"pack", ".opener.field", ".opener.open_btn"});
    pump();
    call({"focus", "-force", ".opener.open_btn"});
    pump();
  }
  void TearDown() override {
    if (interp().exists(".opener")) call({"destroy", ".opener"});
    pump();
  }

  // A dialog over .opener: a field, a text, a field with its own Return, and three buttons, the
  // accent one being the default unless another says it is.
  void open_dialog(bool marked_default = false) {
    call({"toplevel", ".opener.d"});
    tk::make_modal(interp(), ".opener.d", ".opener");
    tk::close_on_escape(interp(), ".opener.d");
    call({"ttk::entry", ".opener.d.field"});
    call({"text", ".opener.d.text", "-height", "2"});
    call({"ttk::entry", ".opener.d.own"});
    call({"bind", ".opener.d.own", "<Return>", record("own")});
    call({"ttk::button", ".opener.d.other_btn", "-text", "Otro", "-command", record("other")});
    call({"ttk::button", ".opener.d.marked_btn", "-text", "Marcado", "-command", record("marked")});
    if (marked_default) call({".opener.d.marked_btn", "configure", "-default", "active"});
    call({"ttk::button", ".opener.d.ok_btn", "-text", "Aceptar", "-style", "Primary.TButton",
          "-command", record("ok")});
    call({"pack", ".opener.d.field", ".opener.d.text", ".opener.d.own", ".opener.d.other_btn",
          ".opener.d.marked_btn", ".opener.d.ok_btn"});
    pump();
  }

  std::string record(const std::string& what) {
    return interp().command([this, what] { pressed.push_back(what); });
  }
  std::string call(std::initializer_list<std::string_view> words) { return interp().call(words); }

  std::vector<std::string> pressed;
};

TEST_F(DialogKeysTest, EnterPressesTheDefaultButtonWhereNothingElseTakesIt) {
  open_dialog();
  struct Case {
    const char* widget;
    const char* key;
    std::vector<std::string> pressed;
  } cases[] = {
      {".opener.d.field", "<Return>", {"ok"}},
      {".opener.d.field", "<KP_Enter>", {"ok"}},
      {".opener.d", "<Return>", {"ok"}},
      {".opener.d.text", "<Return>", {}},              // a new line
      {".opener.d.own", "<Return>", {"own"}},          // its own binding only
      {".opener.d.other_btn", "<Return>", {"other"}},  // a focused button presses itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.widget) + " " + c.key);
    pressed.clear();
    press_key(c.widget, c.key);
    EXPECT_EQ(pressed, c.pressed);
  }
  // A disabled default does nothing.
  call({".opener.d.ok_btn", "state", "disabled"});
  pressed.clear();
  press_key(".opener.d.field", "<Return>");
  EXPECT_EQ(pressed, std::vector<std::string>{});
}

TEST_F(DialogKeysTest, AButtonMarkedDefaultWinsOverTheAccentOne) {
  open_dialog(true);
  press_key(".opener.d.field", "<Return>");
  EXPECT_EQ(pressed, std::vector<std::string>{"marked"});
}

TEST_F(DialogKeysTest, TheKeyboardComesBackToTheOpener) {
  open_dialog();
  press_key(".opener.d.field", "<Escape>");
  EXPECT_FALSE(interp().exists(".opener.d"));
  // Read as Tk records it per window: other test programs on the display may hold the keyboard.
  EXPECT_TRUE(wait_until(
      [&] { return call({"focus", "-lastfor", ".opener"}) == ".opener.open_btn"; }, 5000ms));
}

TEST_F(DialogKeysTest, ADialogThatPutsTheKeyboardSomewhereKeepsIt) {
  open_dialog();
  call({"focus", ".opener.d.field"});
  EXPECT_TRUE(wait_until(
      [&] {
        return call({"focus", "-lastfor", ".opener.d"}) == ".opener.d.field";
      },
      5000ms));
  pump();
  EXPECT_EQ(call({"focus", "-lastfor", ".opener.d"}), ".opener.d.field");
}

}  // namespace
}  // namespace oblenta::gui_test
