#pragma once
#include <string>

#include "base/json.h"

namespace oblenta::test_support {

// Two large, different site lists for the interrupted-save test (writer and checker share
// them). Non-ASCII text makes the bytes differ from the characters.
inline Json big_site_list(int which) {
  Json list = Json::array();
  const int count = which == 0 ? 1500 : 1800;
  for (int i = 0; i < count; ++i) {
    list.push_back("https://[*.]" + std::string(which == 0 ? "sitio-a-" : "se\xC3\xB1or-b-") +
                   std::to_string(i) + ".gob.es");
  }
  return list;
}

}  // namespace oblenta::test_support
