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
  // The texts that may be cut, of one row.
  struct Row {
    std::string id, name, organization;
  };

  // Watches tree (its size and the pointer over it); columns in display order, of which the
  // column "nombre" takes the spare width and "organizacion" gives way first. row_note(row),
  // when given, is a row's own note, shown in the tip after a cut cell's whole text.
  static std::shared_ptr<ListCells> attach(
      tk::Interp& tcl, const std::string& tree, std::vector<Column> columns, int tooltip_delay_ms,
      std::function<std::string(const std::string& row)> row_note = {});

  // The list's items are kept between refills, each known by a slot number while it lives.
  // An item just made, holding its whole texts:
  void add_row(std::size_t slot, Row row);
  // Every item gone (the list made anew).
  void forget_rows();
  // After a refill that shows these slots' items, in order: cuts what does not fit, and makes
  // whole again what an earlier width cut and now fits.
  void show_rows(std::vector<std::size_t> slots);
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
  struct Slot {
    Row row;
    int width[2] = {-1, -1};   // the name's and the organisation's in font_, once measured
    int cut_room[2] = {0, 0};  // the room each was cut for, 0 while it shows whole
  };
  std::vector<Slot> slots_;
  std::vector<std::size_t> shown_;
  std::unordered_map<std::string, int> widths_;  // text -> pixels in font_
  struct Shortened {
    int room[2] = {-1, -1};  // the name's and the organisation's, in pixels
    std::unordered_map<std::string, std::string> shortened[2];  // whole -> cut, for that room
  } cut_;
  int tree_width_ = 0;
};

}  // namespace oblenta::ui
