#pragma once
#include "base/json.h"

namespace oblenta::lists {

// The built-in lists, built once on first use and never changed; callers copy them.
// DEFAULT_SITES: 32 patterns "https://[*.]<domain>" of Spanish public bodies.
// DEFAULT_ACCESSES: 10 entries {"name", "url"}, each address inside one of those patterns.
const Json& DEFAULT_SITES();
const Json& DEFAULT_ACCESSES();

}  // namespace oblenta::lists
