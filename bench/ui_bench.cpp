// The certificate list under load: the refresh that one pause in typing triggers (filter and
// repopulate over 2,000 records), and the time from creating the main window to its showing 50
// records. Needs an X display: xvfb-run -a build/<dir>/bench/ui_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/config/config.h"
#include "bench/bench_context.h"
#include "oblenta/inventory/classify.h"
#include "oblenta/ui/app_context.h"
#include "oblenta/ui/oblenta_app.h"
#include "tests/base/test_files.h"
#include "tests/fakes/fake_environment.h"
#include "tests/fakes/fake_process.h"
#include "tests/fakes/fake_registry.h"
#include "tk/interp.h"

namespace {

using namespace oblenta;

tk::Interp& interp() {
  static tk::Interp* tcl = new tk::Interp("OblentaBench");
  return *tcl;
}

std::vector<inventory::Record> records(int n) {
  static const char* kSurnames[] = {"GARCIA", "LOPEZ", "MARTINEZ", "SANCHEZ", "PEREZ", "GOMEZ"};
  std::vector<inventory::Record> out;
  for (int i = 0; i < n; ++i) {
    Json c = Json::object();
    const std::string num = std::to_string(10000000 + i);
    c["Thumbprint"] = "T" + std::to_string(i) + "ABCDEF0123456789ABCDEF0123456789";
    if (i % 4 == 0) {
      c["Subject"] = "CN=" + num + "X NOMBRE " + kSurnames[i % 6] + " (R: B" + num +
                     "), O=EMPRESA " + std::to_string(i) + " SOCIEDAD LIMITADA, C=ES";
    } else {
      c["Subject"] = std::string("CN=") + kSurnames[i % 6] + " " + kSurnames[(i + 1) % 6] +
                     " PERSONA - " + num + "Y, SERIALNUMBER=IDCES-" + num + "Y, C=ES";
    }
    c["Issuer"] = "CN=AC FNMT Usuarios, OU=Ceres, O=FNMT-RCM, C=ES";
    c["FriendlyName"] = "";
    c["NotAfter"] = i % 7 == 0 ? "2001-01-01T00:00:00Z" : "2099-01-01T00:00:00.0000000+01:00";
    c["SerialNumber"] = "5F" + num;
    inventory::enrich_certificate(c);
    out.push_back(inventory::Record::from_json(c));
  }
  return out;
}

// A context whose loads answer `certs`.
struct Bench : bench::BenchContext {
  explicit Bench(std::vector<inventory::Record> certs)
      : BenchContext(interp(), [certs = std::move(certs)] { return certs; }) {}
};

int rows_of(ui::OblentaApp& app) {
  return static_cast<int>(interp().call_list({app.widgets().cert_tree, "children", ""}).size());
}

// Refreshes as a pause in typing triggers them (filter, repopulate, redraw), cycling through
// the search texts, over 2,000 loaded records.
void run_searches(benchmark::State& state, const std::vector<std::string>& texts) {
  Bench b(records(2000));
  auto app = ui::OblentaApp::create(b.ctx, ".bench");
  while (rows_of(*app) != 2000) {
    interp().update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  size_t i = 0;
  for (auto _ : state) {
    interp().set_var(app->widgets().search_var, texts[i++ % texts.size()]);
    app->_apply_filters();
    interp().update_idletasks();
  }
  app.reset();
  interp().update();
}

void BM_SearchRefresh2000(benchmark::State& state) {
  run_searches(state, {"g", "ga", "garcia", "garcia lopez", "sociedad", "1000", ""});
}
BENCHMARK(BM_SearchRefresh2000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(70)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A search that matches nothing: the scan alone, no rows to insert.
void BM_SearchNoMatch2000(benchmark::State& state) {
  run_searches(state, {"zzzz", "zzzz qqqq"});
}
BENCHMARK(BM_SearchNoMatch2000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(70)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// From creating the window to 50 rows on the screen (the store query itself is instant here).
void BM_StartToFiftyRows(benchmark::State& state) {
  Bench b(records(50));
  for (auto _ : state) {
    auto app = ui::OblentaApp::create(b.ctx, ".start");
    while (rows_of(*app) != 50 ||
           interp().call({"winfo", "viewable", app->widgets().cert_tree}) != "1") {
      interp().update();
    }
    interp().update_idletasks();
    state.PauseTiming();
    app.reset();
    interp().update();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToFiftyRows)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
