#pragma once
#include <string>

namespace oblenta::platform {

// Tells the user why the program cannot start, where they will see it when nothing else can be
// shown: a message box on Windows (a GUI program has no console), standard error elsewhere.
void show_fatal_error(const std::string& title, const std::string& message);

}  // namespace oblenta::platform
