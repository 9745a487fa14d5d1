#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "oblenta/inventory/record.h"
#include "tk/interp.h"

namespace oblenta::ui {

// What the certificate list derives from each loaded record, built once per load and kept for
// every later filter run and refill: the search haystack (accents and case folded) and the row's
// cells as Tcl values that Tk takes as they are (and keeps, so a shown row costs no second copy).
// The type and status the filters compare are the records' own texts. GUI thread only.
class CertRows {
 public:
  struct Cells {
    std::string id;  // the Thumbprint, empty when absent
    tk::Obj id_obj, values, tags;
    // The two cells that may be cut to their column's width, whole.
    std::string name, organization;
  };

  // What goes before a row's name (a mark, or nothing).
  using NamePrefix = std::function<std::string(const inventory::Record& cert)>;

  // Starts over for a newly loaded list. The getters also start over by themselves when the
  // list's size or storage changed behind their back.
  using Records = std::vector<inventory::Record>;
  void reset(const Records& certs);

  const std::string& haystack(const Records& certs, std::size_t i);
  // The terms of a typed search, folded as the haystacks are.
  static std::vector<std::string> search_terms(std::string_view typed);
  const Cells& cells(const Records& certs, std::size_t i, const NamePrefix& prefix);
  // Whether row i's thumbprint names its row in the list: it has one, and no earlier record of
  // the load has the same (the later ones get ids the list makes). Worked out once per load.
  bool owns_id(const Records& certs, std::size_t i);

  // Hands the derived text of the previous load over for freeing elsewhere (it holds no Tcl
  // value): what reset() would otherwise free on the GUI thread.
  std::shared_ptr<void> take_text();

 private:
  static std::string haystack_of(const inventory::Record& cert);
  Cells cells_of(const inventory::Record& cert, const NamePrefix& prefix);

  struct Text {
    std::vector<std::string> haystacks;
    std::vector<bool> have_haystack;
  };
  void sync(const Records& certs);

  const inventory::Record* first_ = nullptr;
  std::size_t size_ = 0;
  std::unique_ptr<Text> text_ = std::make_unique<Text>();
  std::vector<std::unique_ptr<Cells>> cells_;
  std::vector<bool> owns_id_;
  std::unordered_map<std::string, tk::Obj> tags_;  // one tag list per status code
};

}  // namespace oblenta::ui
