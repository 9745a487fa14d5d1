// The store query's reading of PowerShell's output: any exit code, standard output and standard
// error bytes, through get_certificates_from_store with a scripted process runner.
#include <exception>
#include <string>

#include "fixed_clock.h"
#include "fuzz_input.h"
#include "oblenta/inventory/store.h"
#include "record_check.h"
#include "tests/fakes/fake_environment.h"
#include "tests/fakes/fake_process.h"

using namespace oblenta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Byte 0: bit 0 a failed exit; byte 1: length of standard error; then error, then output.
  std::string_view input = fuzz::as_text(data, size);
  const auto [choice, rest] = fuzz::take_selector(input);
  const auto [err_len, tail] = fuzz::take_selector(rest);
  const std::string_view err = tail.substr(0, std::min<size_t>(err_len, tail.size()));
  const std::string_view out = tail.substr(err.size());
  const int exit_code = (choice & 1) ? 1 : 0;

  fakes::FakeProcessRunner runner;
  runner.push_result(exit_code, std::string(out), std::string(err));
  fakes::FakeEnvironment env;
  env.tools["powershell"] = "/fake/powershell";

  try {
    const auto records = inventory::get_certificates_from_store(runner, env, fuzz::fixed_now());
    fuzz::require(exit_code == 0, "a failed PowerShell is never a success");
    for (const auto& record : records) fuzz::check_record(record.to_json());
  } catch (const inventory::StoreQueryError& e) {
    const std::string what = e.what();
    if (exit_code != 0) {
      fuzz::require(what.rfind("PowerShell error: ", 0) == 0, "the PowerShell error text");
    }
  } catch (const Json::exception&) {
    fuzz::require(exit_code == 0, "output is not read after a failed exit");
  }
  return 0;
}
