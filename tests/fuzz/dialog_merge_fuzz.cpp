// The access dialog's save merge over any three JSON values: the list it was opened with, the
// edited rows and what the file holds now.
#include "fuzz_input.h"
#include "oblenta/list_file.h"

using namespace oblenta;

namespace {

bool contains(const Json& list, const Json& entry) {
  if (!list.is_array()) return false;
  for (const Json& e : list) {
    if (e == entry) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // [base, edited, current]; any other value stands for all three.
  const auto args = fuzz::json_args(fuzz::as_text(data, size), 3);
  if (!args) return 0;
  const Json& base = (*args)[0];
  const Json& edited = (*args)[1];
  const Json& current = (*args)[2];

  const Json merged = lists::merge_dialog_edit(base, edited, current);
  fuzz::require(merged.is_array(), "the merge is a list");
  const size_t kept = edited.is_array() ? edited.size() : 0;
  fuzz::require(merged.size() >= kept, "every edited row is kept");
  for (size_t i = 0; i < kept; ++i) fuzz::require(merged[i] == edited[i], "in order, unchanged");
  for (size_t i = kept; i < merged.size(); ++i) {
    fuzz::require(contains(current, merged[i]) && !contains(base, merged[i]),
                  "what follows came from the file and was not in the opened list");
  }
  if (current.is_array()) {
    size_t added = 0;
    for (const Json& e : current) added += contains(base, e) ? 0 : 1;
    fuzz::require(merged.size() == kept + added, "every entry added meanwhile survives");
  }
  return 0;
}
