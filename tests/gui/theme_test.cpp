#include "oblenta/ui/theme.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "tests/gui/gui_test_util.h"

namespace oblenta::ui {
namespace {

using gui_test::interp;

class ThemeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    interp().call({"toplevel", ".themed"});
    apply_theme(interp(), ".themed");
  }
  static void TearDownTestSuite() { interp().call({"destroy", ".themed"}); }

  static std::string lookup(const std::string& style, const std::string& option,
                            const std::string& state = "") {
    if (state.empty()) return interp().call({"ttk::style", "lookup", style, option});
    return interp().call({"ttk::style", "lookup", style, option, state});
  }
};

TEST_F(ThemeTest, PaletteHasTheTwelveColours) {
  EXPECT_EQ(C.size(), 12u);
  EXPECT_EQ(C.at("bg"), "#f0f2f5");
  EXPECT_EQ(C.at("sel_fg"), "#1e40af");
  EXPECT_EQ(interp().call({"ttk::style", "theme", "use"}), "clam");
  EXPECT_EQ(interp().call({".themed", "cget", "-background"}), "#f0f2f5");
}

TEST_F(ThemeTest, SettingsAndStateMapsAsLookedUp) {
  struct Case {
    const char* style;
    const char* option;
    const char* state;
    const char* expected;
  } cases[] = {
      {".", "-background", "", "#f0f2f5"},
      {".", "-foreground", "", "#1e293b"},
      {".", "-font", "", "{Segoe UI} 10"},
      {".", "-borderwidth", "", "0"},
      {"TFrame", "-background", "", "#f0f2f5"},
      {"TLabel", "-foreground", "", "#1e293b"},
      {"TRadiobutton", "-focuscolor", "", "#2563eb"},  // the focus shows, in the accent
      {"TRadiobutton", "-background", "active", "#f0f2f5"},
      {"TRadiobutton", "-foreground", "selected", "#2563eb"},
      {"TRadiobutton", "-foreground", "", "#1e293b"},
      {"TEntry", "-fieldbackground", "", "#ffffff"},
      {"TEntry", "-bordercolor", "", "#e2e8f0"},
      {"TEntry", "-bordercolor", "focus", "#2563eb"},
      {"TEntry", "-lightcolor", "", "#ffffff"},
      {"TEntry", "-darkcolor", "", "#ffffff"},
      {"TEntry", "-padding", "", "8 6"},
      {"TCombobox", "-fieldbackground", "", "#ffffff"},
      {"TCombobox", "-bordercolor", "focus", "#2563eb"},
      {"TCombobox", "-padding", "", "8 6"},
      {"TCombobox", "-arrowsize", "", "14"},
      {"TButton", "-background", "", "#ffffff"},
      {"TButton", "-background", "active", "#e2e8f0"},
      {"TButton", "-background", "pressed", "#e2e8f0"},
      {"TButton", "-bordercolor", "active", "#e2e8f0"},
      {"TButton", "-borderwidth", "", "1"},
      // The line round the face (two pixels deep in clam) comes out of the padding: 14 and 7
      // round the text.
      {"TButton", "-padding", "", "12 5"},
      {"TButton", "-font", "", "{Segoe UI} 10"},
      // Primary keeps its white text in every state; only face and border change.
      {"Primary.TButton", "-background", "", "#2563eb"},
      {"Primary.TButton", "-background", "active", "#1d4ed8"},
      {"Primary.TButton", "-background", "pressed", "#1d4ed8"},
      {"Primary.TButton", "-bordercolor", "active", "#1d4ed8"},
      {"Primary.TButton", "-foreground", "", "#ffffff"},
      {"Primary.TButton", "-foreground", "active", "#ffffff"},
      {"Primary.TButton", "-foreground", "pressed", "#ffffff"},
      {"Primary.TButton", "-padding", "", "14 6"},
      {"Primary.TButton", "-font", "", "{Segoe UI} 10 bold"},
      // Danger hovered: its own face and text, the border from TButton's map.
      {"Danger.TButton", "-background", "active", "#fef2f2"},
      {"Danger.TButton", "-foreground", "", "#dc2626"},
      {"Danger.TButton", "-foreground", "active", "#dc2626"},
      {"Danger.TButton", "-bordercolor", "active", "#e2e8f0"},
      {"Danger.TButton", "-padding", "", "12 5"},
      {"Treeview", "-rowheight", "", "30"},
      {"Treeview", "-background", "selected", "#dbeafe"},
      {"Treeview", "-foreground", "selected", "#1e40af"},
      {"Treeview", "-fieldbackground", "", "#ffffff"},
      {"Treeview.Heading", "-background", "", "#f1f5f9"},
      {"Treeview.Heading", "-font", "", "{Segoe UI} 10 bold"},
      {"Treeview.Heading", "-padding", "", "8 6"},
      {"TScrollbar", "-background", "", "#e2e8f0"},
      {"TScrollbar", "-troughcolor", "", "#ffffff"},
      {"TScrollbar", "-bordercolor", "", "#ffffff"},
      {"TScrollbar", "-arrowsize", "", "14"},
      {"TSeparator", "-background", "", "#e2e8f0"},
      {"Title.TLabel", "-font", "", "{Segoe UI} 16 bold"},
      {"Subtitle.TLabel", "-foreground", "", "#64748b"},
      {"Counter.TLabel", "-font", "", "{Segoe UI} 9"},
      {"Active.TLabel", "-font", "", "{Segoe UI} 9 bold"},
      {"Active.TLabel", "-foreground", "", "#16a34a"},
      // Status differs from its coloured variants only in foreground.
      {"Status.TLabel", "-font", "", "{Segoe UI} 9"},
      {"Status.TLabel", "-foreground", "", "#1e293b"},
      {"StatusOk.TLabel", "-foreground", "", "#16a34a"},
      {"StatusErr.TLabel", "-foreground", "", "#dc2626"},
      {"StatusMuted.TLabel", "-foreground", "", "#64748b"},
      {"StatusErr.TLabel", "-background", "", "#f0f2f5"},
      {"Search.TLabel", "-font", "", "{Segoe UI} 10"},
      {"Section.TLabel", "-font", "", "{Segoe UI} 9 bold"},
      {"Section.TLabel", "-foreground", "", "#64748b"},
      // No greys of the toolkit's own: a read-only field (clam: #dcdad5), a selection whose
      // field has lost the focus (clam: #9e9a91), a button's bevel.
      {"TCombobox", "-fieldbackground", "readonly", "#ffffff"},
      {"TCombobox", "-fieldbackground", "readonly focus", "#dbeafe"},
      {"TCombobox", "-foreground", "readonly focus", "#1e40af"},
      {"TCombobox", "-fieldbackground", "disabled", "#f0f2f5"},
      {"TCombobox", "-foreground", "disabled", "#64748b"},
      {"TCombobox", "-selectbackground", "focus", "#dbeafe"},
      {"TCombobox", "-selectbackground", "!focus", "#e2e8f0"},
      {"TCombobox", "-selectforeground", "!focus", "#1e293b"},
      {"TEntry", "-selectbackground", "focus", "#dbeafe"},
      {"TEntry", "-selectforeground", "focus", "#1e40af"},
      {"TEntry", "-selectbackground", "!focus", "#e2e8f0"},
      {"TEntry", "-selectforeground", "!focus", "#1e293b"},
      {"TButton", "-lightcolor", "", "#ffffff"},
      {"TButton", "-darkcolor", "active", "#e2e8f0"},
      {"Primary.TButton", "-lightcolor", "active", "#1d4ed8"},
      {"Danger.TButton", "-darkcolor", "active", "#fef2f2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " " + c.option + " " + c.state);
    EXPECT_EQ(lookup(c.style, c.option, c.state), c.expected);
  }
}

TEST_F(ThemeTest, StateMapsHoldOnlyTheirEntries) {
  struct Case {
    const char* style;
    const char* option;
    const char* expected;
  } cases[] = {
      {"TButton", "-background", "active #e2e8f0 pressed #e2e8f0"},
      {"Primary.TButton", "-background", "active #1d4ed8 pressed #1d4ed8"},
      {"Danger.TButton", "-background", "active #fef2f2"},
      {"Danger.TButton", "-bordercolor", ""},
      {"Treeview", "-background", "selected #dbeafe"},
      {"TRadiobutton", "-background", "active #f0f2f5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " " + c.option);
    EXPECT_EQ(interp().call({"ttk::style", "map", c.style, c.option}), c.expected);
  }
}

TEST_F(ThemeTest, ComboboxDropDownTakesTheOptionDatabase) {
  interp().call({"ttk::combobox", ".themed.cb", "-values", "uno dos"});
  const std::string popdown = interp().call({"ttk::combobox::PopdownWindow", ".themed.cb"});
  const std::string list = popdown + ".f.l";
  struct Case {
    const char* option;
    const char* expected;
  } cases[] = {
      {"-font", "{Segoe UI} 10"},       {"-background", "#ffffff"},
      {"-foreground", "#1e293b"},       {"-selectbackground", "#dbeafe"},
      {"-selectforeground", "#1e40af"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(interp().call({list, "cget", c.option}), c.expected);
  }
  interp().call({"destroy", ".themed.cb"});
}

// Where the keyboard is shows on every control, in the palette: buttons and radio buttons ring
// their text in the accent (white on the accent button), a focused list its border and its
// selected row.
TEST_F(ThemeTest, TheFocusShowsInThePalette) {
  EXPECT_EQ(lookup("TButton", "-focuscolor"), "#2563eb");
  EXPECT_EQ(lookup("TButton", "-bordercolor", "focus"), "#2563eb");
  EXPECT_EQ(lookup("TButton", "-bordercolor", "active"), "#e2e8f0");
  EXPECT_EQ(lookup("Primary.TButton", "-focuscolor"), "#ffffff");
  EXPECT_EQ(lookup("Danger.TButton", "-focuscolor"), "#2563eb");
  EXPECT_EQ(lookup("TRadiobutton", "-focuscolor"), "#2563eb");
  EXPECT_EQ(lookup("Treeview", "-bordercolor", "focus"), "#2563eb");
  EXPECT_EQ(lookup("Treeview", "-background", "selected"), "#dbeafe");
  EXPECT_EQ(lookup("Focused.Treeview", "-background", "selected"), "#2563eb");
  EXPECT_EQ(lookup("Focused.Treeview", "-foreground", "selected"), "#ffffff");
  EXPECT_EQ(lookup("Focused.Treeview", "-rowheight"), "30");

  // A list takes the focused style while it holds the keyboard, and gives it back.
  interp().call({"ttk::treeview", ".themed.list"});
  interp().call({"ttk::entry", ".themed.entry"});
  interp().call({"event", "generate", ".themed.list", "<FocusIn>"});
  EXPECT_EQ(interp().call({".themed.list", "cget", "-style"}), "Focused.Treeview");
  interp().call({"event", "generate", ".themed.list", "<FocusOut>"});
  EXPECT_EQ(interp().call({".themed.list", "cget", "-style"}), "");
  interp().call({"destroy", ".themed.list", ".themed.entry"});
}

// The program's icon, not Tk's feather, on every toplevel: the photo pictures exist, hold a
// picture (not one colour) and, on X, a toplevel made afterwards carries them.
TEST_F(ThemeTest, EveryToplevelCarriesTheProgramIcon) {
  for (const auto& [name, size] :
       {std::pair{"oblenta_icon_64", "64"}, {"oblenta_icon_32", "32"}, {"oblenta_icon_16", "16"}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(interp().call({"image", "type", name}), "photo");
    EXPECT_EQ(interp().call({"image", "width", name}), size);
    EXPECT_EQ(interp().call({"image", "height", name}), size);
    const int half = std::stoi(size) / 2;
    EXPECT_NE(interp().call({name, "get", "1", "1"}),
              interp().call({name, "get", std::to_string(half), std::to_string(half)}));
  }
#ifndef _WIN32
  interp().call({"toplevel", ".themed_later"});
  interp().update();
  // The icon sits on Tk's wrapper, the X parent of the toplevel's own window.
  const std::string id = interp().call({"winfo", "id", ".themed_later"});
  const std::string cmd = "xprop -id \"$(xwininfo -children -id " + id +
                          " | sed -n 's/.*Parent window id: \\(0x[0-9a-f]*\\).*/\\1/p')\" "
                          "_NET_WM_ICON 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  EXPECT_NE(out.find("Icon (64 x 64)"), std::string::npos) << out.substr(0, 200);
  EXPECT_NE(out.find("Icon (16 x 16)"), std::string::npos) << out.substr(0, 200);
  interp().call({"destroy", ".themed_later"});
#endif
}

}  // namespace
}  // namespace oblenta::ui
