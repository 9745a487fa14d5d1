// The development stand-in of the web service, driven through the real service client.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <vector>

#include "app/auth/client.h"
#include "app/updater/installer.h"
#include "app/updater/update.h"
#include "base/file.h"
#include "tests/fakes/fake_credentials.h"
#include "tests/support/test_https.h"
#include "tools/devservice/pki.h"
#include "tools/devservice/published_lists.h"
#include "tools/devservice/service.h"

namespace oblenta::devservice {
namespace {

using auth::_get_authenticated;
using auth::_post_authenticated;
using test_support::failure_of;
using test_support::TempDir;

// Runs the scheduled calls only when the test says so.
class ManualScheduler : public Scheduler {
 public:
  // Nothing waits here: the delay is only recorded, so a test can check five seconds without
  // spending them.
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    delays.push_back(delay);
    pending.push_back(std::move(fn));
  }
  // The calls are moved out before they run, so one that schedules another appends to a fresh list
  // instead of disturbing the loop. The new call waits for the next run_all.
  void run_all() {
    auto calls = std::move(pending);
    pending.clear();
    for (auto& fn : calls) fn();
  }
  std::vector<std::chrono::milliseconds> delays;
  std::vector<std::function<void()>> pending;
};

// Runs the service behind a local HTTPS server with a token that client and service share at
// first. A test adjusts options before start(), where the Service is built from them.
class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() {
    options.token = "dev-token";
    options.sites = published_sites();
    options.accesos = published_accesos();
    options.installer = "MZ-not-really-an-installer";
    options.sample_ticket = false;
    options.auto_reply_delay = std::chrono::milliseconds(5000);
  }
  void start() {
    service = std::make_unique<Service>(options, scheduler);
    // The routes are installed before the server starts, so no request can arrive without its
    // handler.
    service->install(server.raw());
    server.start();
  }
  auth::ClientSettings client() {
    return {server.url("/api/v1"), pki.ca_file.string(), &credentials};
  }
  // The development-only resources under /dev.
  auth::ClientSettings dev() { return {server.url("/dev"), pki.ca_file.string(), &credentials}; }

  // The order of the members is that of their needs: pki writes into dir, and server takes its
  // certificate from pki. As the last member, service is destroyed first, while the scheduler it
  // was given still exists.
  TempDir dir;
  test_support::TestPki pki{dir.path()};
  fakes::FakeCredentials credentials{std::string("dev-token")};
  ManualScheduler scheduler;
  ServiceOptions options;
  test_support::HttpsServer server{pki};
  std::unique_ptr<Service> service;
};

TEST_F(ServiceTest, EveryResourceWantsTheToken) {
  start();
  // Only the client's token changes; the service still expects dev-token.
  credentials.set("wrong");
  const std::string expired = "Sesión expirada. Reinicie la aplicación.";
  // No ticket 1 exists, yet the answer must be the expired session and not a 404, so the token has
  // to be checked before the ticket is looked up.
  for (const char* endpoint : {"tickets/unread", "tickets", "tickets/1", "updates/check",
                               "updates/sites", "updates/accesos"}) {
    SCOPED_TRACE(endpoint);
    EXPECT_EQ(failure_of([&] { _get_authenticated(client(), endpoint); }), expired);
  }
  // The same holds for bodies: a lone "body" is incomplete for a new ticket, but the token error
  // comes first.
  for (const char* endpoint : {"tickets", "tickets/1/messages"}) {
    SCOPED_TRACE(endpoint);
    EXPECT_EQ(failure_of([&] {
                _post_authenticated(client(), endpoint, Json{{"body", "x"}});
              }),
              expired);
  }
  EXPECT_EQ(failure_of([&] { _post_authenticated(dev(), "tickets/1/reply", Json::object()); }),
            expired);
}

TEST_F(ServiceTest, TicketConversationWithUnreadReplies) {
  start();
  EXPECT_EQ(_get_authenticated(client(), "tickets/unread"), (Json{{"unread", 0}}));
  // The blanks around the subject must be gone in the answer, which shows that the service trims
  // it.
  const Json created = _post_authenticated(
      client(), "tickets",
      Json{{"subject", " Sin acceso "}, {"description", "No entra"}, {"priority", "alta"}});
  const std::string id = std::to_string(created.at("id").get<int>());
  EXPECT_EQ(created.at("subject"), "Sin acceso");

  // "Soporte" answers after the configured delay.
  ASSERT_EQ(scheduler.delays,
            std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(5000)});
  // Running the recorded call delivers the reply at once, which raises the unread count to 1 and
  // moves the ticket to en_progreso.
  scheduler.run_all();
  EXPECT_EQ(_get_authenticated(client(), "tickets/unread"), (Json{{"unread", 1}}));

  const Json list = _get_authenticated(client(), "tickets");
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 1u);
  for (const char* member : {"id", "subject", "priority", "status", "created_at"}) {
    EXPECT_TRUE(list[0].contains(member)) << member;
  }
  EXPECT_EQ(list[0].at("status"), "en_progreso");

  // Reading the conversation marks its replies as read.
  const Json detail = _get_authenticated(client(), "tickets/" + auth::path_segment(id));
  EXPECT_EQ(detail.at("description"), "No entra");
  ASSERT_EQ(detail.at("messages").size(), 1u);
  EXPECT_EQ(detail.at("messages")[0].at("is_admin"), true);
  EXPECT_EQ(_get_authenticated(client(), "tickets/unread"), (Json{{"unread", 0}}));

  // Of the two messages added here only the second comes from support, so the unread count becomes
  // 1 and not 2. Anything scheduled meanwhile stays pending, which keeps the total at three: the
  // automatic reply, the user's message and the /dev reply.
  _post_authenticated(client(), "tickets/" + id + "/messages", Json{{"body", "Gracias"}});
  _post_authenticated(dev(), "tickets/" + id + "/reply", Json{{"body", "Resuelto"}});
  EXPECT_EQ(_get_authenticated(client(), "tickets/unread"), (Json{{"unread", 1}}));
  const Json after = _get_authenticated(client(), "tickets/" + id);
  ASSERT_EQ(after.at("messages").size(), 3u);
  // The time cannot be known in advance, so it is taken from the answer itself. The comparison
  // still fixes the exact set of members and the other values.
  EXPECT_EQ(after.at("messages")[1],
            (Json{{"is_admin", false},
                  {"body", "Gracias"},
                  {"created_at", after.at("messages")[1].at("created_at")}}));
  EXPECT_EQ(after.at("messages")[2].at("body"), "Resuelto");
}

TEST_F(ServiceTest, RejectsIncompleteRequests) {
  start();
  // A subject of blanks is empty once trimmed, and "urgente" is not an accepted priority; both
  // give 422. An id that is unknown or not a number gives 404.
  struct Case {
    const char* endpoint;
    Json body;
    const char* want;
  } cases[] = {
      {"tickets", Json{{"subject", " "}, {"description", "x"}, {"priority", "media"}},
       "Error del servidor (código 422)."},
      {"tickets", Json{{"subject", "a"}, {"description", "x"}, {"priority", "urgente"}},
       "Error del servidor (código 422)."},
      {"tickets/99/messages", Json{{"body", "x"}}, "Error del servidor (código 404)."},
      {"tickets/abc/messages", Json{{"body", "x"}}, "Error del servidor (código 404)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(failure_of([&] { _post_authenticated(client(), c.endpoint, c.body); }), c.want);
  }
  EXPECT_EQ(failure_of([&] { _get_authenticated(client(), "tickets/99"); }),
            "Error del servidor (código 404).");
  // A rejected request must not leave an automatic reply waiting.
  EXPECT_TRUE(scheduler.pending.empty());
}

TEST_F(ServiceTest, StartsWithAnAnsweredSampleTicketWhenAsked) {
  // The reply is unread right after the start although the test never runs the scheduler, so the
  // sample must arrive already answered.
  options.sample_ticket = true;
  start();
  EXPECT_EQ(_get_authenticated(client(), "tickets/unread"), (Json{{"unread", 1}}));
  EXPECT_EQ(_get_authenticated(client(), "tickets").size(), 1u);
}

TEST_F(ServiceTest, PublishesListsWithHashesAndANewerVersion) {
  start();
  const Json check = _get_authenticated(client(), "updates/check");
  // The hash covers the compact text that dump() gives, so both sides must serialise the list the
  // same way for the hashes to agree.
  EXPECT_EQ(check.at("sites_hash"), sha256_hex(published_sites().dump()));
  EXPECT_EQ(check.at("accesos_hash"), sha256_hex(published_accesos().dump()));
  EXPECT_TRUE(updater::version_gt(check.at("app_version"), "3.1.0"));
  EXPECT_NE(text_of(check, "changelog"), "");
  EXPECT_EQ(_get_authenticated(client(), "updates/sites"), published_sites());
  EXPECT_EQ(_get_authenticated(client(), "updates/accesos"), published_accesos());
}

TEST_F(ServiceTest, ItsListsMergeIntoTheShippedOnes) {
  start();
  TempDir data;
  // With false as first argument this is the source tree layout, where the data files lie directly
  // in the last folder given. That folder exists already, so the shipped lists can be copied in at
  // once.
  const auto cfg = config::make_config(false, data / "appdata", data / "bundle", data.path());
  std::filesystem::copy_file(std::filesystem::path(OBLENTA_SOURCE_DIR) / "app/defaults/sites.json",
                             cfg.SITES_FILE);
  std::filesystem::copy_file(
      std::filesystem::path(OBLENTA_SOURCE_DIR) / "app/defaults/accesos.json", cfg.ACCESSES_FILE);
  const Json payload = *updater::check_for_updates(client());
  const Json first = updater::apply_data_updates(client(), cfg, payload);
  EXPECT_EQ(first.at("sites_updated"), true);
  // The count must lie strictly between zero and the number of published sites. So some were new
  // and some were already shipped, which is what a merge, unlike a replacement, has to handle.
  EXPECT_GT(first.at("new_sites_count").get<int>(), 0);
  EXPECT_LT(first.at("new_sites_count").get<size_t>(), published_sites().size());
  EXPECT_EQ(first.at("accesos_updated"), true);
  // The same hashes a second time fetch and change nothing.
  EXPECT_EQ(
      updater::apply_data_updates(client(), cfg, payload).dump(),
      R"({"sites_updated":false,"accesos_updated":false,"new_sites_count":0,"new_accesos_count":0})");
}

TEST_F(ServiceTest, ServesTheInstallerWithoutAToken) {
  start();
  const auto dest = dir / "OblentaSetup.exe";
  // The credentials are not passed at all here, only the CA file that vouches for the test server.
  updater::download_installer(server.url("/downloads/OblentaSetup.exe"), dest, nullptr,
                              {pki.ca_file.string(), 5});
  EXPECT_EQ(base::read_file(dest), options.installer);
}

TEST(ThreadScheduler, RunsACallAfterItsDelayAndDropsWhatIsPendingAtTheEnd) {
  std::promise<void> ran;
  // The flag is shared with the call, so it stays valid for whichever of the two lives longer.
  auto dropped = std::make_shared<bool>(false);
  {
    ThreadScheduler scheduler;
    // The hour-long call is queued first, so the second one has to overtake it: calls go by their
    // due time, not by the order in which they were added.
    scheduler.after(std::chrono::hours(1), [dropped] { *dropped = true; });
    scheduler.after(std::chrono::milliseconds(0), [&ran] { ran.set_value(); });
    // Ten seconds is only the limit for a slow machine; the wait ends as soon as the call has run.
    // Leaving the block then destroys the scheduler with the first call still pending.
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_FALSE(*dropped);
}

}  // namespace
}  // namespace oblenta::devservice
