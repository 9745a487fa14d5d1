#include "oblenta/ui/main_keys.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace oblenta::ui {

namespace {

// The toolkit's modifier bits in %s that make a key a command, not text: Control and Alt (on
// Windows Tk's own Alt bit, Mod1 there being Num Lock; on X Mod1).
#ifdef _WIN32
constexpr unsigned long kCommandModifiers = 0x4 | 0x20000;
#else
constexpr unsigned long kCommandModifiers = 0x4 | 0x8;
#endif

void focus_search(tk::Interp& tcl, const std::string& entry) {
  tcl.call({"focus", entry});
  tcl.call({entry, "selection", "range", "0", "end"});
  tcl.call({entry, "icursor", "end"});
}

// Selects row (and makes it the list's focus item) and scrolls it into view.
void select_row(tk::Interp& tcl, const std::string& tree, const std::string& row) {
  tcl.call({tree, "selection", "set", row});
  tcl.call({tree, "focus", row});
  tcl.call({tree, "see", row});
}

void move_selection(tk::Interp& tcl, const std::string& tree, const std::string& key) {
  const std::vector<std::string> rows = tcl.call_list({tree, "children", ""});
  if (rows.empty()) return;
  const int last = static_cast<int>(rows.size()) - 1;
  const std::vector<std::string> selected = tcl.call_list({tree, "selection"});
  const auto at =
      selected.empty() ? rows.end() : std::find(rows.begin(), rows.end(), selected.front());
  const bool none = at == rows.end();
  const int current = none ? -1 : static_cast<int>(at - rows.begin());
  const int page = visible_rows(tcl, tree);
  int next = current;
  if (key == "Up") next = none ? 0 : current - 1;
  if (key == "Down") next = current + 1;
  if (key == "Home") next = 0;
  if (key == "End") next = last;
  if (key == "Prior") next = none ? 0 : current - page;
  if (key == "Next") next = none ? std::min(page, last) : current + page;
  select_row(tcl, tree, rows[static_cast<std::size_t>(std::clamp(next, 0, last))]);
}

// A script for a key binding: our command with the given words, then "break", so that the
// toolkit's own binding for the key (which needs a focus item, or only scrolls) does not run.
std::string then_break(const std::string& command, const std::string& words) {
  return command + " " + words + "; break";
}

}  // namespace

int visible_rows(tk::Interp& tcl, const std::string& tree) {
  const int height = std::stoi(tcl.call({"winfo", "height", tree}));
  const int row =
      std::max(1, std::stoi(tcl.call({"ttk::style", "lookup", "Treeview", "-rowheight"})));
  // Less the heading, which is about one row high.
  return std::max(1, height / row - 1);
}

void bind_main_keys(tk::Interp& tcl, const std::string& window, const MainWidgets& w) {
  const std::string search = w.search_entry;
  const std::string tree = w.cert_tree;

  const std::string find = tcl.command([&tcl, search] {
    if (tcl.exists(search)) focus_search(tcl, search);
  });
  for (const char* key : {"<Control-KeyPress-f>", "<Control-KeyPress-F>"}) {
    tcl.call({"bind", window, key, find});
  }

  // A character typed while the list holds the keyboard starts a search with it.
  tcl.call({"bind", tree, "<KeyPress>",
            tcl.command_args([&tcl, search](const std::vector<std::string>& a) {
              if (a.size() != 2 || a[0].empty() || !tcl.exists(search)) return;
              const unsigned char first = static_cast<unsigned char>(a[0][0]);
              if (first <= 0x20 || first == 0x7f) return;  // control keys and space
              if ((std::stoul(a[1]) & kCommandModifiers) != 0) return;
              tcl.call({"focus", search});
              tcl.call({search, "selection", "clear"});
              tcl.call({search, "insert", "end", a[0]});
              tcl.call({search, "icursor", "end"});
            }) + " %A %s"});

  // Down from "Buscar" goes to the list's first row.
  const std::string into_list = tcl.command([&tcl, tree] {
    if (!tcl.exists(tree) || tcl.call({"winfo", "viewable", tree}) != "1") return;
    const std::vector<std::string> rows = tcl.call_list({tree, "children", ""});
    if (rows.empty()) return;
    tcl.call({"focus", tree});
    select_row(tcl, tree, rows.front());
  });
  tcl.call({"bind", search, "<KeyPress-Down>", then_break(into_list, "")});
  // Escape clears the search (the list shows everything again once the pause has passed).
  tcl.call({"bind", search, "<KeyPress-Escape>",
            tcl.command([&tcl, var = w.search_var] { tcl.set_var(var, ""); })});

  const std::string move = tcl.command_args([&tcl, tree](const std::vector<std::string>& a) {
    if (a.size() == 1 && tcl.exists(tree)) move_selection(tcl, tree, a[0]);
  });
  for (const char* key : {"Up", "Down", "Home", "End", "Prior", "Next"}) {
    tcl.call({"bind", tree, std::string("<KeyPress-") + key + ">", then_break(move, key)});
  }
  // Enter on a row: what the button does (nothing while it waits for an action).
  const std::string activate = tcl.command([&tcl, tree, button = w.activate_btn] {
    if (!tcl.exists(button) || tcl.call_list({tree, "selection"}).empty()) return;
    tcl.call({button, "invoke"});
  });
  for (const char* key : {"<KeyPress-Return>", "<KeyPress-KP_Enter>"}) {
    tcl.call({"bind", tree, key, then_break(activate, "")});
  }

  // Alt and the underlined first letter.
  const std::pair<std::string, char> accelerators[] = {
      {w.activate_btn, 'a'}, {w.deactivate_btn, 'd'}, {w.manage_btn, 'g'}, {w.support_btn, 's'}};
  for (const auto& [button, letter] : accelerators) {
    tcl.call({button, "configure", "-underline", "0"});
    const std::string press = tcl.command([&tcl, button = button] {
      if (tcl.exists(button)) tcl.call({button, "invoke"});
    });
    for (const char c : {letter, static_cast<char>(letter - 'a' + 'A')}) {
      tcl.call({"bind", window, std::string("<Alt-KeyPress-") + c + ">", press});
    }
  }

  // Tab goes left to right: the header's buttons are packed from the right, so each was made
  // after the one to its right.
  const std::string header_left_to_right[] = {w.export_btn, w.import_btn, w.refresh_btn,
                                              w.support_btn};
  for (std::size_t i = std::size(header_left_to_right) - 1; i > 0; --i) {
    tcl.call({"lower", header_left_to_right[i - 1], header_left_to_right[i]});
  }
}

}  // namespace oblenta::ui
