// Reading and classifying a large store: the PowerShell output of 10,000 certificates.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "oblenta/inventory/json_reader.h"
#include "oblenta/inventory/store.h"

namespace {

using oblenta::Json;
namespace inv = oblenta::inventory;

constexpr int kEntries = 10000;

// The store query's output layout (4-space indentation, two blanks after the colon, CR LF),
// with personal, representation and non-ASCII names and dates on both sides of today.
std::string store_output(int n) {
  std::string out = "[\r\n";
  for (int i = 0; i < n; ++i) {
    const std::string num = std::to_string(10000000 + i);
    std::string subject;
    switch (i % 4) {
      case 0:
        subject = "CN=GARCIA LOPEZ ANA - " + num + "T, SERIALNUMBER=IDCES-" + num +
                  "T, G=ANA, SN=GARCIA LOPEZ, C=ES";
        break;
      case 1:
        subject = "CN=" + num + "T ANA GARCIA (R: B" + num +
                  "), SN=GARCIA, G=ANA, SERIALNUMBER=IDCES-" + num + "T, OID.2.5.4.97=VATES-B" +
                  num + ", O=EMPRESA EJEMPLO SL, C=ES";
        break;
      case 2:
        subject = "CN=MUÑOZ PEÑA JOSÉ - " + num + "J, SERIALNUMBER=IDCES-" + num +
                  "J, G=JOSÉ, SN=MUÑOZ PEÑA, C=ES";
        break;
      default:
        subject = "CN=(R: B" + num + ") ASOCIACIÓN DEMO, O=\\\"ASOCIACIÓN, DEMO\\\", C=ES";
    }
    const int year = 2020 + i % 12;
    out += "    {\r\n";
    out += "        \"Thumbprint\":  \"3F1C9A0B7D2E4F6A8B0C1D2E3F4A5B" + num + "\",\r\n";
    out += "        \"Subject\":  \"" + subject + "\",\r\n";
    out +=
        "        \"Issuer\":  \"CN=AC DEMO PERSONAS, OU=CERTIFICADOS DE PRUEBA, O=ENTIDAD "
        "EMISORA DEMO, C=ES\",\r\n";
    out += "        \"FriendlyName\":  \"\",\r\n";
    out += "        \"NotBefore\":  \"" + std::to_string(year - 2) +
           "-05-14T09:13:02.0000000+02:00\",\r\n";
    out +=
        "        \"NotAfter\":  \"" + std::to_string(year) + "-05-14T09:13:02.0000000+02:00\",\r\n";
    out += "        \"HasPrivateKey\":  true,\r\n";
    out += "        \"SerialNumber\":  \"0A1B2C3D4E5F6071" + num + "\",\r\n";
    out += "        \"EnhancedKeyUsage\":  \"Autenticación del cliente, Correo seguro\",\r\n";
    out += "        \"SignatureAlgorithm\":  \"sha256RSA\"\r\n";
    out += i + 1 < n ? "    },\r\n" : "    }\r\n";
  }
  out += "]\r\n";
  return out;
}

const std::string& output() {
  static const std::string text = store_output(kEntries);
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
