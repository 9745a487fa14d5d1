// The service client called from many worker threads at once, as the unread poll, the ticket
// windows and the update check do: the very first calls race through curl's global set-up,
// the token is looked up (and replaced) concurrently, and every call gets its own answer.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "app/auth/client.h"
#include "tests/fakes/fake_credentials.h"
#include "tests/support/test_https.h"

namespace oblenta {
namespace {

constexpr int kThreads = 8;
constexpr int kCallsEach = 6;

TEST(ClientThreads, ConcurrentCallsFromAFreshProcessEachGetTheirOwnAnswer) {
  test_support::TempDir tmp;
  test_support::TestPki pki(tmp.path());
  test_support::HttpsServer server(pki);
  server.Get(R"(/api/v1/tickets/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(Json{{"id", std::stoi(req.matches[1])}}.dump(), "application/json");
  });
  server.Post("/api/v1/tickets", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content(req.body, "application/json");
  });
  server.start();
  fakes::FakeCredentials token(std::string("t0ken"));
  const auth::ClientSettings settings{server.url("/api/v1"), pki.ca_file.string(), &token};

  std::latch go(kThreads + 1);
  std::atomic<int> ok{0}, wrong{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      go.arrive_and_wait();
      for (int i = 0; i < kCallsEach; ++i) {
        const int id = t * 100 + i;
        try {
          const Json got =
              (i % 2 == 0) ? auth::_get_authenticated(settings, "tickets/" + std::to_string(id), 10)
                           : auth::_post_authenticated(settings, "tickets", Json{{"id", id}}, 10);
          (got == Json{{"id", id}} ? ok : wrong)++;
        } catch (const std::exception&) {
          ++failed;
        }
      }
    });
  }
  // A token replaced while calls are under way: each call reads it once, at its start.
  std::thread rotate([&] {
    go.arrive_and_wait();
    for (int i = 0; i < 20; ++i) token.set(std::string("t0ken-") + std::to_string(i));
  });
  for (auto& th : threads) th.join();
  rotate.join();
  EXPECT_EQ(ok, kThreads * kCallsEach);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(failed, 0);
}

TEST(ClientThreads, ConcurrentCallsWithoutATokenAllFailAtOnce) {
  fakes::FakeCredentials none;
  const auth::ClientSettings settings{"https://127.0.0.1:1/api/v1", "", &none};
  std::atomic<int> service_errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      try {
        auth::_get_authenticated(settings, "tickets/unread", 10);
      } catch (const auth::ServiceError&) {
        ++service_errors;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(service_errors, kThreads);
}

}  // namespace
}  // namespace oblenta
