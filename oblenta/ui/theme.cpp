#include "oblenta/ui/theme.h"

#include <string_view>
#include <vector>

#include "oblenta/ui/window_icon.h"

namespace oblenta::ui {

namespace {

// Font specifications as Tcl lists (constants, never outside text).
constexpr std::string_view kFont9 = "{Segoe UI} 9";
// The braces keep the two-word family name one list element; the size, being positive, is in
// points.
constexpr std::string_view kFont9Bold = "{Segoe UI} 9 bold";
constexpr std::string_view kFont10 = "{Segoe UI} 10";
constexpr std::string_view kFont10Bold = "{Segoe UI} 10 bold";
constexpr std::string_view kFont16Bold = "{Segoe UI} 16 bold";

// name has to be a key of C, as the result of find is used without a test. The reference points
// into the palette and stays valid with it.
const std::string& c(std::string_view name) {
  return C.find(name)->second;
}

// Sends one ttk::style configure with all the settings. Each option and each value is an element
// of its own, so a padding such as "8 6" is not split. Options not named keep what an earlier
// configure of the same style gave them.
void configure(tk::Interp& tcl, std::string_view style,
               std::initializer_list<std::pair<std::string_view, std::string_view>> settings) {
  std::vector<std::string> words = {"ttk::style", "configure", std::string(style)};
  for (const auto& [option, value] : settings) {
    words.emplace_back(option);
    words.emplace_back(value);
  }
  tcl.call(words);
}

// One state map: option, then "state value state value ..." as a Tcl list.
void map(tk::Interp& tcl, std::string_view style,
         std::initializer_list<std::pair<std::string_view, std::string>> maps) {
  std::vector<std::string> words = {"ttk::style", "map", std::string(style)};
  for (const auto& [option, states] : maps) {
    words.emplace_back(option);
    words.emplace_back(states);
  }
  tcl.call(words);
}

// One "state colour" pair for map(): state("active", "#e2e8f0") gives "active #e2e8f0". A combined
// state needs its own braces to stay one element, as in "{readonly focus}". Pairs are joined with
// a blank, and ttk takes the first one that matches, so the narrower state has to stand first.
std::string state(std::string_view st, std::string_view colour) {
  return std::string(st) + " " + std::string(colour);
}

}  // namespace

void apply_theme(tk::Interp& tcl, const std::string& root) {
  tcl.call({"ttk::style", "theme", "use", "clam"});

  configure(tcl, ".",
            {{"-font", kFont10},
             {"-background", c("bg")},
             {"-foreground", c("text")},
             {"-borderwidth", "0"}});
  configure(tcl, "TFrame", {{"-background", c("bg")}});
  configure(tcl, "TLabel", {{"-background", c("bg")}, {"-foreground", c("text")}});

  // The keyboard's place shows: a ring in the accent round the focused radio button's text.
  configure(tcl, "TRadiobutton",
            {{"-background", c("bg")}, {"-foreground", c("text")}, {"-focuscolor", c("primary")}});
  map(tcl, "TRadiobutton",
      {{"-background", state("active", c("bg"))},
       {"-foreground", state("selected", c("primary"))}});

  configure(tcl, "TEntry",
            {{"-fieldbackground", c("surface")},
             {"-bordercolor", c("border")},
             {"-lightcolor", c("surface")},
             {"-darkcolor", c("surface")},
             {"-padding", "8 6"}});
  map(tcl, "TEntry",
      {{"-bordercolor", state("focus", c("primary"))},
       // clam keeps a selection in its own grey once the focus has moved on.
       {"-selectbackground", state("!focus", c("border"))},
       {"-selectforeground", state("!focus", c("text"))}});
  configure(tcl, "TEntry", {{"-selectbackground", c("sel")}, {"-selectforeground", c("sel_fg")}});

  configure(tcl, "TCombobox",
            {{"-fieldbackground", c("surface")},
             {"-bordercolor", c("border")},
             {"-padding", "8 6"},
             {"-arrowsize", "14"}});
  // clam paints a read-only field and the arrow under the pointer in its own greys.
  map(tcl, "TCombobox",
      {{"-bordercolor", state("focus", c("primary"))},
       {"-fieldbackground", state("{readonly focus}", c("sel")) + " " +
                                state("readonly", c("surface")) + " " + state("disabled", c("bg"))},
       {"-foreground",
        state("{readonly focus}", c("sel_fg")) + " " + state("disabled", c("text2"))},
       {"-background", state("active", c("border")) + " " + state("pressed", c("border"))},
       {"-arrowcolor", state("disabled", c("border"))},
       {"-selectbackground", state("!focus", c("border"))},
       {"-selectforeground", state("!focus", c("text"))}});
  configure(tcl, "TCombobox",
            {{"-selectbackground", c("sel")}, {"-selectforeground", c("sel_fg")}});

  configure(tcl, "TButton",
            {{"-background", c("surface")},
             {"-foreground", c("text")},
             {"-bordercolor", c("border")},
             // A line round the face, so that buttons side by side stay apart. clam draws it two
             // pixels deep (the line and a bevel in the face's colour), taken from the padding:
             // a button keeps its size, 14 and 7 pixels round the text.
             {"-borderwidth", "1"},
             {"-lightcolor", c("surface")},
             {"-darkcolor", c("surface")},
             {"-padding", "12 5"},
             {"-font", kFont10},
             {"-focuscolor", c("primary")}});
  // The focused button: its line and a dashed ring inside it in the accent.
  map(tcl, "TButton",
      {{"-background", state("active", c("border")) + " " + state("pressed", c("border"))},
       {"-bordercolor", state("focus", c("primary")) + " " + state("active", c("border"))},
       {"-lightcolor", state("active", c("border")) + " " + state("pressed", c("border"))},
       {"-darkcolor", state("active", c("border")) + " " + state("pressed", c("border"))}});

  configure(tcl, "Primary.TButton",
            {{"-background", c("primary")},
             {"-foreground", "#ffffff"},
             {"-bordercolor", c("primary")},
             {"-lightcolor", c("primary")},
             {"-darkcolor", c("primary")},
             {"-padding", "14 6"},
             {"-font", kFont10Bold},
             {"-focuscolor", "#ffffff"}});
  map(tcl, "Primary.TButton",
      {{"-background", state("active", c("primary_h")) + " " + state("pressed", c("primary_h"))},
       {"-bordercolor", state("active", c("primary_h"))},
       {"-lightcolor", state("active", c("primary_h")) + " " + state("pressed", c("primary_h"))},
       {"-darkcolor", state("active", c("primary_h")) + " " + state("pressed", c("primary_h"))}});

  configure(tcl, "Danger.TButton",
            {{"-background", c("surface")},
             {"-foreground", c("red")},
             {"-bordercolor", c("border")},
             {"-padding", "12 5"}});
  map(tcl, "Danger.TButton",
      {{"-background", state("active", "#fef2f2")},
       {"-foreground", state("active", c("red"))},
       {"-lightcolor", state("active", "#fef2f2")},
       {"-darkcolor", state("active", "#fef2f2")}});

  configure(tcl, "Treeview",
            {{"-background", c("surface")},
             {"-foreground", c("text")},
             {"-fieldbackground", c("surface")},
             {"-bordercolor", c("border")},
             {"-rowheight", "30"},
             {"-font", kFont10}});
  map(tcl, "Treeview",
      {{"-background", state("selected", c("sel"))},
       {"-foreground", state("selected", c("sel_fg"))},
       {"-bordercolor", state("focus", c("primary"))}});
  // A row's state never holds the list's focus, so a focused list takes a style of its own:
  // its selected row in the accent, where the keyboard acts.
  map(tcl, "Focused.Treeview",
      {{"-background", state("selected", c("primary"))},
       {"-foreground", state("selected", "#ffffff")},
       {"-bordercolor", state("focus", c("primary"))}});
  const std::string focus_style = tcl.command_args([&tcl](const std::vector<std::string>& a) {
    if (a.size() != 2 || !tcl.exists(a[0])) return;
    const std::string style = tcl.call({a[0], "cget", "-style"});
    if (style.empty() || style == "Treeview" || style == "Focused.Treeview") {
      tcl.call({a[0], "configure", "-style", a[1] == "in" ? "Focused.Treeview" : ""});
    }
  });
  // Tk's own Treeview class binds neither event.
  tcl.call({"bind", "Treeview", "<FocusIn>", focus_style + " %W in"});
  tcl.call({"bind", "Treeview", "<FocusOut>", focus_style + " %W out"});
  configure(tcl, "Treeview.Heading",
            {{"-background", "#f1f5f9"},
             {"-foreground", c("text")},
             {"-font", kFont10Bold},
             {"-bordercolor", c("border")},
             {"-padding", "8 6"}});

  configure(tcl, "TScrollbar",
            {{"-background", c("border")},
             {"-troughcolor", c("surface")},
             {"-bordercolor", c("surface")},
             {"-arrowsize", "14"}});
  configure(tcl, "TSeparator", {{"-background", c("border")}});

  // The support dialog's tabs, which clam paints in its own greys.
  configure(tcl, "TNotebook",
            {{"-background", c("bg")},
             {"-bordercolor", c("border")},
             {"-lightcolor", c("surface")},
             {"-darkcolor", c("border")}});
  configure(tcl, "TNotebook.Tab",
            {{"-background", c("border")},
             {"-foreground", c("text2")},
             {"-bordercolor", c("border")},
             {"-lightcolor", c("border")}});
  map(tcl, "TNotebook.Tab",
      {{"-background", state("selected", c("bg")) + " " + state("active", c("sel"))},
       {"-foreground", state("selected", c("text")) + " " + state("active", c("sel_fg"))},
       {"-lightcolor", state("selected", c("surface"))}});

  configure(tcl, "Title.TLabel", {{"-font", kFont16Bold}, {"-foreground", c("text")}});
  configure(tcl, "Subtitle.TLabel", {{"-font", kFont10}, {"-foreground", c("text2")}});
  configure(tcl, "Counter.TLabel", {{"-font", kFont9}, {"-foreground", c("text2")}});
  configure(tcl, "Active.TLabel", {{"-font", kFont9Bold}, {"-foreground", c("green")}});
  configure(tcl, "Status.TLabel", {{"-font", kFont9}});
  configure(tcl, "StatusOk.TLabel", {{"-font", kFont9}, {"-foreground", c("green")}});
  configure(tcl, "StatusErr.TLabel", {{"-font", kFont9}, {"-foreground", c("red")}});
  configure(tcl, "StatusMuted.TLabel", {{"-font", kFont9}, {"-foreground", c("text2")}});
  configure(tcl, "Search.TLabel", {{"-font", kFont10}, {"-foreground", c("text2")}});
  configure(tcl, "Section.TLabel", {{"-font", kFont9Bold}, {"-foreground", c("text2")}});

  // The drop-down list of a combobox is a plain listbox that the styles do not reach.
  tcl.call({"option", "add", "*TCombobox*Listbox.font", kFont10});
  tcl.call({"option", "add", "*TCombobox*Listbox.background", c("surface")});
  tcl.call({"option", "add", "*TCombobox*Listbox.foreground", c("text")});
  tcl.call({"option", "add", "*TCombobox*Listbox.selectBackground", c("sel")});
  tcl.call({"option", "add", "*TCombobox*Listbox.selectForeground", c("sel_fg")});

  tcl.call({root, "configure", "-background", c("bg")});
  // Every toplevel made from here on (dialogs, message boxes) carries the program's icon.
  set_program_icon(tcl, root);
}

}  // namespace oblenta::ui
