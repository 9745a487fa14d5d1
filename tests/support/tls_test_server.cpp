// oblenta-tls-test-server DIR: HTTPS servers on 127.0.0.1 for the Windows program's own check
// of the server's certificate under Wine. One CA (DIR/ca.pem, the one a test may trust) and a
// server for each kind of certificate:
//   trusted     for localhost, from the CA
//   unknown-ca  for localhost, from a CA that nobody trusts
//   expired     for localhost, from the CA, whose validity ended yesterday
//   wrong-name  for otro.example, from the CA
// Each answers GET /api/v1/updates/check with {}, GET /setup.exe with two bytes and GET
// /to/<kind> with a redirect to that kind's /setup.exe, and appends a line per request to
// DIR/<kind>.log: "<method> <path> token=<yes|no>". DIR/ports, written last, holds
// "<kind> <port>" lines. Runs until SIGTERM or SIGINT.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "tests/support/test_https.h"

namespace fs = std::filesystem;
namespace dev = oblenta::devservice;
using oblenta::test_support::HttpsServer;

namespace {

struct Kind {
  std::string name;
  dev::KeyPair cert;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: oblenta-tls-test-server DIR\n";
    return 2;
  }
  const fs::path dir = fs::absolute(argv[1]);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  try {
    fs::create_directories(dir);
    const dev::KeyPair ca = dev::make_ca("Oblenta TLS Test CA");
    const dev::KeyPair stranger = dev::make_ca("Oblenta Unknown CA");
    dev::write_key_pair(ca, dir, "ca");
    using std::chrono::hours;
    const std::vector<Kind> kinds{
        {"trusted", dev::make_server_cert(ca, {}, {"localhost"})},
        {"unknown-ca", dev::make_server_cert(stranger, {}, {"localhost"})},
        {"expired",
         dev::make_server_cert(ca, {}, {"localhost"}, dev::Validity{hours(-48), hours(-24)})},
        {"wrong-name", dev::make_server_cert(ca, {}, {"otro.example"})},
    };
    std::mutex log_mutex;
    std::map<std::string, int> port_of;  // filled before the ports file tells anyone
    std::vector<std::unique_ptr<HttpsServer>> servers;
    std::string ports;
    for (const Kind& kind : kinds) {
      const fs::path cert = dev::write_key_pair(kind.cert, dir, kind.name);
      fs::path key = cert;
      key.replace_extension(".key");
      auto server = std::make_unique<HttpsServer>(cert, key);
      const fs::path log = dir / (kind.name + ".log");
      oblenta::base::write_file_atomic(log, "");
      const auto record = [log, &log_mutex](const httplib::Request& req) {
        std::lock_guard lock(log_mutex);
        std::ofstream(log, std::ios::app)
            << req.method << " " << req.path
            << " token=" << (req.has_header("Authorization") ? "yes" : "no") << "\n";
      };
      server->raw().Get("/api/v1/updates/check",
                        [record](const httplib::Request& req, httplib::Response& res) {
                          record(req);
                          res.set_content("{}", "application/json");
                        });
      server->raw().Get("/setup.exe",
                        [record](const httplib::Request& req, httplib::Response& res) {
                          record(req);
                          res.set_content("MZ", "application/octet-stream");
                        });
      server->raw().Get(
          R"(/to/([a-z-]+))",
          [record, &port_of, &log_mutex](const httplib::Request& req, httplib::Response& res) {
            record(req);
            std::lock_guard lock(log_mutex);
            const auto found = port_of.find(req.matches[1]);
            if (found == port_of.end()) {
              res.status = 404;
              return;
            }
            res.set_redirect("https://localhost:" + std::to_string(found->second) + "/setup.exe");
          });
      server->start();
      {
        std::lock_guard lock(log_mutex);
        port_of[kind.name] = server->port();
      }
      ports += kind.name + " " + std::to_string(server->port()) + "\n";
      servers.push_back(std::move(server));
    }
    oblenta::base::write_file_atomic(dir / "ports", ports);
    int sig = 0;
    sigwait(&stop_signals, &sig);
    servers.clear();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "oblenta-tls-test-server: " << e.what() << "\n";
    return 1;
  }
}
