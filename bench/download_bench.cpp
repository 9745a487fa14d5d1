// Downloads 256 MiB from a local HTTPS server through download_installer and reports the
// throughput and the growth of the peak resident memory, which must stay under 4 MiB.
//
//   download_bench                      the benchmark (/0: into a file, /1: into /dev/null)
//   download_bench --serve              only the server, for comparing with
//                                       curl --cacert <ca> -o /dev/null <url>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "app/updater/installer.h"
#include "tests/support/test_https.h"

namespace {

using oblenta::test_support::HttpsServer;
using oblenta::test_support::TempDir;
using oblenta::test_support::TestPki;

constexpr size_t kSize = size_t{256} << 20;
constexpr double kMiB = 1024.0 * 1024.0;

// VmRSS or VmHWM of this process, in bytes.
size_t status_bytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key))) * 1024;
  }
  return 0;
}

// Lets VmHWM start again from the current resident size.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Fixture {
  TempDir dir;
  TestPki pki{dir.path()};
  HttpsServer server{pki};
  std::string pattern = std::string(65536, '\x5A');

  Fixture() {
    server.raw().Get("/OblentaSetup.exe", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kSize, "application/octet-stream",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 (void)offset;
                                 return sink.write(pattern.data(),
                                                   std::min(length, pattern.size()));
                               });
    });
    server.start();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DownloadInstaller(benchmark::State& state) {
  Fixture& f = fixture();
  // Arg 0: a real file, as the product writes it; 1: /dev/null, to compare with curl -o /dev/null.
  const std::filesystem::path dest =
      state.range(0) == 0 ? f.dir / "OblentaSetup.exe" : std::filesystem::path("/dev/null");
  const std::string url = f.server.url("/OblentaSetup.exe");
  const oblenta::updater::DownloadOptions options{f.pki.ca_file.string(), 300};
  double worst_growth = 0;
  for (auto _ : state) {
    std::uint64_t last = 0;
    reset_peak();
    const size_t before = status_bytes("VmRSS:");
    oblenta::updater::download_installer(
        url, dest, [&](std::uint64_t received, std::uint64_t) { last = received; }, options);
    const size_t peak = status_bytes("VmHWM:");
    worst_growth =
        std::max(worst_growth, (static_cast<double>(peak) - static_cast<double>(before)) / kMiB);
    if (last != kSize) state.SkipWithError("the download came out short");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  state.counters["peak_growth_MiB"] = worst_growth;
  if (worst_growth >= 4.0) state.SkipWithError("peak memory grew by 4 MiB or more");
}
BENCHMARK(BM_DownloadInstaller)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--serve") {
    Fixture& f = fixture();
    std::cout << "URL=" << f.server.url("/OblentaSetup.exe") << "\nCA=" << f.pki.ca_file.string()
              << "\n(close standard input to stop)" << std::endl;
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
