/*
 * Prints title and message to standard error, flushed before returning.
 */
#include <iostream>

#include "platform/fatal.h"

namespace oblenta::platform {

void show_fatal_error(const std::string& title, const std::string& message) {
  std::cerr << title << ": " << message << std::endl;
}

}  // namespace oblenta::platform
