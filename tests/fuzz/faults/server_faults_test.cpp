// Servers that break off, truncate, flood or drip: the service client and the installer download
// end with the defined message or a passed-through failure, within their (shortened) time-outs,
// and the download keeps its memory bounded while it streams to disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/client.h"
#include "app/updater/installer.h"
#include "base/file.h"
#include "tests/fakes/fake_credentials.h"
#include "tests/fuzz/faults/memory.h"
#include "tests/support/test_https.h"

namespace oblenta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::HttpsServer;
using test_support::TempDir;
using test_support::TestPki;
using namespace fault_test;

constexpr double kTimeout = 0.5;  // seconds, for the connection and each wait for data
constexpr auto kSlack = 5s;       // what a finished exchange may take beyond that
constexpr std::uint64_t kGiB = 1ull << 30;

// How much resident memory a streamed download may add: a few buffers, and under ASan its
// quarantine of freed memory as well. A body held whole adds 1 GiB.
constexpr std::uint64_t kStreamingAllowance = (128ull + (kUnderAsan ? 256 : 0)) << 20;

// How a body is sent.
enum class Body { close_mid_body, truncated_chunked, one_gib, drip_too_slow, drip_in_time };

struct Script {
  Body body;
  const char* name;
};

const Script kScripts[] = {
    {Body::close_mid_body, "closes mid-body"},
    {Body::truncated_chunked, "truncated chunked body"},
    {Body::one_gib, "1 GiB body"},
    {Body::drip_too_slow, "drips slower than the time-out"},
    {Body::drip_in_time, "drips within the time-out"},
};

const std::string kSmallJson = R"([{"id": 1, "subject": "hola"}])";

// Registers the scripted answer at path. Everything is streamed from one fixed buffer.
void serve(HttpsServer& server, const std::string& path, Body body,
           std::shared_ptr<std::atomic<bool>> stop) {
  server.Get(path, [body, stop](const httplib::Request&, httplib::Response& res) {
    static const std::string blanks(65536, ' ');
    const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(kTimeout * (body == Body::drip_too_slow ? 3 : 0.2)));
    switch (body) {
      case Body::close_mid_body:
        res.set_content_provider(1000, "application/json",
                                 [](size_t, size_t, httplib::DataSink& sink) {
                                   sink.write("[1, 2, ", 7);
                                   return false;  // the connection drops with 993 bytes owed
                                 });
        break;
      case Body::truncated_chunked:
        res.set_chunked_content_provider("application/json",
                                         [](size_t offset, httplib::DataSink& sink) {
                                           if (offset > 0) return false;  // no final chunk
                                           sink.write("[1, 2, ", 7);
                                           return true;
                                         });
        break;
      case Body::one_gib:
        res.set_content_provider(kGiB, "application/octet-stream",
                                 [stop](size_t offset, size_t length, httplib::DataSink& sink) {
                                   if (*stop) return false;
                                   (void)offset;
                                   return sink.write(blanks.data(),
                                                     std::min(length, blanks.size()));
                                 });
        break;
      case Body::drip_too_slow:
      case Body::drip_in_time:
        res.set_content_provider(kSmallJson.size(), "application/json",
                                 [pause, stop](size_t offset, size_t, httplib::DataSink& sink) {
                                   const auto until = Clock::now() + pause;
                                   while (Clock::now() < until) {
                                     if (*stop) return false;
                                     std::this_thread::sleep_for(10ms);
                                   }
                                   return sink.write(kSmallJson.data() + offset, 1);
                                 });
        break;
    }
  });
}

class ServerFaults : public ::testing::TestWithParam<Script> {
 protected:
  ServerFaults() : pki(tmp.path()), server(pki) {}
  ~ServerFaults() override { *stop = true; }

  TempDir tmp;
  TestPki pki;
  HttpsServer server;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// The outcome of one call: the body on success, else the failure's text and kind.
struct Outcome {
  std::optional<Json> body;
  std::string error;
  bool service_error = false;
  Clock::duration took{};
};

TEST_P(ServerFaults, ServiceClientEndsWithItsMessageOrAPassedThroughFailure) {
  const Script& s = GetParam();
  serve(server, "/api/v1/tickets", s.body, stop);
  server.start();
  fakes::FakeCredentials token(std::string("t0ken"));
  auth::ClientSettings settings{server.url("/api/v1"), pki.ca_file.string(), &token};

  Outcome out;
  const auto peak_before = memory_bytes("VmHWM:");
  const auto start = Clock::now();
  try {
    out.body = auth::_get_authenticated(settings, "tickets", kTimeout);
  } catch (const auth::ServiceError& e) {
    out.service_error = true;
    out.error = e.what();
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  out.took = Clock::now() - start;
  const auto peak_growth = growth(peak_before, memory_bytes("VmHWM:"));
  *stop = true;

  switch (s.body) {
    case Body::drip_in_time:
      // Each wait is bounded, not the exchange: a slow but steady answer arrives whole.
      ASSERT_TRUE(out.body) << out.error;
      EXPECT_EQ(*out.body, Json::parse(kSmallJson));
      break;
    case Body::drip_too_slow:
      EXPECT_TRUE(out.service_error);
      EXPECT_EQ(out.error, "El servidor no responde.");
      EXPECT_LT(out.took, std::chrono::duration<double>(kTimeout * 2) + 1s);
      break;
    case Body::one_gib:
      // Refused once it outgrows any service answer, long before the whole has arrived.
      EXPECT_FALSE(out.service_error);
      EXPECT_EQ(out.error, "La respuesta del servidor es demasiado grande.");
      EXPECT_LT(out.took, kSlack);
      EXPECT_LT(peak_growth, kStreamingAllowance) << "peak memory grew too much";
      std::printf("1 GiB answer: refused after %.1f s, peak memory grew by %llu MiB\n",
                  std::chrono::duration<double>(out.took).count(),
                  static_cast<unsigned long long>(peak_growth >> 20));
      break;
    default:
      // Broken off: curl's text, passed through.
      EXPECT_FALSE(out.body);
      EXPECT_FALSE(out.service_error);
      EXPECT_FALSE(out.error.empty());
      EXPECT_LT(out.took, kSlack);
      std::printf("%s: %s\n", s.name, out.error.c_str());
  }
}

TEST_P(ServerFaults, InstallerDownloadFailsWithAMessageOrStreamsInBoundedMemory) {
  const Script& s = GetParam();
  serve(server, "/OblentaSetup.exe", s.body, stop);
  server.start();
  const fs::path dest = tmp / "OblentaSetup.exe";
  updater::DownloadOptions options{pki.ca_file.string(), kTimeout};
  // Room for the 1 GiB body and for the slow drip: what these scripts show is the streaming
  // and the limit on each wait; the caps have tests of their own (download_test).
  options.max_bytes = kGiB;
  options.min_bytes_per_second = 10;

  std::uint64_t calls = 0, last_received = 0, biggest_step = 0, peak = 0;
  const std::uint64_t before = memory_bytes();
  const auto progress = [&](std::uint64_t received, std::uint64_t) {
    ++calls;
    biggest_step = std::max(biggest_step, received - last_received);
    last_received = received;
    if (calls % 256 == 0) peak = std::max(peak, memory_bytes());
  };
  std::optional<fs::path> path;
  std::string error;
  const auto start = Clock::now();
  try {
    path = updater::download_installer(server.url("/OblentaSetup.exe"), dest, progress, options);
  } catch (const std::exception& e) {
    error = e.what();
  }
  const auto took = Clock::now() - start;
  *stop = true;

  switch (s.body) {
    case Body::one_gib:
      ASSERT_TRUE(path) << error;
      EXPECT_EQ(fs::file_size(dest), kGiB);
      EXPECT_EQ(last_received, kGiB);
      EXPECT_LE(biggest_step, 65536u);
      EXPECT_GE(calls, kGiB / 65536);
      // Streamed to disk: never anywhere near the whole body in memory.
      EXPECT_LT(growth(before, peak), kStreamingAllowance) << "resident memory grew too much";
      std::printf("1 GiB download: %.1f s, %llu progress calls, resident memory grew by %llu MiB\n",
                  std::chrono::duration<double>(took).count(),
                  static_cast<unsigned long long>(calls),
                  static_cast<unsigned long long>(growth(before, peak) >> 20));
      break;
    case Body::drip_in_time:
      ASSERT_TRUE(path) << error;
      EXPECT_EQ(fs::file_size(dest), kSmallJson.size());
      break;
    case Body::drip_too_slow:
      EXPECT_FALSE(path);
      EXPECT_EQ(error, "El servidor no responde.");
      EXPECT_LT(took, std::chrono::duration<double>(kTimeout * 2) + 1s);
      break;
    default:
      EXPECT_FALSE(path);
      EXPECT_FALSE(error.empty());
      EXPECT_LT(took, kSlack);
      std::printf("%s: %s\n", s.name, error.c_str());
  }
}

// An answer sent a few bytes at a time by a raw TLS server: every pause well within the
// time-out, every header line taking longer than it.
std::vector<test_support::RawTcpServer::Piece> dripped(const std::string& bytes) {
  const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(kTimeout * 0.3));
  std::vector<test_support::RawTcpServer::Piece> pieces;
  for (size_t i = 0; i < bytes.size(); i += 4) pieces.push_back({pause, bytes.substr(i, 4)});
  return pieces;
}

// The outcome of a service call and of a download from the same raw server.
struct BothOutcomes {
  Outcome client;
  Outcome download;
};

BothOutcomes call_both(const TestPki& pki,
                       const std::vector<test_support::RawTcpServer::Piece>& script,
                       const fs::path& dest) {
  BothOutcomes both;
  {
    test_support::RawTcpServer server(script, false, &pki);
    fakes::FakeCredentials token(std::string("t0ken"));
    auth::ClientSettings settings{"https://127.0.0.1:" + std::to_string(server.port()) + "/api/v1",
                                  pki.ca_file.string(), &token};
    const auto start = Clock::now();
    try {
      both.client.body = auth::_get_authenticated(settings, "tickets", kTimeout);
    } catch (const auth::ServiceError& e) {
      both.client.service_error = true;
      both.client.error = e.what();
    } catch (const std::exception& e) {
      both.client.error = e.what();
    }
    both.client.took = Clock::now() - start;
  }
  {
    test_support::RawTcpServer server(script, false, &pki);
    updater::DownloadOptions options{pki.ca_file.string(), kTimeout};
  // Room for the 1 GiB body and for the slow drip: what these scripts show is the streaming
  // and the limit on each wait; the caps have tests of their own (download_test).
  options.max_bytes = kGiB;
  options.min_bytes_per_second = 10;
    const auto start = Clock::now();
    try {
      updater::download_installer(
          "https://127.0.0.1:" + std::to_string(server.port()) + "/OblentaSetup.exe", dest, {},
          options);
      both.download.body = Json(base::read_file(dest));
    } catch (const std::exception& e) {
      both.download.error = e.what();
    }
    both.download.took = Clock::now() - start;
  }
  return both;
}

// Header bytes count as activity like body bytes (before: only the body did, so a status line
// that trickled in was "El servidor no responde.").
TEST(HeaderFaults, HeadersAndBodyDrippingWithinTheTimeOutArriveWhole) {
  TempDir tmp;
  TestPki pki(tmp.path());
  const BothOutcomes both =
      call_both(pki, dripped("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]"), tmp / "setup.exe");
  ASSERT_TRUE(both.client.body) << both.client.error;
  EXPECT_EQ(*both.client.body, Json::array());
  ASSERT_TRUE(both.download.body) << both.download.error;
  EXPECT_EQ(*both.download.body, "[]");
}

// A failure is judged once its headers are in (before: the announced body was waited for, and
// "El servidor no responde." came after the time-out).
TEST(HeaderFaults, AFailureStatusWhoseBodyNeverComesIsJudgedAtItsHeaders) {
  struct Case {
    const char* status_line;
    const char* client;    // the service client's message
    const char* download;  // the download's message; nullptr: a success, not tried
  } cases[] = {
      {"401 Unauthorized", "Sesión expirada. Reinicie la aplicación.",
       "El servidor respondió con el código 401."},
      {"403 Forbidden", "Error del servidor (código 403).",
       "El servidor respondió con el código 403."},
      {"503 Service Unavailable", "Error del servidor (código 503).",
       "El servidor respondió con el código 503."},
      {"201 Created", "Error del servidor (código 201).", nullptr},
  };
  TempDir tmp;
  TestPki pki(tmp.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_line);
    // The headers at once, then silence where the announced body should be.
    const std::string head =
        std::string("HTTP/1.1 ") + c.status_line + "\r\nContent-Length: 1000\r\n\r\n";
    const BothOutcomes both = call_both(pki, {{0ms, head}}, tmp / "setup.exe");
    EXPECT_TRUE(both.client.service_error);
    EXPECT_EQ(both.client.error, c.client);
    EXPECT_LT(both.client.took, std::chrono::duration<double>(kTimeout * 0.8));
    if (c.download != nullptr) {
      EXPECT_EQ(both.download.error, c.download);
      EXPECT_LT(both.download.took, std::chrono::duration<double>(kTimeout * 0.8));
    }
  }
}

// An answer of `bytes` bytes that costs the most memory once parsed: a list of empty objects
// (each 3 bytes, "{},", becomes a value and an empty map of its own).
std::string empty_objects(size_t bytes) {
  std::string text = "[";
  while (text.size() + 4 <= bytes) text += "{},";
  text.back() = ' ';
  text.resize(bytes - 1, ' ');
  return text + "]";
}

// Peak memory that parsing an answer may add: the worst answer at the cap takes about 50 MiB
// (twice that under ASan, which also keeps freed memory in quarantine).
constexpr std::uint64_t kWorstAnswerAllowance = (96ull + (kUnderAsan ? 256 : 0)) << 20;

TEST(AnswerSize, TheWorstAnswerUnderTheCapTakesTensOfMegabytes) {
  TempDir tmp;
  TestPki pki(tmp.path());
  // Each case's text, served without a copy per request. Kept until the server has stopped:
  // it may still be sending a refused answer while the next case begins.
  std::deque<std::string> bodies;
  std::atomic<const std::string*> current{nullptr};
  HttpsServer server(pki);
  struct Case {
    const char* name;
    size_t bytes;
    bool read;
  } cases[] = {
      // At the cap: read, and parsed within the allowance.
      {"2 MiB", 2u << 20, true},
      {"2 MiB and one byte", (2u << 20) + 1, false},
      // The answer that took 589 MB under the old 32 MiB cap.
      {"32 MiB", 32u << 20, false},
  };
  server.Get("/api/v1/tickets", [&](const httplib::Request&, httplib::Response& res) {
    const std::string* body = current.load();
    res.set_content_provider(body->size(), "application/json",
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset,
                                                 std::min<size_t>(length, 1u << 16));
                             });
  });
  server.start();
  fakes::FakeCredentials token(std::string("t0ken"));
  const auth::ClientSettings settings{server.url("/api/v1"), pki.ca_file.string(), &token};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &bodies.emplace_back(empty_objects(c.bytes));
    ASSERT_EQ(current.load()->size(), c.bytes);
    reset_peak_memory();
    const auto peak_before = memory_bytes("VmHWM:");
    std::string error;
    size_t elements = 0;
    try {
      elements = auth::_get_authenticated(settings, "tickets", kTimeout).size();
    } catch (const std::exception& e) {
      error = e.what();
    }
    const auto peak_growth = growth(peak_before, memory_bytes("VmHWM:"));
    if (c.read) {
      EXPECT_EQ(error, "");
      EXPECT_GT(elements, c.bytes / 4);
    } else {
      EXPECT_EQ(error, "La respuesta del servidor es demasiado grande.");
    }
    EXPECT_LT(peak_growth, kWorstAnswerAllowance) << "peak memory grew too much";
    std::printf("%s of empty objects: %s, peak memory grew by %llu MiB\n", c.name,
                c.read ? "read" : "refused", static_cast<unsigned long long>(peak_growth >> 20));
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, ServerFaults, ::testing::ValuesIn(kScripts),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace oblenta
