#include "oblenta/ui/list_cells.h"

#include <algorithm>
#include <utility>

#include "oblenta/ui/elide.h"
#include "oblenta/ui/tooltip.h"

namespace oblenta::ui {

namespace {

// Room a cell keeps round its text (Tk's cell padding), in pixels.
constexpr int kCellMargin = 10;
// The list's border and what Tk keeps beside the last column.
constexpr int kTreeMargin = 4;

}  // namespace

ListCells::ListCells(tk::Interp& tcl, std::string tree, std::vector<Column> columns)
    : tcl_(tcl), tree_(std::move(tree)), columns_(std::move(columns)) {
  font_ = tcl_.call({"ttk::style", "lookup", "Treeview", "-font"});
}

std::shared_ptr<ListCells> ListCells::attach(
    tk::Interp& tcl, const std::string& tree, std::vector<Column> columns, int tooltip_delay_ms,
    std::function<std::string(const std::string& row)> row_note) {
  std::shared_ptr<ListCells> self(new ListCells(tcl, tree, std::move(columns)));
  // The columns are sized here, not by Tk's stretching.
  for (const Column& c : self->columns_) {
    tcl.call({tree, "column", c.id, "-stretch", "0"});
  }
  const std::weak_ptr<ListCells> weak = self;
  tcl.call({"bind", tree, "<Configure>",
            "+" + tcl.command_args([weak](const std::vector<std::string>& args) {
              const auto s = weak.lock();
              if (!s || args.empty()) return;
              const int width = std::stoi(args[0]);
              if (width <= 1 || width == s->tree_width_) return;
              s->fit_columns(width);
              s->cut_cells();
            }) + " %w"});
  add_spot_tooltip(
      tcl, tree,
      [weak, &tcl, tree, row_note = std::move(row_note)](int x, int y) {
        const auto s = weak.lock();
        if (!s || !tcl.exists(tree)) return std::string();
        const std::string row =
            tcl.call({tree, "identify", "row", std::to_string(x), std::to_string(y)});
        const std::string column =
            tcl.call({tree, "identify", "column", std::to_string(x), std::to_string(y)});
        if (row.empty()) return std::string();
        std::string text;
        // "#1" is the first displayed column.
        const std::size_t index =
            column.size() < 2 ? 0 : static_cast<std::size_t>(std::stoi(column.substr(1)));
        if (index >= 1 && index <= s->columns_.size()) {
          text = s->cut_text(row, s->columns_[index - 1].id);
        }
        const std::string note = row_note ? row_note(row) : std::string();
        if (!note.empty()) text += (text.empty() ? "" : "\n\n") + note;
        return text;
      },
      tooltip_delay_ms);
  return self;
}

int ListCells::text_width(const std::string& text) {
  auto it = widths_.find(text);
  if (it == widths_.end()) it = widths_.emplace(text, ui::text_width(tcl_, font_, text)).first;
  return it->second;
}

int ListCells::column_width(const std::string& id) {
  return std::stoi(tcl_.call({tree_, "column", id, "-width"}));
}

void ListCells::fit_columns(int tree_width) {
  tree_width_ = tree_width;
  const Column* name = nullptr;
  const Column* organization = nullptr;
  int fixed = 0;
  for (const Column& c : columns_) {
    if (c.id == "nombre") {
      name = &c;
    } else if (c.id == "organizacion") {
      organization = &c;
    } else {
      fixed += std::max(c.width, c.minwidth);
    }
  }
  if (name == nullptr || organization == nullptr) return;
  const int room = tree_width - kTreeMargin - fixed;
  const int org_wanted = std::max(organization->width, organization->minwidth);
  const int name_wanted = std::max(name->width, name->minwidth);
  // Spare width goes to the name; a narrow window takes from the organisation first.
  int org = org_wanted;
  if (room < name_wanted + org_wanted) org = std::max(organization->minwidth, room - name_wanted);
  const int name_width = std::max(name->minwidth, room - org);
  tcl_.call({tree_, "column", organization->id, "-width", std::to_string(org)});
  tcl_.call({tree_, "column", name->id, "-width", std::to_string(name_width)});
}

void ListCells::add_row(std::size_t slot, Row row) {
  if (slot >= slots_.size()) slots_.resize(slot + 1);
  slots_[slot] = Slot{std::move(row)};
}

void ListCells::forget_rows() {
  slots_.clear();
  shown_.clear();
}

void ListCells::show_rows(std::vector<std::size_t> slots) {
  shown_ = std::move(slots);
  cut_cells();
}

void ListCells::cut_cells() {
  if (!tcl_.exists(tree_)) return;
  const int rooms[2] = {column_width("nombre") - kCellMargin,
                        column_width("organizacion") - kCellMargin};
  for (int c = 0; c < 2; ++c) {
    if (cut_.room[c] != rooms[c]) {
      cut_.room[c] = rooms[c];
      cut_.shortened[c].clear();
    }
  }
  const auto fit = [&](Slot& slot, int c) {
    const std::string& text = c == 0 ? slot.row.name : slot.row.organization;
    if (slot.width[c] < 0) slot.width[c] = text_width(text);
    const int room = slot.width[c] > rooms[c] ? std::max(1, rooms[c]) : 0;
    // The item keeps what was last written into it: untouched while that is still right.
    if (slot.cut_room[c] == room) return;
    const char* column = c == 0 ? "nombre" : "organizacion";
    if (room == 0) {
      tcl_.call({tree_, "set", slot.row.id, column, text});
    } else {
      // The same text in the same room is cut the same way: once per width, not per refill.
      auto it = cut_.shortened[c].find(text);
      if (it == cut_.shortened[c].end()) {
        it = cut_.shortened[c].emplace(text, elide_to_width(tcl_, font_, text, rooms[c])).first;
      }
      tcl_.call({tree_, "set", slot.row.id, column, it->second});
    }
    slot.cut_room[c] = room;
  };
  for (const std::size_t shown : shown_) {
    if (shown >= slots_.size()) continue;
    fit(slots_[shown], 0);
    fit(slots_[shown], 1);
  }
}

std::string ListCells::cut_text(const std::string& row, const std::string& column) const {
  // Asked only while the pointer rests on a cell: a look through the rows is enough.
  for (const std::size_t shown : shown_) {
    if (shown >= slots_.size() || slots_[shown].row.id != row) continue;
    const Slot& slot = slots_[shown];
    if (column == "nombre" && slot.cut_room[0] != 0) return slot.row.name;
    if (column == "organizacion" && slot.cut_room[1] != 0) return slot.row.organization;
    return "";
  }
  return "";
}

}  // namespace oblenta::ui
