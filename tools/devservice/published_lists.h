#pragma once
#include "base/json.h"

namespace oblenta::devservice {

// The lists the stand-in publishes: some entries the shipped lists hold already (in other
// letter case or with blanks around them), some new ones.
Json published_sites();
Json published_accesos();

}  // namespace oblenta::devservice
