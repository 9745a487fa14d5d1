// The certificate list's work per record over a generated store (OBLENTA_BENCH_STORE names a
// file of the PowerShell query's output): read + classify, the filter scan of a two-term search
// that matches nothing, a realistic two-term search with its rows (the first after a load,
// which builds the search texts, and later ones), and the refill of every row with its redraw
// when the search is cleared.
// Needs an X display.
//   list_bench --write-store N FILE   writes a generated store of N certificates
//   list_bench --write-rows STORE FILE  writes the rows the list shows, as Tcl lists, for the
//                                       plain-wish floor (bench/floor.tcl)
// bench/run runs it for every store size, for this tree and for a baseline; bench/refill-counts
// counts the refill's instructions under callgrind.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/config/config.h"
#include "base/file.h"
#include "bench/bench_context.h"
#include "bench/store_text.h"
#include "oblenta/inventory/display.h"
#include "oblenta/inventory/store.h"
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

const std::string& store_text() {
  static const std::string text = [] {
    const char* file = std::getenv("OBLENTA_BENCH_STORE");
    return file != nullptr ? base::read_file(file) : bench::store_output(2000);
  }();
  return text;
}

// Records as this tree's reader makes them (JSON objects in older trees).
const auto& records() {
  static const auto r = inventory::records_from_store_output(store_text(), inventory::read_clock());
  return r;
}

struct Window : bench::BenchContext {
  Window() : BenchContext(interp(), [] { return records(); }) {
    app = ui::OblentaApp::create(ctx, ".bench");
    while (interp().call_list({app->widgets().cert_tree, "children", ""}).size() !=
           records().size()) {
      interp().update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    interp().update();
  }
  ~Window() {
    app.reset();
    interp().update();
  }
  std::shared_ptr<ui::OblentaApp> app;
};

// A fixed number of iterations when OBLENTA_BENCH_ITERATIONS is set: counts of instructions
// (bench/refill-counts, under callgrind) compare two runs that differ only in it.
void timed(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond);
  const char* fixed = std::getenv("OBLENTA_BENCH_ITERATIONS");
  const int iterations = fixed != nullptr ? std::atoi(fixed) : 0;
  if (iterations > 0) {
    b->Iterations(iterations);
  } else {
    b->MinTime(0.3);
  }
}

void per_record(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records().size()));
  state.counters["records"] = static_cast<double>(records().size());
}

void BM_ReadAndClassify(benchmark::State& state) {
  const inventory::Now now = inventory::read_clock();
  for (auto _ : state) {
    auto r = inventory::records_from_store_output(store_text(), now);
    benchmark::DoNotOptimize(r.data());
  }
  per_record(state);
}
BENCHMARK(BM_ReadAndClassify)->Apply(timed);

#if __has_include("platform/cert_store.h")
// The native reader's path after the read: its entries made into classified records (no JSON).
void BM_ClassifyNativeEntries(benchmark::State& state) {
  std::vector<platform::StoreCertificate> entries;
  for (const auto& r : records()) {
    platform::StoreCertificate c;
    c.thumbprint = text_of(r, "Thumbprint");
    c.subject = text_of(r, "Subject");
    c.issuer = text_of(r, "Issuer");
    c.friendly_name = text_of(r, "FriendlyName");
    c.not_before = text_of(r, "NotBefore");
    c.not_after = text_of(r, "NotAfter");
    c.has_private_key = r.contains("HasPrivateKey") && r["HasPrivateKey"] == true;
    c.serial_number = text_of(r, "SerialNumber");
    c.enhanced_key_usage = text_of(r, "EnhancedKeyUsage");
    c.signature_algorithm = text_of(r, "SignatureAlgorithm");
    entries.push_back(std::move(c));
  }
  const inventory::Now now = inventory::read_clock();
  for (auto _ : state) {
    auto r = inventory::records_from_store_certificates(entries, now);
    benchmark::DoNotOptimize(r.data());
  }
  per_record(state);
}
BENCHMARK(BM_ClassifyNativeEntries)->Apply(timed);
#endif

void BM_FilterScan(benchmark::State& state) {
  Window w;
  const char* terms[] = {"zzzz qqqq", "qqqq zzzz"};
  int i = 0;
  for (auto _ : state) {
    interp().set_var(w.app->widgets().search_var, terms[i++ % 2]);
    w.app->_apply_filters();
  }
  per_record(state);
}
BENCHMARK(BM_FilterScan)->Apply(timed);

// The two-term search a user types: a quarter of the generated store matches, and its rows are
// refilled and drawn. Later searches find the search texts made.
constexpr const char* kSearch = "garcia lopez";

void BM_LaterSearch(benchmark::State& state) {
  Window w;
  const char* terms[] = {kSearch, "lopez garcia"};
  int i = 0;
  for (auto _ : state) {
    interp().set_var(w.app->widgets().search_var, terms[i++ % 2]);
    w.app->_apply_filters();
    interp().update_idletasks();
  }
  per_record(state);
}
BENCHMARK(BM_LaterSearch)->Apply(timed);

// The first search after a load (the load itself, with its refill of every row, untimed).
void BM_FirstSearch(benchmark::State& state) {
  Window w;
  for (auto _ : state) {
    state.PauseTiming();
    interp().set_var(w.app->widgets().search_var, "");
    auto certs = records();
    w.app->_on_certs_loaded(std::move(certs), std::nullopt);
    interp().update_idletasks();
    interp().set_var(w.app->widgets().search_var, kSearch);
    state.ResumeTiming();
    w.app->_apply_filters();
    interp().update_idletasks();
  }
  per_record(state);
}
BENCHMARK(BM_FirstSearch)->Apply(timed);

// The timed part on its own, so that bench/refill-counts can count its instructions alone.
[[gnu::noinline]] void refill_all_rows(Window& w) {
  w.app->_apply_filters();
  interp().update_idletasks();
}

// Clearing the search: from the rows of a search (untimed) back to every row, redrawn.
void BM_RefillAndRedraw(benchmark::State& state) {
  Window w;
  for (auto _ : state) {
    state.PauseTiming();
    interp().set_var(w.app->widgets().search_var, kSearch);
    w.app->_apply_filters();
    interp().update_idletasks();
    interp().set_var(w.app->widgets().search_var, "");
    state.ResumeTiming();
    refill_all_rows(w);
  }
  per_record(state);
}
BENCHMARK(BM_RefillAndRedraw)->Apply(timed);

int write_rows(const char* store, const char* out_file) {
  const auto certs =
      inventory::records_from_store_output(base::read_file(store), inventory::read_clock());
  std::ofstream out(out_file, std::ios::binary);
  for (const auto& c : certs) {
    const std::string values = interp().call(
        {"list", text_of(c, "display_name"), text_of(c, "dni"), text_of(c, "organization"),
         text_of(c, "tipo"), inventory::status_label(text_of(c, "status")),
         inventory::format_date(c.contains("NotAfter") ? c["NotAfter"] : Json())});
    out << interp().call({"list", text_of(c, "Thumbprint"), values, text_of(c, "status")}) << '\n';
  }
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write-store") == 0) {
    std::ofstream(argv[3], std::ios::binary) << bench::store_output(std::atoi(argv[2]));
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--write-rows") == 0) return write_rows(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
