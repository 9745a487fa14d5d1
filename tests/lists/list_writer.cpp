// Saves two large site lists in turn, forever, starting with the one named, announcing each save
// with one byte on standard output; the crash test kills it at random moments.
#include <unistd.h>

#include <cstdio>

#include "oblenta/lists.h"
#include "tests/lists/big_lists.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: list_writer <appdata folder> <first list: 0 or 1>\n");
    return 2;
  }
  using namespace oblenta;
  const config::Config cfg = config::make_config(true, argv[1], {}, {});
  const int first = argv[2][0] == '1' ? 1 : 0;
  // The second list is built only after the first save, so the first one starts sooner.
  Json lists[2];
  lists[first] = test_support::big_site_list(first);
  for (unsigned i = 0;; ++i) {
    const int which = (first + i) % 2;
    if (lists[which].is_null()) lists[which] = test_support::big_site_list(which);
    if (::write(1, ".", 1) != 1) return 1;
    lists::save_sites(cfg, lists[which]);
  }
}
