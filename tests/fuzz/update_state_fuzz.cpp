// update_state.json holding any bytes: _load_update_state, then a merge run over any payload
// (with no service token, so no list is fetched) that must save the state back whole.
#include <fstream>
#include <stdexcept>

#include "app/updater/update.h"
#include "base/file.h"
#include "fuzz_input.h"
#include "scratch_config.h"

using namespace oblenta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const config::Config& cfg = fuzz::scratch_config();
  // The state file's bytes, then after the first NUL the check payload.
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 2);
  std::ofstream(cfg.UPDATE_STATE_FILE, std::ios::binary | std::ios::trunc)
      .write(parts[0].data(), parts[0].size());

  const Json state = updater::_load_update_state(cfg);
  fuzz::require(state.is_object(), "the state is a map");
  const auto parsed = fuzz::outside_json(parts[0]);
  if (parsed && parsed->is_object()) {
    fuzz::require(state == *parsed, "a stored map is read whole");
  } else {
    fuzz::require(state == Json({{"sites_hash", ""}, {"accesos_hash", ""}}), "the default state");
  }

  const auto payload = fuzz::json_of(parts[1]);
  if (!payload) return 0;
  const auth::ClientSettings no_session;  // no token: every fetch fails before any traffic
  try {
    const Json result = updater::apply_data_updates(no_session, cfg, *payload);
    fuzz::require(payload->is_object(), "only an object payload merges");
    fuzz::require(result == Json({{"sites_updated", false},
                                  {"accesos_updated", false},
                                  {"new_sites_count", 0},
                                  {"new_accesos_count", 0}}),
                  "nothing merged without a session");
    fuzz::require(Json::parse(base::read_file(cfg.UPDATE_STATE_FILE)) == state,
                  "the state is written back as it was read");
  } catch (const std::invalid_argument&) {
    fuzz::require(!payload->is_object(), "an object payload is no error");
  }
  return 0;
}
