#include "oblenta/ui/elide.h"

#include <vector>

namespace oblenta::ui {

namespace {

constexpr const char* kEllipsis = "\u2026";

}  // namespace

int text_width(tk::Interp& tcl, const std::string& font, const std::string& text) {
  return std::stoi(tcl.call({"font", "measure", font, text}));
}

std::string elide_to_width(tk::Interp& tcl, const std::string& font, const std::string& text,
                           int width) {
  if (text_width(tcl, font, text) <= width) return text;
  // Where each character starts, so that no cut falls inside one.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  // The most characters whose beginning and the ellipsis fit: widths grow with the count.
  size_t lo = 0;
  size_t hi = starts.size();
  while (lo < hi) {
    const size_t mid = (lo + hi + 1) / 2;
    const size_t end = mid < starts.size() ? starts[mid] : text.size();
    if (text_width(tcl, font, text.substr(0, end) + kEllipsis) <= width) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  std::string kept = text.substr(0, lo < starts.size() ? starts[lo] : text.size());
  while (!kept.empty() && kept.back() == ' ') kept.pop_back();
  return kept + kEllipsis;
}

}  // namespace oblenta::ui
