// Reading and classifying a large store: the PowerShell output of 10,000 certificates.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/store_text.h"
#include "oblenta/inventory/json_reader.h"
#include "oblenta/inventory/store.h"

namespace {

using oblenta::Json;
namespace inv = oblenta::inventory;

constexpr int kEntries = 10000;

const std::string& output() {
  static const std::string text = oblenta::bench::store_output(kEntries);
  return text;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kEntries);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The whole path after PowerShell: trim, read the JSON, classify every entry.
void BM_ReadAndClassify(benchmark::State& state) {
  const inv::Now now = inv::read_clock();
  for (auto _ : state) {
    auto records = inv::records_from_store_output(output(), now);
    benchmark::DoNotOptimize(records.data());
  }
  report(state);
}
BENCHMARK(BM_ReadAndClassify)->Unit(benchmark::kMillisecond);

// The same two steps with the records freed outside the timed part.
void BM_ReadAndClassifyWithoutFreeing(benchmark::State& state) {
  const inv::Now now = inv::read_clock();
  for (auto _ : state) {
    auto records = inv::records_from_store_output(output(), now);
    benchmark::DoNotOptimize(records.data());
    state.PauseTiming();
    records = {};
    state.ResumeTiming();
  }
  report(state);
}
BENCHMARK(BM_ReadAndClassifyWithoutFreeing)->Unit(benchmark::kMillisecond);

// Freeing the 10,000 records alone: nlohmann's destructor and the allocator, which the
// benchmark above leaves out and BM_ReadAndClassify counts.
void BM_FreeRecords(benchmark::State& state) {
  const inv::Now now = inv::read_clock();
  for (auto _ : state) {
    state.PauseTiming();
    auto records = inv::records_from_store_output(output(), now);
    state.ResumeTiming();
    records = {};
    benchmark::DoNotOptimize(records.data());
  }
  report(state);
}
BENCHMARK(BM_FreeRecords)->Unit(benchmark::kMillisecond);

// The JSON readers alone: the store's own and nlohmann's.
template <typename Reader>
void BM_ReadJson(benchmark::State& state, Reader read) {
  for (auto _ : state) {
    Json value = read(output());
    benchmark::DoNotOptimize(value.size());
  }
  report(state);
}
BENCHMARK_CAPTURE(BM_ReadJson, store_reader, [](std::string_view t) {
  return inv::read_json(t);
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadJson, nlohmann, [](std::string_view t) {
  return Json::parse(t);
})->Unit(benchmark::kMillisecond);

// Classification alone, over entries already read.
void BM_Classify(benchmark::State& state) {
  const inv::Now now = inv::read_clock();
  const Json entries = Json::parse(output());
  for (auto _ : state) {
    state.PauseTiming();
    Json copy = entries;
    state.ResumeTiming();
    for (auto& e : copy) inv::enrich_certificate(e, now);
    benchmark::DoNotOptimize(copy.size());
  }
  report(state);
}
BENCHMARK(BM_Classify)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
