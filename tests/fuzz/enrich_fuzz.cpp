// enrich_certificate over store entries whose names and dates hold anything, and whose members
// may have another type or be missing.
#include "base/text.h"
#include "fixed_clock.h"
#include "fuzz_input.h"
#include "oblenta/inventory/classify.h"
#include "record_check.h"

using namespace oblenta;

namespace {

// Two bits of the selector decide what a member holds.
void put(Json& record, const char* name, unsigned kind, std::string_view text) {
  switch (kind & 3) {
    case 0:
      record[name] = base::repair_utf8(text);
      break;
    case 1:
      break;  // absent
    case 2:
      record[name] = static_cast<int>(text.size());
      break;
    default:
      record[name] = nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [choice, rest] = fuzz::take_selector(fuzz::as_text(data, size));
  const auto parts = fuzz::split_parts(rest, 3);
  Json record = Json::object();
  record["Thumbprint"] = "00";
  put(record, "Subject", choice, parts[0]);
  put(record, "Issuer", choice >> 2, parts[1]);
  put(record, "NotAfter", choice >> 4, parts[2]);
  // Members of the added names that are already there are replaced.
  if (choice & 0x40) record["tipo"] = Json::array({1, 2});
  if (choice & 0x80) record["status"] = nullptr;
  inventory::enrich_certificate(record, fuzz::fixed_now());
  fuzz::check_record(record);
  return 0;
}
