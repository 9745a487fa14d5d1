/*
 * Runs the authenticated GET and POST calls against real servers on the local machine and checks
 * what is sent, what is returned and which error text comes out. The fixture supplies a temporary
 * CA, an HTTPS server certified by it and a fake token store, and its settings join the three. A
 * typical test registers handlers, starts the server, makes its calls and then reads the requests
 * the server recorded. Failures sort into ServiceErrors with fixed texts, JSON parse errors and
 * other runtime errors. Time limits are kept short, with loose upper bounds for slow machines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/auth/client.h"
#include "tests/fakes/fake_credentials.h"
#include "tests/support/test_https.h"

namespace oblenta::auth {
namespace {

using test_support::Gate;
using test_support::HttpsServer;
using test_support::RawTcpServer;
using test_support::TempDir;
using test_support::TestPki;
using Clock = std::chrono::steady_clock;

// The first text covers everything up to a usable connection, a rejected certificate included. The
// second is for a server that accepted the connection and then did not answer or finish in time.
constexpr const char* kNoConnection = "No se pudo conectar con el servidor.";
constexpr const char* kNoResponse = "El servidor no responde.";
// The time-out in seconds for calls that are expected to fail.
constexpr double kShort = 0.3;

// The ServiceError's text, or a description of what happened instead.
std::string service_error_of(const std::function<void()>& call) {
  // ServiceError is caught first; any other exception gets a prefix, so it cannot pass for an
  // expected message. A call that does not throw yields "no failure", which makes the comparison
  // fail too.
  try {
    call();
  } catch (const ServiceError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("not a ServiceError: ") + e.what();
  }
  return "no failure";
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Header names as the server saw them, without httplib's own address entries.
std::set<std::string> header_names(const test_support::SeenRequest& r) {
  // A set sorts the names and drops repeats, so a header sent twice does not show here.
  std::set<std::string> names;
  for (const auto& [name, value] : r.headers) {
    if (name.rfind("REMOTE_", 0) == 0 || name.rfind("LOCAL_", 0) == 0) continue;
    names.insert(name);
  }
  return names;
}

// Members are destroyed in reverse order: the server goes first, while the gate its handlers wait
// on and the certificate folder still exist.
class ClientTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, and also after a failed ASSERT has ended the test
  // early.
  void TearDown() override { gate.release(); }

  // Trusts only the test CA's file and passes the token store by pointer, so a token changed later
  // is seen by settings made earlier.
  ClientSettings settings_for(const std::string& base) {
    return ClientSettings{base, pki.ca_file.string(), &credentials};
  }
  ClientSettings settings() { return settings_for(server.url("/api/v1")); }

  TempDir dir;
  TestPki pki{dir.path()};
  fakes::FakeCredentials credentials{std::string("tok-123")};
  Gate gate;  // released before the server stops, so blocked handlers can end
  HttpsServer server{pki};
};

TEST_F(ClientTest, GetReturnsTheParsedBodyUnchangedAndSendsOnlyTheToken) {
  server.Get("/api/v1/tickets/unread", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"z":1,"a":[1,{"y":2,"b":"\u00f1"}],"unread":3})", "application/json");
  });
  server.start();

  const Json got = _get_authenticated(settings(), "tickets/unread");
  EXPECT_EQ(got.dump(), R"({"z":1,"a":[1,{"y":2,"b":"ñ"}],"unread":3})");

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/api/v1/tickets/unread");
  EXPECT_EQ(seen[0].body, "");
  // The set must match exactly: a User-Agent or any other header added to the request would fail
  // here.
  EXPECT_EQ(header_names(seen[0]), (std::set<std::string>{"Accept", "Authorization", "Host"}));
  const auto auth = seen[0].headers.find("Authorization");
  ASSERT_NE(auth, seen[0].headers.end());
  EXPECT_EQ(auth->second, "Bearer tok-123");
}

TEST_F(ClientTest, PostSendsTheJsonPayloadWithContentTypeAndNoExpect) {
  server.Post("/api/v1/tickets", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":9})", "application/json");
  });
  server.start();

  // Large enough that curl would ask "Expect: 100-continue" on its own.
  const Json payload{{"subject", "A\xC3\xB1o nuevo"},
                     {"description", std::string(2 * 1024 * 1024, 'x')},
                     {"priority", "alta"}};
  // The endpoint has a leading slash here and none in the GET test; both must give a single slash
  // after the base, or the handler would not match.
  EXPECT_EQ(_post_authenticated(settings(), "/tickets", payload), (Json{{"id", 9}}));

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, payload.dump());
  EXPECT_NE(seen[0].body.find("A\xC3\xB1o nuevo"), std::string::npos);  // UTF-8, not escaped
  // With a body of over 2 MiB, the absence of Expect from this set shows that the header is held
  // back.
  EXPECT_EQ(
      header_names(seen[0]),
      (std::set<std::string>{"Accept", "Authorization", "Content-Length", "Content-Type", "Host"}));
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(seen[0].headers.find("Authorization")->second, "Bearer tok-123");
}

// GET accepts 200 only, POST accepts 200 and 201. A 401 has a text of its own, and the other
// statuses listed give the general text with their code, even 204, which has no body.
TEST_F(ClientTest, StatusTable) {
  const auto reply = [](const httplib::Request& req, httplib::Response& res) {
    // The status comes from the path: "status/404" is answered with 404. The body sent with 500
    // must not turn up in the error text.
    res.status = std::stoi(req.matches[1]);
    if (res.status == 500)
      res.set_content("Traceback: database exploded", "text/plain");
    else if (res.status == 302)
      res.set_redirect("/api/v1/elsewhere");
    else if (res.status != 204)
      res.set_content(R"({"ok":true})", "application/json");
  };
  server.Get(R"(/api/v1/status/(\d+))", reply);
  server.Post(R"(/api/v1/status/(\d+))", reply);
  // Would answer a followed redirect with 200, so the 302 row would then fail. The loop at the end
  // also checks that this path was never asked for.
  server.Get("/api/v1/elsewhere", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();

  struct Case {
    bool post;
    int status;
    const char* want;  // "" = the body is returned
  } cases[] = {
      {false, 200, ""},
      {true, 200, ""},
      {true, 201, ""},
      {false, 201, "Error del servidor (código 201)."},
      {true, 204, "Error del servidor (código 204)."},
      {false, 401, "Sesión expirada. Reinicie la aplicación."},
      {true, 401, "Sesión expirada. Reinicie la aplicación."},
      {false, 403, "Error del servidor (código 403)."},
      {true, 403, "Error del servidor (código 403)."},
      {false, 404, "Error del servidor (código 404)."},
      {false, 500, "Error del servidor (código 500)."},
      {true, 500, "Error del servidor (código 500)."},
      {false, 503, "Error del servidor (código 503)."},
      {false, 302, "Error del servidor (código 302)."},  // redirects are not followed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.post ? "POST " : "GET ") + std::to_string(c.status));
    const std::string endpoint = "status/" + std::to_string(c.status);
    const auto call = [&] {
      return c.post ? _post_authenticated(settings(), endpoint, Json{{"body", "x"}})
                    : _get_authenticated(settings(), endpoint);
    };
    if (std::string(c.want).empty()) {
      EXPECT_EQ(call(), (Json{{"ok", true}}));
    } else {
      EXPECT_EQ(service_error_of([&] { call(); }), c.want);
    }
  }
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/api/v1/elsewhere");
}

// A 200 with an HTML page or with no body at all counts as an answer, so the parser's own
// exception comes through and not a ServiceError.
TEST_F(ClientTest, SuccessBodyThatIsNotJsonFailsWithTheJsonReadersError) {
  server.Get("/api/v1/html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>Mantenimiento</body></html>", "text/html");
  });
  server.Get("/api/v1/empty",
             [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  server.start();
  for (const char* endpoint : {"html", "empty"}) {
    SCOPED_TRACE(endpoint);
    EXPECT_THROW(_get_authenticated(settings(), endpoint), nlohmann::json::parse_error);
  }
}

// One store read for each call, two in all: the token is not kept between calls, so a new one
// takes effect on the next request.
TEST_F(ClientTest, TokenIsLookedUpAfreshOnEveryCall) {
  server.Get("/api/v1/tickets", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("[]", "application/json");
  });
  server.start();
  _get_authenticated(settings(), "tickets");
  credentials.set("tok-456");
  _get_authenticated(settings(), "tickets");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers.find("Authorization")->second, "Bearer tok-123");
  EXPECT_EQ(seen[1].headers.find("Authorization")->second, "Bearer tok-456");
  EXPECT_EQ(credentials.reads(), 2);
}

// Each row must fail before a connection is opened. A token with a line break would end the
// Authorization header early and begin another one, so it is treated like a missing token.
TEST_F(ClientTest, WithoutAUsableTokenNothingIsSent) {
  RawTcpServer listener;  // counts every connection attempt
  const std::string base = "https://127.0.0.1:" + std::to_string(listener.port()) + "/api/v1";
  struct Case {
    const char* name;
    std::optional<std::string> token;
    bool no_store;
  } cases[] = {
      {"none held", std::nullopt, false},
      {"empty", std::string(), false},
      {"header injection", std::string("tok\r\nX-Injected: 1"), false},
      {"no store at all", std::string("tok"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    credentials.set(c.token);
    ClientSettings s = settings_for(base);
    // The store still holds "tok" in this row, so the null pointer alone accounts for the refusal.
    if (c.no_store) s.credentials = nullptr;
    const std::string get = service_error_of([&] { _get_authenticated(s, "tickets/unread"); });
    const std::string post =
        service_error_of([&] { _post_authenticated(s, "tickets", Json::object()); });
    EXPECT_EQ(get, "No hay sesión iniciada. Reinicie la aplicación.");
    EXPECT_EQ(post, get);
  }
  // Still zero after eight calls, a GET and a POST for each of the four rows.
  EXPECT_EQ(listener.accepted(), 0);
}

// Five ways of not reaching a usable connection, from a closed port to a failed certificate check,
// give the user the same text for both GET and POST.
TEST_F(ClientTest, ConnectionThatCannotBeMadeGivesTheConnectMessage) {
  // A server whose certificate comes from a CA the client does not trust.
  TempDir other_dir;
  // A second CA in a folder of its own. The client's settings name only the fixture's CA file, so
  // this server's certificate does not verify.
  TestPki other(other_dir.path(), "Untrusted CA");
  HttpsServer untrusted(other);
  untrusted.Get("/api/v1/tickets", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("[]", "application/json");
  });
  untrusted.start();
  // A certificate of our CA, but for another name than 127.0.0.1.
  const auto wrong_cert = devservice::write_key_pair(
      devservice::make_server_cert(pki.ca, {}, {"service.example"}), dir.path(), "wrong-name");
  auto wrong_key = wrong_cert;
  // The key lies beside the certificate under the same base name, so its path follows from the
  // certificate's.
  wrong_key.replace_extension(".key");
  HttpsServer wrong_name(wrong_cert, wrong_key);
  wrong_name.start();
  // Here the time runs out while still connecting, so the connect message is expected and not the
  // one for a silent server.
  test_support::FullBacklogPort unanswered;

  const auto port_base = [](int port) {
    return "https://127.0.0.1:" + std::to_string(port) + "/api/v1";
  };
  // The .invalid domain is reserved and does not resolve, so that row does not depend on any
  // outside host.
  struct Case {
    const char* name;
    std::string base;
  } cases[] = {
      {"refused", port_base(test_support::closed_port())},
      {"name does not resolve", "https://oblenta-test.invalid/api/v1"},
      {"untrusted certificate", untrusted.url("/api/v1")},
      {"certificate for another name", wrong_name.url("/api/v1")},
      {"connection attempt times out", port_base(unanswered.port())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    EXPECT_EQ(
        service_error_of([&] { _get_authenticated(settings_for(c.base), "tickets", kShort); }),
        kNoConnection);
    EXPECT_EQ(service_error_of([&] {
                _post_authenticated(settings_for(c.base), "tickets", Json::object(), kShort);
              }),
              kNoConnection);
    // Covers both calls. Each has a limit of 0.3 seconds; the rest is slack, for instance for the
    // name lookup.
    EXPECT_LT(seconds_since(start), 10.0);
  }
  // The handshake was given up before any request, so the token did not reach this server.
  EXPECT_TRUE(untrusted.requests().empty());
}

// The TCP connection is accepted but the TLS handshake gets no reply. That counts as a server that
// does not respond, not as a failed connection.
TEST_F(ClientTest, AcceptedButSilentGivesNoResponseAfterTheTimeout) {
  RawTcpServer silent;
  const std::string base = "https://127.0.0.1:" + std::to_string(silent.port()) + "/api/v1";
  const auto start = Clock::now();
  EXPECT_EQ(service_error_of([&] { _get_authenticated(settings_for(base), "tickets", kShort); }),
            kNoResponse);
  const double took = seconds_since(start);
  // The lower bound, 0.27 seconds, shows that the call really waited. The single accepted
  // connection below shows that it did not try again.
  EXPECT_GE(took, kShort * 0.9);
  EXPECT_LT(took, 3.0);
  EXPECT_EQ(silent.accepted(), 1);
}

// Here the handshake succeeds and the request arrives, but the handler blocks on the gate. Both
// handlers stay blocked until TearDown releases them, so the server must serve the POST while the
// GET still hangs.
TEST_F(ClientTest, ServerThatNeverAnswersTheRequestGivesNoResponse) {
  server.Get("/api/v1/tickets", [this](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("[]", "application/json");
  });
  server.Post("/api/v1/tickets", [this](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("{}", "application/json");
  });
  server.start();
  const auto start = Clock::now();
  EXPECT_EQ(service_error_of([&] { _get_authenticated(settings(), "tickets", kShort); }),
            kNoResponse);
  EXPECT_EQ(
      service_error_of([&] { _post_authenticated(settings(), "tickets", Json::object(), kShort); }),
      kNoResponse);
  EXPECT_LT(seconds_since(start), 6.0);
}

// The status and the first three bytes have arrived when the body stalls. The call must still fail
// with the time-out text and neither return nor parse the partial body.
TEST_F(ClientTest, StallInTheMiddleOfTheBodyGivesNoResponse) {
  server.Get("/api/v1/tickets", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json",
                                     [this](size_t offset, httplib::DataSink& sink) {
                                       // The first call has offset 0 and sends "[1,". The next one
                                       // comes with a higher offset and waits at the gate.
                                       if (offset == 0) return sink.write("[1,", 3);
                                       gate.wait();
                                       sink.done();
                                       return true;
                                     });
  });
  server.start();
  EXPECT_EQ(service_error_of([&] { _get_authenticated(settings(), "tickets", kShort); }),
            kNoResponse);
}

// Seven pieces with six pauses of 150 ms take at least 0.9 seconds, against a time-out of 0.6. The
// call succeeds because the time-out limits the wait for more data and not the whole transfer.
TEST_F(ClientTest, TrickleWithinTheTimeoutDoesNotFailEvenWhenTheWholeTakesLonger) {
  const std::vector<std::string> pieces{"[", "1,", "2,", "3,", "4,", "5", "]"};
  server.Get("/api/v1/tickets", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/json", [&, i = size_t{0}](size_t, httplib::DataSink& sink) mutable {
          // The counter belongs to the lambda and moves on one piece with each call; once it
          // reaches seven, the body is closed.
          if (i == pieces.size()) {
            sink.done();
            return true;
          }
          // The server's pace: each piece well inside the time-out, all of them well beyond it.
          if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
          const std::string& p = pieces[i++];
          return sink.write(p.data(), p.size());
        });
  });
  server.start();
  const auto start = Clock::now();
  const double timeout = 0.6;
  EXPECT_EQ(_get_authenticated(settings(), "tickets", timeout), Json::parse("[1,2,3,4,5]"));
  // The bound is 0.84 seconds, just under the 0.9 that the pauses add up to.
  EXPECT_GT(seconds_since(start), timeout * 1.4);
}

// Before: a server that sent one byte now and then, each inside the wait limit, held the call
// for as long as it liked.
TEST_F(ClientTest, TheWholeExchangeIsBoundedAsWell) {
  // The header promises 30 bytes, which then come one at a time every 100 ms, about 3 seconds in
  // all. No single gap comes near the wait limit of 0.6 seconds.
  std::vector<RawTcpServer::Piece> drip{
      {std::chrono::milliseconds(0),
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 30\r\n\r\n"}};
  for (int i = 0; i < 30; ++i) drip.push_back({std::chrono::milliseconds(100), " "});
  RawTcpServer dripping(drip, true, &pki);
  ClientSettings s =
      settings_for("https://127.0.0.1:" + std::to_string(dripping.port()) + "/api/v1");
  // Ends each call after about one second, so the two together take about two, inside the bounds
  // of 1.8 and 4.0 below. Without it they would take about six.
  s.total_timeout = 1.0;
  const auto start = Clock::now();
  EXPECT_EQ(service_error_of([&] { _get_authenticated(s, "tickets", 0.6); }), kNoResponse);
  EXPECT_EQ(service_error_of([&] { _post_authenticated(s, "tickets", Json::object(), 0.6); }),
            kNoResponse);
  const double took = seconds_since(start);
  EXPECT_GT(took, 1.8);
  EXPECT_LT(took, 4.0);
  // Pins the default for callers that do not set a limit on the whole exchange.
  EXPECT_EQ(ClientSettings{}.total_timeout, 60);
}

// A plain http base and a malformed URL, with a space in the host and a port above 65535, are
// faults of the settings and not of the network. They must surface as a runtime_error with a text,
// not as a message for the user.
TEST_F(ClientTest, OtherFailuresOfTheExchangePassThroughUnchanged) {
  server.start();
  const std::string plain_http = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/v1";
  for (const std::string& base :
       {plain_http, std::string("https://exa mple.invalid:99999/api/v1")}) {
    SCOPED_TRACE(base);
    try {
      _get_authenticated(settings_for(base), "tickets", kShort);
      ADD_FAILURE() << "no failure";
    } catch (const ServiceError& e) {
      ADD_FAILURE() << "turned into a ServiceError: " << e.what();
    } catch (const std::runtime_error& e) {
      EXPECT_STRNE(e.what(), "");
    }
  }
  // The plain http base points at this server's real port, yet no request may have been recorded.
  EXPECT_TRUE(server.requests().empty());
}

// Six calls run at once over the same server and token store, each asking for its own id. An
// answer that reached the wrong thread would show as a wrong id at its index.
TEST_F(ClientTest, ConcurrentCallsShareNothing) {
  server.Get(R"(/api/v1/tickets/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(Json{{"id", std::stoi(req.matches[1])}}.dump(), "application/json");
  });
  server.start();
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and the vector does not
  // move. The elements are read only after all the joins.
  std::vector<Json> results(6);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      results[i] = _get_authenticated(settings(), "tickets/" + path_segment(std::to_string(i)));
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(results[i], (Json{{"id", i}}));
}

}  // namespace
}  // namespace oblenta::auth
