#pragma once
// The service side of the support and update GUI tests: an HTTPS test server on 127.0.0.1 with
// its own CA and a token, an in-memory ticket store behind the ticket resources, and a way to
// let every worker finish and its posted result run.
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "oblenta/ui/app_context.h"
#include "oblenta/ui/theme.h"
#include "tests/fakes/fake_credentials.h"
#include "tests/gui/gui_test_util.h"
#include "tests/support/test_https.h"

namespace oblenta::support_test {

inline void reply_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Tickets as the service keeps them: summaries in list order and a detail per id.
class TicketStore {
 public:
  void add(const Json& summary, const Json& detail) {
    std::lock_guard lock(mutex_);
    list_.push_back(summary);
    details_[member(summary, "id")] = detail;
  }
  void set_list(Json list) {
    std::lock_guard lock(mutex_);
    list_ = std::move(list);
  }
  void set_detail(const std::string& id, Json detail) {
    std::lock_guard lock(mutex_);
    details_[id] = std::move(detail);
  }
  Json detail(const std::string& id) {
    std::lock_guard lock(mutex_);
    return details_.at(id);
  }

  // The ticket resources: GET and POST tickets, GET tickets/<id>, POST tickets/<id>/messages.
  void install(test_support::HttpsServer& server) {
    server.Get("/api/v1/tickets", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      reply_json(res, 200, list_);
    });
    server.Post("/api/v1/tickets", [this](const httplib::Request& req, httplib::Response& res) {
      const Json in = Json::parse(req.body);
      std::lock_guard lock(mutex_);
      const int id = next_id_++;
      Json summary = {{"id", id},
                      {"subject", in.at("subject")},
                      {"priority", in.at("priority")},
                      {"status", "abierto"},
                      {"created_at", "2024-05-01T10:20:30Z"}};
      Json detail = summary;
      detail["description"] = in.at("description");
      detail["messages"] = Json::array();
      list_.insert(list_.begin(), summary);
      details_[std::to_string(id)] = detail;
      reply_json(res, 201, summary);
    });
    server.Get(R"(/api/v1/tickets/([^/]+))",
               [this](const httplib::Request& req, httplib::Response& res) {
                 std::lock_guard lock(mutex_);
                 const auto it = details_.find(req.matches[1].str());
                 if (it == details_.end()) return reply_json(res, 404, {{"detail", "no"}});
                 reply_json(res, 200, it->second);
               });
    server.Post(R"(/api/v1/tickets/([^/]+)/messages)", [this](const httplib::Request& req,
                                                              httplib::Response& res) {
      const Json in = Json::parse(req.body);
      std::lock_guard lock(mutex_);
      const auto it = details_.find(req.matches[1].str());
      if (it == details_.end()) return reply_json(res, 404, {{"detail", "no"}});
      it->second["messages"].push_back(
          {{"is_admin", false}, {"body", in.at("body")}, {"created_at", "2024-05-03T09:15:00Z"}});
      reply_json(res, 201, {{"ok", true}});
    });
  }

 private:
  static std::string member(const Json& obj, const char* key) {
    const Json& v = obj.at(key);
    return v.is_string() ? v.get<std::string>() : v.dump();
  }

  std::mutex mutex_;
  Json list_ = Json::array();
  std::map<std::string, Json> details_;
  int next_id_ = 100;
};

// The test service of one test: register handlers on `server`, then start() points the
// context's client at it.
struct TestService {
  explicit TestService(const std::filesystem::path& dir)
      : dir_made(std::filesystem::create_directories(dir)), pki(dir), server(pki) {}

  void start(ui::AppContext& ctx) {
    server.start();
    ctx.client.base_url = server.url("/api/v1");
    ctx.client.ca_bundle = pki.ca_file.string();
    ctx.client.credentials = &token;
    ctx.cfg.ca_bundle = pki.ca_file;
  }

  // How many requests of this method and (decoded) path arrived so far.
  int count(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.method == method && r.path == path;
    return n;
  }
  std::vector<test_support::SeenRequest> seen(const std::string& method,
                                              const std::string& path) const {
    std::vector<test_support::SeenRequest> out;
    for (const auto& r : server.requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }

  bool dir_made;
  test_support::TestPki pki;
  test_support::HttpsServer server;
  fakes::FakeCredentials token{std::string("test-token")};
};

// Makes main a themed toplevel of the main window's size, standing in for it as the dialogs'
// opener.
inline void open_opener(const std::string& main) {
  auto& tcl = gui_test::interp();
  tcl.call({"toplevel", main});
  ui::apply_theme(tcl, main);
  tcl.call({"wm", "geometry", main, "1020x660+60+40"});
  tcl.update();
}

// Closes every dialog over the window main (and those over them), each screenshot first when
// the test failed.
inline void close_dialogs_over(const std::string& main) {
  auto& tcl = gui_test::interp();
  for (const auto& w : tcl.call_list({"winfo", "children", main})) {
    if (tcl.call({"winfo", "toplevel", w}) != w) continue;
    for (const auto& inner : tcl.call_list({"winfo", "children", w})) {
      if (tcl.call({"winfo", "toplevel", inner}) == inner) gui_test::screenshot_on_failure(inner);
    }
    gui_test::screenshot_on_failure(w);
    tcl.call({"destroy", w});
  }
}

// Counts the workers a context starts, so that settle() knows when the posted results stopped
// starting new ones.
class Settler {
 public:
  explicit Settler(gui_test::GuiContext& gui) : gui_(gui) {
    auto inner = gui.ctx.start_worker;
    gui.ctx.start_worker = [this, inner](std::function<void()> fn) {
      ++started_;
      inner(std::move(fn));
    };
  }

  // Joins every worker and runs what they posted, until that starts no new worker.
  void settle() {
    for (;;) {
      const int before = started_.load();
      gui_.join_workers();
      gui_test::pump();
      if (started_.load() == before) return;
    }
  }
  int started() const { return started_.load(); }

 private:
  gui_test::GuiContext& gui_;
  std::atomic<int> started_{0};
};

}  // namespace oblenta::support_test
