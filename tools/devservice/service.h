#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "tools/devservice/scheduler.h"

namespace httplib {
class Server;
}

namespace oblenta::devservice {

struct ServiceOptions {
  std::string token;  // the one Bearer token accepted
  std::string app_version = "3.2.0";
  std::string changelog = "Mejoras de estabilidad y nuevos accesos a sedes.";
  std::string download_url;      // full address of the installer
  Json sites = Json::array();    // updates/sites
  Json accesos = Json::array();  // updates/accesos
  std::string installer;         // bytes served at /downloads/OblentaSetup.exe; empty = 404
  // When set, the download serves this file instead, read at each request (tests swap it).
  std::filesystem::path installer_file;
  // Paces the download (0: as fast as it goes), so a test can watch its progress.
  std::uint64_t download_bytes_per_second = 0;
  std::chrono::milliseconds auto_reply_delay{5000};  // "Soporte" answers each new ticket; 0 = never
  bool sample_ticket = true;                         // start with one answered ticket
};

// The web service's resources over an in-memory ticket store.
class Service {
 public:
  Service(ServiceOptions options, Scheduler& scheduler);

  // Adds every route to server.
  void install(httplib::Server& server);

  // "Soporte" answers ticket id: one more unread reply. False when there is no such ticket.
  bool support_reply(int id, const std::string& body);
  int unread_total() const;

  // What updates/check returns.
  Json check_payload() const;

 private:
  struct Message {
    bool is_admin = false;
    std::string body;
    std::string created_at;
  };
  struct Ticket {
    int id = 0;
    std::string subject, description, priority, status, created_at;
    std::vector<Message> messages;
    int unread = 0;
  };

  static Json summary(const Ticket& t);
  static Json detail(const Ticket& t);
  int add_ticket(const std::string& subject, const std::string& description,
                 const std::string& priority);

  ServiceOptions options_;
  Scheduler& scheduler_;
  mutable std::mutex mutex_;
  std::map<int, Ticket> tickets_;
  int next_id_ = 1;
};

}  // namespace oblenta::devservice
