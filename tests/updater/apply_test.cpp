/*
 * Runs the data update and the update check against a local HTTPS server and real files in
 * temporary folders. A case puts list and state files in place, sets the server's answers, calls
 * the updater with a payload of hashes and compares the returned summary and the files on disk,
 * and in the table also the number of fetches. The server, its certificates and the credentials
 * belong to the fixture, so the rows of a table share them, while each row of the merge table gets
 * its own data folder. Handlers run on server threads, so a mutex guards the answers they read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "app/updater/update.h"
#include "base/file.h"
#include "base/json.h"
#include "tests/fakes/fake_credentials.h"
#include "tests/support/test_https.h"

namespace oblenta::updater {
namespace {

using test_support::put_file;
using test_support::TempDir;
namespace fs = std::filesystem;

// Compared byte for byte where a row expects no write, so the line breaks and the indentation are
// part of the value.
const char* kLocalSites = "[\r\n  \"https://[*.]a.es\"\r\n]";
const char* kLocalAccesos =
    "[\r\n  {\r\n    \"name\": \"A\",\r\n    \"url\": \"https://a.es\"\r\n  }\r\n]";
// The middle entry is the local pattern in other case and with blanks around it. Merged into
// kLocalSites this list adds 2 entries; without a local file all 3 are new.
const char* kServerSites =
    R"(["https://[*.]nuevo.es", " HTTPS://[*.]A.ES ", "https://[*.]otro.es"])";
// The member "orden" does not occur in the local entry and must survive the merge.
const char* kServerAccesos = R"([{"name":"N","url":"https://n.es","orden":1}])";

// An empty hash makes the updater leave that list alone, which lets a row test one list at a time.
Json payload(const char* sites_hash, const char* accesos_hash) {
  return Json{{"sites_hash", sites_hash}, {"accesos_hash", accesos_hash}, {"app_version", "3.2.0"}};
}

Json result(bool sites, bool accesos, int new_sites, int new_accesos) {
  return Json{{"sites_updated", sites},
              {"accesos_updated", accesos},
              {"new_sites_count", new_sites},
              {"new_accesos_count", new_accesos}};
}

// An absent file gives nullopt and an empty one gives "", so the two cannot be confused in a
// comparison.
std::optional<std::string> file_text(const fs::path& p) {
  if (!fs::exists(p)) return std::nullopt;
  return base::read_file(p);
}

// Gives 0 when there is no file. A file replaced by a new one gets another inode even if its bytes
// are the same, which a comparison of contents would miss.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The service's two list resources, answering what the case sets.
class UpdateServer {
 public:
  explicit UpdateServer(const test_support::TestPki& pki) : server_(pki) {
    server_.Get("/api/v1/updates/sites", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = sites_status_;
      res.set_content(sites_, "application/json");
    });
    // Sets no status, so it answers 200 whatever serve() was given; that is how a row lets the
    // sites list fail while this one goes on.
    server_.Get("/api/v1/updates/accesos", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(accesos_, "application/json");
    });
    server_.Get("/api/v1/updates/check", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = check_status_;
      res.set_content(check_, "application/json");
    });
    // Starting comes last, when the handlers are registered and the mutex and answers they use
    // have been initialised.
    server_.start();
  }

  // The status returns to 200 unless it is passed, so an error set for one row does not leak into
  // the next.
  void serve(std::string sites, std::string accesos, int sites_status = 200) {
    std::lock_guard lock(mutex_);
    sites_ = std::move(sites);
    accesos_ = std::move(accesos);
    sites_status_ = sites_status;
  }
  void serve_check(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    check_ = std::move(body);
    check_status_ = status;
  }
  // How often each list was fetched since the last call.
  std::pair<int, int> take_fetches() {
    // The server's record only grows, so counted_ marks where the last call stopped. With 2
    // requests counted before and 4 now, the loop looks at indexes 2 and 3.
    const auto seen = server_.requests();
    int sites = 0, accesos = 0;
    for (size_t i = counted_; i < seen.size(); ++i) {
      // Each comparison adds 0 or 1; a request to the check resource adds to neither count.
      sites += seen[i].path == "/api/v1/updates/sites";
      accesos += seen[i].path == "/api/v1/updates/accesos";
    }
    counted_ = seen.size();
    return {sites, accesos};
  }
  std::string base() const { return server_.url("/api/v1"); }

 private:
  test_support::HttpsServer server_;
  std::mutex mutex_;
  std::string sites_ = "[]", accesos_ = "[]", check_ = "{}";
  int sites_status_ = 200, check_status_ = 200;
  size_t counted_ = 0;
};

class ApplyTest : public ::testing::Test {
 protected:
  // Holds a pointer to the fixture's credentials, so the token is whatever credentials.set() last
  // stored.
  auth::ClientSettings client() { return {server.base(), pki.ca_file.string(), &credentials}; }

  // The order of these members matters: pki writes into the folder of certs and server loads the
  // files of pki. Destruction runs in reverse, so the server stops before its certificates are
  // removed.
  TempDir certs;
  test_support::TestPki pki{certs.path()};
  fakes::FakeCredentials credentials{std::string("tok")};
  UpdateServer server{pki};
};

// Each row is one complete run. A list is fetched if its payload hash is a non-empty text that
// differs from the stored one. The new hash is stored once the list has been dealt with, even if
// nothing was added. It stays as it was when the answer, the local file or a server entry cannot
// be used, so the next run fetches that list again.
TEST_F(ApplyTest, EdgeCases) {
  struct Edge {
    const char* name;
    // May lack a hash or hold one that is not text, such as the number 5; both count as empty and
    // do not throw.
    Json payload;
    const char* state_before;  // nullptr: no file
    // Here nullptr also means no file, which counts as an empty list. A file that exists but is
    // not a JSON list makes the updater skip the list instead, so broken local content is not
    // overwritten.
    const char* sites_before;
    const char* accesos_before;
    // Sent as the raw body, so it need not be a list. Patterns covering every site or a whole
    // suffix are dropped one by one: of the four ending in "]", "es", "n.es" and "gob.es" just
    // "n.es" is added. An entry of the wrong type, such as 5, rejects the whole list.
    const char* server_sites;
    const char* server_accesos;
    int sites_status;
    // Stays 1 where the answer is a 500 or cannot be used, so a failed fetch is not repeated
    // within a run. It is also 1 where the local file turns out to be invalid.
    int fetch_sites;
    int fetch_accesos;
    // The counts are entries added, not the length of the list, and the flags are false when a
    // list was fetched but brought nothing new.
    Json want;
    // Local entries come first and keep their spelling, and so do the added ones, blanks included.
    // New entries are compared with the local list as it was before the run, not with each other,
    // so "n.es" and " N.ES " in one answer both go in and count as 2.
    const char* sites_after;  // nullptr: the file is left exactly as it was (or still absent)
    const char* accesos_after;
    // Expected in every row, even when nothing was fetched: the state file is written each time.
    // Members the updater does not know stay in place, and a state that is not an object is
    // replaced by one with empty hashes.
    Json state_after;
  } edges[] = {
      {"empty server hashes never fetch", payload("", ""),
       R"({"sites_hash":"s0","accesos_hash":"a0"})", kLocalSites, kLocalAccesos, kServerSites,
       kServerAccesos, 200, 0, 0, result(false, false, 0, 0), nullptr, nullptr,
       Json{{"sites_hash", "s0"}, {"accesos_hash", "a0"}}},
      {"absent or non-text server hashes never fetch", Json{{"sites_hash", 5}}, nullptr,
       kLocalSites, kLocalAccesos, kServerSites, kServerAccesos, 200, 0, 0,
       result(false, false, 0, 0), nullptr, nullptr,
       Json{{"sites_hash", ""}, {"accesos_hash", ""}}},
      {"hashes equal to the stored ones never fetch", payload("s1", "a1"),
       R"({"sites_hash":"s1","accesos_hash":"a1"})", kLocalSites, kLocalAccesos, kServerSites,
       kServerAccesos, 200, 0, 0, result(false, false, 0, 0), nullptr, nullptr,
       Json{{"sites_hash", "s1"}, {"accesos_hash", "a1"}}},
      {"first run without state or list files takes the server lists whole", payload("s1", "a1"),
       nullptr, nullptr, nullptr, kServerSites, kServerAccesos, 200, 1, 1, result(true, true, 3, 1),
       kServerSites, kServerAccesos, Json{{"sites_hash", "s1"}, {"accesos_hash", "a1"}}},
      {"new entries are appended after the local ones", payload("s1", "a1"), nullptr, kLocalSites,
       kLocalAccesos, kServerSites, kServerAccesos, 200, 1, 1, result(true, true, 2, 1),
       R"(["https://[*.]a.es", "https://[*.]nuevo.es", "https://[*.]otro.es"])",
       R"([{"name":"A","url":"https://a.es"},{"name":"N","url":"https://n.es","orden":1}])",
       Json{{"sites_hash", "s1"}, {"accesos_hash", "a1"}}},
      {"entries all present in other case or blanks: no write, hash stored", payload("s1", "a1"),
       R"({"sites_hash":"s0","accesos_hash":"a0"})", kLocalSites, kLocalAccesos,
       R"([" HTTPS://[*.]A.ES\t"])", R"([{"name":"Otro","url":" HTTPS://A.ES "}])", 200, 1, 1,
       result(false, false, 0, 0), nullptr, nullptr,
       Json{{"sites_hash", "s1"}, {"accesos_hash", "a1"}}},
      {"local list not valid JSON: skipped, hash kept, other list merged", payload("s1", "a1"),
       R"({"sites_hash":"s0","accesos_hash":"a0"})", "[\"https://[*.]a.es\",", kLocalAccesos,
       kServerSites, kServerAccesos, 200, 1, 1, result(false, true, 0, 1), nullptr,
       R"([{"name":"A","url":"https://a.es"},{"name":"N","url":"https://n.es","orden":1}])",
       Json{{"sites_hash", "s0"}, {"accesos_hash", "a1"}}},
      {"a local list after a byte-order mark is read as its JSON and written back without it",
       payload("s1", ""), nullptr, "\xEF\xBB\xBF[]", nullptr, R"(["https://[*.]nuevo.es"])",
       kServerAccesos, 200, 1, 0, result(true, false, 1, 0), R"(["https://[*.]nuevo.es"])", nullptr,
       Json{{"sites_hash", "s1"}, {"accesos_hash", ""}}},
      {"a byte-order mark before text that is not JSON still counts as invalid", payload("s1", ""),
       nullptr, "\xEF\xBB\xBF[", nullptr, kServerSites, kServerAccesos, 200, 1, 0,
       result(false, false, 0, 0), nullptr, nullptr,
       Json{{"sites_hash", ""}, {"accesos_hash", ""}}},
      {"two new patterns differing only in case and blanks are both appended", payload("s1", ""),
       nullptr, kLocalSites, nullptr, R"(["https://[*.]n.es", " HTTPS://[*.]N.ES "])", "[]", 200, 1,
       0, result(true, false, 2, 0),
       R"(["https://[*.]a.es", "https://[*.]n.es", " HTTPS://[*.]N.ES "])", nullptr,
       Json{{"sites_hash", "s1"}, {"accesos_hash", ""}}},
      {"an access entry without url is appended when no local url is blank", payload("", "a1"),
       nullptr, nullptr, kLocalAccesos, "[]", R"([{"name":"Sin url"}])", 200, 0, 1,
       result(false, true, 0, 1), nullptr,
       R"([{"name":"A","url":"https://a.es"},{"name":"Sin url"}])",
       Json{{"sites_hash", ""}, {"accesos_hash", "a1"}}},
      {"an access entry without url is not appended beside a blank local url", payload("", "a1"),
       nullptr, nullptr, R"([{"name":"B","url":" "}])", "[]", R"([{"name":"Sin url"}])", 200, 0, 1,
       result(false, false, 0, 0), nullptr, nullptr,
       Json{{"sites_hash", ""}, {"accesos_hash", "a1"}}},
      {"a server response that is not a list is ignored", payload("s1", "a1"), nullptr, kLocalSites,
       kLocalAccesos, R"({"sites":[]})", "null", 200, 1, 1, result(false, false, 0, 0), nullptr,
       nullptr, Json{{"sites_hash", ""}, {"accesos_hash", ""}}},
      {"a server error skips that list only", payload("s1", "a1"), nullptr, kLocalSites,
       kLocalAccesos, kServerSites, kServerAccesos, 500, 1, 1, result(false, true, 0, 1), nullptr,
       R"([{"name":"A","url":"https://a.es"},{"name":"N","url":"https://n.es","orden":1}])",
       Json{{"sites_hash", ""}, {"accesos_hash", "a1"}}},
      {"a local list of another shape is skipped", payload("s1", "a1"), nullptr, "{}", "[1]",
       kServerSites, kServerAccesos, 200, 1, 1, result(false, false, 0, 0), nullptr, nullptr,
       Json{{"sites_hash", ""}, {"accesos_hash", ""}}},
      {"a server entry of the wrong kind skips the list", payload("s1", "a1"), nullptr, kLocalSites,
       kLocalAccesos, R"(["https://[*.]n.es", 5])", R"([["https://n.es"]])", 200, 1, 1,
       result(false, false, 0, 0), nullptr, nullptr,
       Json{{"sites_hash", ""}, {"accesos_hash", ""}}},
      {"unknown state members stay, a missing hash is added after them", payload("s1", "a1"),
       R"({"otro":[1],"sites_hash":"s0"})", kLocalSites, kLocalAccesos, "[]", "[]", 200, 1, 1,
       result(false, false, 0, 0), nullptr, nullptr,
       Json{{"otro", {1}}, {"sites_hash", "s1"}, {"accesos_hash", "a1"}}},
      {"a state that is not an object counts as the default", payload("s1", ""), "[1]", nullptr,
       nullptr, R"(["https://[*.]x.es"])", "[]", 200, 1, 0, result(true, false, 1, 0),
       R"(["https://[*.]x.es"])", nullptr, Json{{"sites_hash", "s1"}, {"accesos_hash", ""}}},
      {"published patterns for every site or a whole suffix are left out, the rest merged",
       payload("s1", ""), nullptr, kLocalSites, nullptr,
       R"(["https://[*.]", "https://[*.]es", "https://[*.]n.es", "https://[*.]gob.es"])", "[]", 200,
       1, 0, result(true, false, 1, 0), R"(["https://[*.]a.es", "https://[*.]n.es"])", nullptr,
       Json{{"sites_hash", "s1"}, {"accesos_hash", ""}}},
      {"only unsafe published patterns: the file stays, the hash is stored", payload("s1", ""),
       nullptr, kLocalSites, nullptr, R"(["https://[*.]", "https://[*.]cat"])", "[]", 200, 1, 0,
       result(false, false, 0, 0), nullptr, nullptr,
       Json{{"sites_hash", "s1"}, {"accesos_hash", ""}}},
  };

  for (const auto& e : edges) {
    SCOPED_TRACE(e.name);
    TempDir data;
    const auto cfg = config::make_config(false, data / "appdata", data / "bundle", data.path());
    if (e.state_before) put_file(cfg.UPDATE_STATE_FILE, e.state_before);
    if (e.sites_before) put_file(cfg.SITES_FILE, e.sites_before);
    if (e.accesos_before) put_file(cfg.ACCESSES_FILE, e.accesos_before);
    // Taken after the files are in place and before the run, so a later difference can only come
    // from the updater.
    const auto sites_inode = inode_of(cfg.SITES_FILE);
    const auto accesos_inode = inode_of(cfg.ACCESSES_FILE);
    server.serve(e.server_sites, e.server_accesos, e.sites_status);

    const Json got = apply_data_updates(client(), cfg, e.payload);

    EXPECT_EQ(got.dump(), e.want.dump());
    // Called in every row, whatever the checks before it found, so that the next row starts
    // counting from here.
    const auto [fetched_sites, fetched_accesos] = server.take_fetches();
    EXPECT_EQ(fetched_sites, e.fetch_sites);
    EXPECT_EQ(fetched_accesos, e.fetch_accesos);
    const auto check_list = [](const fs::path& file, const char* before, const char* after,
                               ino_t inode) {
      SCOPED_TRACE(file.filename().string());
      if (after) {
        // Parsing and formatting the expected text again lets the table stay compact while the
        // file's exact layout is still checked.
        EXPECT_EQ(file_text(file), base::to_file_text(Json::parse(after)));
      } else {
        EXPECT_EQ(file_text(file), before ? std::optional<std::string>(before) : std::nullopt);
        if (before) {
          EXPECT_EQ(inode_of(file), inode) << "rewritten";
        }
      }
    };
    check_list(cfg.SITES_FILE, e.sites_before, e.sites_after, sites_inode);
    check_list(cfg.ACCESSES_FILE, e.accesos_before, e.accesos_after, accesos_inode);
    EXPECT_EQ(file_text(cfg.UPDATE_STATE_FILE), base::to_file_text(e.state_after));
  }
}

// A payload of the wrong type is the caller's error and throws before any request or write, unlike
// a bad hash inside an object, which is passed over.
TEST_F(ApplyTest, APayloadThatIsNotAnObjectTouchesNothing) {
  TempDir data;
  const auto cfg = config::make_config(false, data / "appdata", data / "bundle", data.path());
  for (const Json& p : {Json::array({"s1"}), Json("s1"), Json()}) {
    SCOPED_TRACE(p.dump());
    EXPECT_THROW(apply_data_updates(client(), cfg, p), std::invalid_argument);
  }
  // The folder is empty only if make_config has created nothing in it either.
  EXPECT_TRUE(fs::is_empty(data.path()));
  EXPECT_EQ(server.take_fetches(), std::make_pair(0, 0));
}

// Pins the order of writes: lists first, state last. Written the other way round, a failure in
// between could leave a hash on disk for a list that never arrived, and later runs would not fetch
// it.
TEST_F(ApplyTest, AFailedStateWriteThrowsAfterTheListsWereWritten) {
  TempDir data;
  const auto cfg = config::make_config(false, data / "appdata", data / "bundle", data.path());
  fs::create_directory(cfg.UPDATE_STATE_FILE);  // nothing can replace a folder
  server.serve(kServerSites, kServerAccesos);
  EXPECT_ANY_THROW(apply_data_updates(client(), cfg, payload("s1", "a1")));
  EXPECT_EQ(file_text(cfg.SITES_FILE), base::to_file_text(Json::parse(kServerSites)));
  EXPECT_EQ(file_text(cfg.ACCESSES_FILE), base::to_file_text(Json::parse(kServerAccesos)));
}

TEST_F(ApplyTest, WithoutATokenNoListIsFetchedAndTheStateStays) {
  TempDir data;
  const auto cfg = config::make_config(false, data / "appdata", data / "bundle", data.path());
  // Needs no reset afterwards, since each test gets a fixture of its own.
  credentials.set(std::nullopt);
  server.serve(kServerSites, kServerAccesos);
  EXPECT_EQ(apply_data_updates(client(), cfg, payload("s1", "a1")).dump(),
            result(false, false, 0, 0).dump());
  // No list file is created, and the state below keeps empty hashes, so a later run with a token
  // still sees both lists as changed.
  EXPECT_EQ(file_text(cfg.SITES_FILE), std::nullopt);
  EXPECT_EQ(file_text(cfg.UPDATE_STATE_FILE),
            base::to_file_text(Json{{"sites_hash", ""}, {"accesos_hash", ""}}));
}

// An unusable answer gives nullopt rather than an exception, and the caller cannot tell the
// reasons apart. Valid JSON of any shape is handed on, as the row with "[1]" shows; it is
// apply_data_updates that insists on an object.
TEST_F(ApplyTest, CheckForUpdatesGivesThePayloadOrNothing) {
  struct Case {
    const char* name;
    const char* body;
    int status;
    bool token;
    std::optional<Json> want;
  } cases[] = {
      {"payload", R"({"sites_hash":"s","app_version":"3.2.0"})", 200, true,
       Json{{"sites_hash", "s"}, {"app_version", "3.2.0"}}},
      {"a list is returned as it is", "[1]", 200, true, Json::array({1})},
      {"error status", R"({"detail":"x"})", 500, true, std::nullopt},
      {"session expired", "{}", 401, true, std::nullopt},
      {"not JSON", "<html></html>", 200, true, std::nullopt},
      {"no token", "{}", 200, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve_check(c.body, c.status);
    // Set in every row, so that a row without a token does not affect the ones after it.
    credentials.set(c.token ? std::optional<std::string>("tok") : std::nullopt);
    EXPECT_EQ(check_for_updates(client()), c.want);
  }
  auth::ClientSettings nowhere{"https://127.0.0.1:" + std::to_string(test_support::closed_port()),
                               pki.ca_file.string(), &credentials};
  EXPECT_EQ(check_for_updates(nowhere), std::nullopt);
}

}  // namespace
}  // namespace oblenta::updater
