// Reading JSON from outside: an object of many distinct names against an array of the same
// size, through both readers (base::parse_json for files, registry values and service answers;
// inventory::read_json_elements for the store's output). The time per byte must not grow with
// the number of names.
//
//   json_bench --benchmark_filter=Keys/200000
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "base/json.h"
#include "oblenta/inventory/json_reader.h"

namespace {

// {"k0000000": 0, "k0000001": 1, ...}, the shape of a service answer padded with names, or
// ["k0000000", 0, "k0000001", 1, ...]: the same texts and numbers, without names.
std::string document(int n, bool names) {
  std::string s = names ? "{" : "[";
  char buf[48];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%s\"k%07d\"%s %d", i == 0 ? "" : ", ", i, names ? ":" : ",",
                  i % 10);
    s += buf;
  }
  return s + (names ? "}" : "]");
}

void run(benchmark::State& state, const std::string& text, bool store_reader) {
  for (auto _ : state) {
    if (store_reader) {
      size_t count = 0;
      oblenta::inventory::read_json_elements(text, [&](size_t, oblenta::Json&& v) {
        count += v.size();
        benchmark::DoNotOptimize(v);
      });
      benchmark::DoNotOptimize(count);
    } else {
      oblenta::Json v = oblenta::base::parse_json(text);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_ParseJson_Keys(benchmark::State& state) {
  run(state, document(static_cast<int>(state.range(0)), true), false);
}
void BM_ParseJson_Array(benchmark::State& state) {
  run(state, document(static_cast<int>(state.range(0)), false), false);
}
void BM_StoreReader_Keys(benchmark::State& state) {
  run(state, "[" + document(static_cast<int>(state.range(0)), true) + "]", true);
}
void BM_StoreReader_Array(benchmark::State& state) {
  run(state, "[" + document(static_cast<int>(state.range(0)), false) + "]", true);
}

}  // namespace

BENCHMARK(BM_ParseJson_Keys)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJson_Array)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreReader_Keys)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreReader_Array)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
