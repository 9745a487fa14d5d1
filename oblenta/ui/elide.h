#pragma once
// Text shortened to a width in pixels, with an ellipsis, as a label shows it.
#include <string>

#include "tk/interp.h"

namespace oblenta::ui {

// The width in pixels of text in font (a Tk font description).
int text_width(tk::Interp& tcl, const std::string& font, const std::string& text);

// text when it fits in width pixels in font (a Tk font description); otherwise its longest
// beginning, cut between characters, followed by "…", that fits; "…" alone when nothing does.
std::string elide_to_width(tk::Interp& tcl, const std::string& font, const std::string& text,
                           int width);

}  // namespace oblenta::ui
