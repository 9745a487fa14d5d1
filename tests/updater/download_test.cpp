/*
 * Runs download_installer against local HTTP servers and checks both the file it leaves on disk
 * and the Spanish message of each failure. DownloadTest starts an HTTPS server with numbered
 * routes such as /blob/200000, and its download() helper fetches into dest while recording the
 * progress calls. Replies that a well-behaved server would not send, such as false lengths, slow
 * drips and downgrading redirects, are written byte by byte through RawTcpServer. Many failure
 * tests put "old" in dest first, because whether that file survives is part of what they check: a
 * refusal before any body is taken mostly keeps it, while exceeding a size limit removes it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/updater/installer.h"
#include "base/file.h"
#include "tests/support/test_https.h"

namespace oblenta::updater {
namespace {

using test_support::failure_of;
using test_support::Gate;
using test_support::HttpsServer;
using test_support::put_file;
using test_support::RawTcpServer;
using test_support::TempDir;
namespace fs = std::filesystem;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// A body whose bytes differ by position, so a lost or repeated chunk shows.
std::string body_of(size_t n) {
  std::string s(n, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes. Byte 0 is 0 and byte 65536
  // is 5 (the product wraps to 0, and 65536 / 251 = 261, which is 5 in one byte), so a 64 KiB
  // chunk written twice or skipped cannot pass for the right one.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// The file holds exactly these bytes (reported by size and first difference, not dumped).
::testing::AssertionResult holds(const fs::path& file, const std::string& want) {
  if (!fs::exists(file)) return ::testing::AssertionFailure() << file << " does not exist";
  const std::string got = base::read_file(file);
  if (got == want) return ::testing::AssertionSuccess();
  // If one text is a prefix of the other, i stops at the shorter length, so a truncated file
  // reports its own size as the first difference.
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure()
         << got.size() << " bytes instead of " << want.size() << ", first difference at " << i;
}

// Each test gets a fresh fixture, so dest does not exist until the test or the download creates
// it.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Get(R"(/blob/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(body_of(std::stoul(req.matches[1])), "application/octet-stream");
    });
    // Chunked replies carry no Content-Length, so the client cannot know the total. The provider
    // is called again with the offset reached so far and sends up to 10000 bytes a time:
    // /chunked/150000 goes out in 15 parts, and the call at offset 150000 ends the body.
    server.Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const size_t n = std::stoul(req.matches[1]);
      res.set_chunked_content_provider("application/octet-stream",
                                       [n](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= n) {
                                           sink.done();
                                           return true;
                                         }
                                         const std::string all = body_of(n);
                                         const size_t len = std::min<size_t>(10000, n - offset);
                                         return sink.write(all.data() + offset, len);
                                       });
    });
    // The error reply has a body of its own, which lets the status tests notice if an error page
    // were written over the installer.
    server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("<html>error page</html>", "text/html");
    });
    server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/blob/70000");
    });
    server.Get("/redirect-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/hostname");
    });
    // Sends 100000 bytes at once and then blocks on the gate without ending the body, so the
    // client sees a connection that stays open and goes quiet.
    server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](size_t offset, httplib::DataSink& sink) {
                                         if (offset < 100000) {
                                           const std::string part = body_of(100000);
                                           return sink.write(part.data(), part.size());
                                         }
                                         gate.wait();
                                         sink.done();
                                         return true;
                                       });
    });
    server.start();
  }
  // A /stall handler may still be waiting on the gate when the test body ends. It is released
  // here, before the members are destroyed, so that the server is not torn down around a blocked
  // handler.
  void TearDown() override { gate.release(); }

  // Only the CA file and the timeout are given; the other limits keep their defaults unless a test
  // sets them on the returned copy. The CA file is what makes the fixture's own server certificate
  // acceptable.
  DownloadOptions options(double timeout = 300) { return {pki.ca_file.string(), timeout}; }

  // Downloads into dest and records the progress calls.
  fs::path download(const std::string& url, Progress& calls, double timeout = 300) {
    return download_installer(
        url, dest, [&](std::uint64_t got, std::uint64_t total) { calls.emplace_back(got, total); },
        options(timeout));
  }

  // The order of these members matters. pki writes into dir, dest lies in dir and server needs
  // pki, so each must be built after what it uses. Destruction runs backwards, so the server goes
  // before the gate that its handlers reach through this.
  TempDir dir;
  test_support::TestPki pki{dir.path()};
  fs::path dest = dir / "OblentaSetup.exe";
  Gate gate;
  HttpsServer server{pki};
};

TEST_F(DownloadTest, StreamsTheBodyAndReportsEachWholeChunkAgainstTheAnnouncedSize) {
  Progress calls;
  const fs::path got = download(server.url("/blob/200000"), calls);
  EXPECT_EQ(got, fs::absolute(dest));
  EXPECT_TRUE(holds(dest, body_of(200000)));
  // 65536 of 200000 is what the bar shows as 32%.
  EXPECT_EQ(calls,
            (Progress{{65536, 200000}, {131072, 200000}, {196608, 200000}, {200000, 200000}}));
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.headers.count("Authorization"), 0u);  // a plain download, no token
  }
}

TEST_F(DownloadTest, WithoutAnAnnouncedSizeThereIsNoProgress) {
  struct Case {
    const char* path;
    size_t size;
  } cases[] = {{"/chunked/150000", 150000}, {"/blob/0", 0}};
  // 150000 bytes would cross two chunk borders, so silence here comes from the missing total and
  // not from a short body. The empty blob must still create a file, since holds() fails when there
  // is none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Progress calls;
    download(server.url(c.path), calls);
    EXPECT_TRUE(holds(dest, body_of(c.size)));
    EXPECT_TRUE(calls.empty());
  }
}

TEST_F(DownloadTest, ReplacesAnEarlierFileAndWorksWithoutACallback) {
  // The earlier file is longer than the new one, so a download that wrote over it without
  // truncating would leave a tail of 'o' and fail the comparison.
  put_file(dest, std::string(300000, 'o'));
  download_installer(server.url("/blob/1000"), dest, nullptr, options());
  EXPECT_TRUE(holds(dest, body_of(1000)));
}

// A body sent in chunks of 20000 under a stray, smaller length header: chunked framing wins,
// so more arrives than was announced.
std::string chunked_reply(const std::string& body, const std::string& length_header) {
  // length_header goes in as it is, so it must be empty or end in its own line break.
  std::string response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + length_header +
                         "Connection: close\r\n\r\n";
  for (size_t off = 0; off < body.size(); off += 20000) {
    const std::string part = body.substr(off, 20000);
    char size_line[32];
    // Chunk sizes are written in hexadecimal: a full piece of 20000 bytes is announced as 4e20. A
    // body of 140000 makes seven such pieces, and the zero-sized chunk after the loop ends it.
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", part.size());
    response += size_line + part + "\r\n";
  }
  return response + "0\r\n\r\n";
}

// Before: a body longer than announced was all written (a server that never ended wrote
// gigabytes), and its end counted as success.
TEST_F(DownloadTest, NeverMoreThanAnnouncedNorThanTheCapAndNothingStays) {
  struct Case {
    const char* name;
    std::string reply;
    std::uint64_t cap;
    const char* want;
  } cases[] = {
      {"longer than announced", chunked_reply(body_of(140000), "Content-Length: 65536\r\n"),
       1u << 20, "El servidor envió más datos de los que anunció; la descarga se ha descartado."},
      {"announced above the cap",
       "HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\nConnection: close\r\n\r\n" + body_of(70000),
       1u << 20, "El servidor anunció un instalador de más de 1 MiB; no se ha descargado."},
      {"unannounced, above the cap", chunked_reply(body_of(140000), ""), 100000,
       "La descarga supera las 100000 bytes que puede ocupar un instalador; se ha descartado."},
  };
  // The three cases reach the limits by different ways: 140000 bytes against 65536 announced, 2
  // MiB announced against a cap of 1 MiB, and 140000 unannounced bytes against a cap of 100000.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(dest, "old");
    RawTcpServer raw({{std::chrono::milliseconds(0), c.reply}}, true, &pki);
    DownloadOptions o = options();
    o.max_bytes = c.cap;
    EXPECT_EQ(failure_of([&] {
                download_installer("https://127.0.0.1:" + std::to_string(raw.port()) + "/x", dest,
                                   nullptr, o);
              }),
              c.want);
    // Even the "old" file put there beforehand is gone, also in the case that fails on the
    // announced size alone.
    EXPECT_FALSE(fs::exists(dest));
  }
  // Up to the cap is taken.
  DownloadOptions o = options();
  // The cap equals the body size exactly, which fixes the limit as inclusive: 150000 bytes pass at
  // a cap of 150000.
  o.max_bytes = 150000;
  download_installer(server.url("/chunked/150000"), dest, nullptr, o);
  EXPECT_TRUE(holds(dest, body_of(150000)));
}

// Before: one byte just inside the wait limit held the download for ever.
TEST_F(DownloadTest, TheWholeDownloadIsBoundedByItsSizeAtTheSlowestRate) {
  std::vector<RawTcpServer::Piece> drip{
      {std::chrono::milliseconds(0),
       "HTTP/1.1 200 OK\r\nContent-Length: 40\r\nConnection: close\r\n\r\n"}};
  // One byte every 100 ms stays well inside the 0.5 s wait limit, so that limit alone would let
  // the download run for the full 4 s.
  for (int i = 0; i < 40; ++i) drip.push_back({std::chrono::milliseconds(100), "x"});
  RawTcpServer raw(drip, true, &pki);
  DownloadOptions o = options(0.5);
  o.min_bytes_per_second = 100;  // 0.5 s to begin and 0.4 s for 40 bytes: 0.9 s in all
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_of([&] {
              download_installer("https://127.0.0.1:" + std::to_string(raw.port()) + "/x", dest,
                                 nullptr, o);
            }),
            "La descarga tardaba demasiado y se ha cancelado.");
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The bounds lie around the 0.9 s deadline. The lower one shows that the allowance for the size
  // was granted on top of the 0.5 s, the upper one that the download stopped before the 4 s the
  // drip needs.
  EXPECT_GT(took, 0.8);
  EXPECT_LT(took, 2.5);
}

// Before: an http:// address was fetched as it was.
TEST_F(DownloadTest, AnAddressWithoutHttpsIsRefusedBeforeAnythingIsAsked) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nMZ";
  RawTcpServer plain({{std::chrono::milliseconds(0), reply}}, true);
  const std::string port = std::to_string(plain.port());
  // Besides plain http in both letter cases, the list has another scheme and an address with none,
  // so the rule tested is "https or nothing" and not a ban on one prefix.
  for (const std::string& url :
       {"http://127.0.0.1:" + port + "/OblentaSetup.exe", "HTTP://127.0.0.1:" + port + "/x",
        "ftp://127.0.0.1:" + port + "/x", "127.0.0.1:" + port + "/x"}) {
    SCOPED_TRACE(url);
    put_file(dest, "old");
    Progress calls;
    EXPECT_EQ(failure_of([&] { download(url, calls); }),
              "La dirección de descarga no usa HTTPS; no se ha descargado.");
    EXPECT_TRUE(holds(dest, "old"));
  }
  // Counting accepted connections, not requests, shows that the refusal comes before a socket is
  // opened to the server.
  EXPECT_EQ(plain.accepted(), 0);
  // The scheme's letter case is no matter.
  Progress calls;
  download("HTTPS://127.0.0.1:" + std::to_string(server.port()) + "/blob/10", calls);
  EXPECT_TRUE(holds(dest, body_of(10)));
}

TEST_F(DownloadTest, FollowsRedirectsOverHttpsOnly) {
  Progress calls;
  download(server.url("/redirect"), calls);
  EXPECT_TRUE(holds(dest, body_of(70000)));

  put_file(dest, "old");
  // Only the fact of failing is checked here, since failure_of gives "no failure" when nothing is
  // thrown. The old content must remain.
  EXPECT_NE(failure_of([&] { download(server.url("/redirect-file"), calls); }), "no failure");
  EXPECT_TRUE(holds(dest, "old"));

  // From TLS down to plain HTTP, where anyone on the way could hand over another file.
  const std::string plain_reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nMZ";
  RawTcpServer plain({{std::chrono::milliseconds(0), plain_reply}}, true);
  const std::string to_plain =
      "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(plain.port()) +
      "/OblentaSetup.exe\r\nContent-Length: 0\r\n\r\n";
  RawTcpServer redirecting({{std::chrono::milliseconds(0), to_plain}}, false, &pki);
  EXPECT_EQ(failure_of([&] {
              download("https://127.0.0.1:" + std::to_string(redirecting.port()) + "/x", calls);
            }),
            "El servidor redirigió la descarga a una dirección sin HTTPS; no se ha seguido.");
  // The redirect target would have answered with a valid 200 reply, so an untouched connection
  // count shows the hop was refused and not merely unsuccessful.
  EXPECT_EQ(plain.accepted(), 0);
  EXPECT_TRUE(holds(dest, "old"));
}

TEST_F(DownloadTest, ErrorStatusesFailWithoutTouchingTheFile) {
  for (int status : {400, 403, 404, 500, 503, 599}) {
    SCOPED_TRACE(status);
    put_file(dest, "old");
    Progress calls;
    EXPECT_EQ(failure_of([&] { download(server.url("/status/" + std::to_string(status)), calls); }),
              "El servidor respondió con el código " + std::to_string(status) + ".");
    EXPECT_TRUE(holds(dest, "old"));
    // The error page has a body, yet it must not count as progress of the installer.
    EXPECT_TRUE(calls.empty());
  }
}

TEST_F(DownloadTest, AnnouncedSizeThatIsNotAWholeNumberFails) {
  // "12abc" and "1.5" begin with digits that a lenient parser would take as 12 and 1, so the whole
  // header value has to be checked.
  for (const char* length : {"12abc", "-5", "1.5"}) {
    SCOPED_TRACE(length);
    RawTcpServer raw(
        {{std::chrono::milliseconds(0), std::string("HTTP/1.1 200 OK\r\nContent-Length: ") +
                                            length + "\r\nConnection: close\r\n\r\n12345"}},
        true, &pki);
    Progress calls;
    EXPECT_NE(failure_of([&] {
                download("https://127.0.0.1:" + std::to_string(raw.port()) + "/", calls);
              }),
              "no failure");
    EXPECT_TRUE(calls.empty());
  }
}

TEST_F(DownloadTest, ConnectionFailuresAndSilentServers) {
  RawTcpServer silent;
  struct Case {
    const char* name;
    std::string url;
    const char* want;
  } cases[] = {
      {"refused", "https://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/x",
       "No se pudo conectar con el servidor."},
      {"does not resolve", "https://oblenta-test.invalid/x",
       "No se pudo conectar con el servidor."},
      {"accepted and silent", "https://127.0.0.1:" + std::to_string(silent.port()) + "/x",
       "El servidor no responde."},
      {"stalls in the body", server.url("/stall"), "El servidor no responde."},
  };
  // The stalling case comes last, so the file checked after the loop is the one it left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Progress calls;
    EXPECT_EQ(failure_of([&] { download(c.url, calls, 0.3); }), c.want);
  }
  // What arrived before the stall stays on disk, in whole chunks.
  EXPECT_TRUE(holds(dest, body_of(100000).substr(0, 65536)));
}

TEST_F(DownloadTest, AnUnwritableDestinationFails) {
  // download() reads dest at the time of the call, so changing the member redirects it. The parent
  // folder is missing and the downloader is expected to fail, not to create it.
  dest = dir / "no-such-folder" / "OblentaSetup.exe";
  Progress calls;
  EXPECT_EQ(failure_of([&] { download(server.url("/blob/10"), calls); }),
            "No se pudo crear el archivo del instalador.");
}

TEST_F(DownloadTest, UntrustedServerFails) {
  TempDir other_dir;
  test_support::TestPki other(other_dir.path(), "Other CA");
  HttpsServer untrusted(other);
  untrusted.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("MZ", "application/octet-stream");
  });
  untrusted.start();
  Progress calls;
  EXPECT_EQ(failure_of([&] { download(untrusted.url("/x"), calls); }),
            "No se pudo conectar con el servidor.");
  // The certificate comes from a CA that is not in the options' CA file, so the handshake fails
  // and no HTTP request reaches the server.
  EXPECT_TRUE(untrusted.requests().empty());
}

}  // namespace
}  // namespace oblenta::updater
