#pragma once
// The certificate list's cells as wide as the window allows: the name column takes the width
// that the others leave, and a name or an organisation too long for its cell ends in "…", the
// whole text in a tip under the pointer.
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tk/interp.h"

namespace oblenta::ui {

class ListCells : public std::enable_shared_from_this<ListCells> {
 public:
  struct Column {
    std::string id;
    int width = 0;     // wanted at the window's first size
    int minwidth = 0;  // never narrower
  };
  // The texts that may be cut, of one row. slot numbers the row's item for as long as the item
  // lives (items are kept between refills): what of it shows cut is remembered by slot.
  struct Row {
    std::string id, name, organization;
    std::size_t slot = 0;
  };

  // Watches tree (its size and the pointer over it); columns in display order, of which the
  // column "nombre" takes the spare width and "organizacion" gives way first. row_note(row),
  // when given, is a row's own note, shown in the tip after a cut cell's whole text.
  static std::shared_ptr<ListCells> attach(
      tk::Interp& tcl, const std::string& tree, std::vector<Column> columns, int tooltip_delay_ms,
      std::function<std::string(const std::string& row)> row_note = {});

  // After a refill that shows these rows: cuts what does not fit, and makes whole again what an
  // earlier width cut and now fits. fresh: every item was made since the last call, whole.
  void set_rows(std::vector<Row> rows, bool fresh);
  // The whole text of a cell that shows cut, or "" (what the tip shows).
  std::string cut_text(const std::string& row, const std::string& column) const;

 private:
  ListCells(tk::Interp& tcl, std::string tree, std::vector<Column> columns);
  void fit_columns(int tree_width);
  void cut_cells();
  int text_width(const std::string& text);
  int column_width(const std::string& id);

  tk::Interp& tcl_;
  std::string tree_;
  std::vector<Column> columns_;
  std::string font_;
  std::vector<Row> rows_;
  std::vector<char> name_cut_, organization_cut_;  // by slot
  std::unordered_map<std::string, int> widths_;    // text -> pixels in font_
  struct Shortened {
    int room[2] = {-1, -1};  // the name's and the organisation's, in pixels
    std::unordered_map<std::string, std::string> shortened[2];  // whole -> cut, for that room
  } cut_;
  int tree_width_ = 0;
};

}  // namespace oblenta::ui
