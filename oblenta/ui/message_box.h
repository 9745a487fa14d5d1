#pragma once
#include <string>

#include "oblenta/ui/app_context.h"

namespace oblenta::ui {

// An error ("error") or information ("info") box over parent, through ctx.show_message when a
// test set it, else tk_messageBox. Returns when the user has closed it.
void show_message(AppContext& ctx, const std::string& parent, const std::string& icon,
                  const std::string& title, const std::string& message);

// A warning box over parent asking yes or no, through ctx.ask_yes_no when a test set it, else
// tk_messageBox; true when the user answered yes.
bool ask_yes_no(AppContext& ctx, const std::string& parent, const std::string& title,
                const std::string& message);

}  // namespace oblenta::ui
