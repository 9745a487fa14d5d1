#pragma once
// HTTPS test servers on 127.0.0.1 with a throw-away CA, raw TCP servers that stay silent or
// drip bytes, and signed test installers. For the client tests and the GUI tests alike.
//
//   TempDir dir;
//   TestPki pki(dir.path());                 // ca.pem, server.pem/.key for 127.0.0.1
//   HttpsServer server(pki);
//   server.Get("/api/v1/tickets", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content("[]", "application/json");
//   });
//   server.start();                           // port 0, own thread; stopped by the destructor
//   settings.base_url = server.url("/api/v1"); settings.ca_bundle = pki.ca_file.string();
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/test_files.h"
#include "tools/devservice/pki.h"

namespace oblenta::test_support {

// The text of what fn threw, or "no failure".
inline std::string failure_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// A CA and a server certificate for 127.0.0.1 and localhost, written into dir.
struct TestPki {
  explicit TestPki(const std::filesystem::path& dir,
                   const std::string& ca_name = "Oblenta Test CA");

  // A code-signing certificate issued by this CA, written as dir/<stem>.pem and .key.
  std::filesystem::path make_signer(const std::string& common_name, const std::string& stem) const;
  std::filesystem::path make_signer(const devservice::NameEntries& subject,
                                    const std::string& stem) const;

  std::filesystem::path dir;
  devservice::KeyPair ca;
  std::filesystem::path ca_file;  // trust this one
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};

// What a handler saw, recorded before the handler ran.
struct SeenRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
};

// An httplib::SSLServer on 127.0.0.1, an ephemeral port and a thread of its own. Register the
// handlers through Get/Post (they record each request) before start().
class HttpsServer {
 public:
  explicit HttpsServer(const TestPki& pki);
  // Serves with another certificate and key (for instance one from a CA the client distrusts).
  HttpsServer(const std::filesystem::path& cert, const std::filesystem::path& key);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  void Get(const std::string& pattern, httplib::Server::Handler handler);
  void Post(const std::string& pattern, httplib::Server::Handler handler);
  httplib::Server& raw() { return server_; }  // anything else; not recorded
  // The TLS settings, to change before start() (for instance to ask for a client certificate).
  SSL_CTX* ssl_context() const { return server_.ssl_context(); }

  // Listens on address (an IP address of this machine) at a free port.
  void start(const std::string& address = "127.0.0.1");
  void stop();  // also done by the destructor

  int port() const { return port_; }
  // https://127.0.0.1:<port> followed by path.
  std::string url(const std::string& path = "") const;
  std::vector<SeenRequest> requests() const;

 private:
  httplib::Server::Handler recorded(httplib::Server::Handler handler);

  httplib::SSLServer server_;
  int port_ = 0;
  std::atomic<bool> ended_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

// A handler blocked until release() (or destruction): for servers that never answer.
class Gate {
 public:
  ~Gate() { release(); }
  void wait();
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A plain TCP server on 127.0.0.1 that counts connections and, for each one, sends the scripted
// pieces, each after its pause, then keeps the connection open (silent) until it is destroyed or
// close_after_script is set. An empty script accepts and stays silent. Given a TestPki, it speaks
// TLS with pki's server certificate instead and reads the request's headers before the script.
class RawTcpServer {
 public:
  struct Piece {
    std::chrono::milliseconds pause{0};
    std::string bytes;
  };
  explicit RawTcpServer(std::vector<Piece> script = {}, bool close_after_script = false,
                        const TestPki* tls = nullptr);
  ~RawTcpServer();
  RawTcpServer(const RawTcpServer&) = delete;
  RawTcpServer& operator=(const RawTcpServer&) = delete;

  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  bool wait_stop(std::chrono::milliseconds pause);

  std::vector<Piece> script_;
  bool close_after_;
  std::shared_ptr<void> tls_;  // the SSL_CTX, when serving TLS
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<int> client_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens (bound and closed again).
int closed_port();

// A port on 127.0.0.1 whose listen queue is full and never drained, so a new connection attempt
// gets no answer at all and runs into its time-out.
class FullBacklogPort {
 public:
  FullBacklogPort();
  ~FullBacklogPort();
  FullBacklogPort(const FullBacklogPort&) = delete;
  FullBacklogPort& operator=(const FullBacklogPort&) = delete;
  int port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// A tiny Windows program signed by a code-signing certificate of pki's CA with the given
// common name, as dir/<name>, its version resource saying `version` (empty: none). Needs
// x86_64-w64-mingw32-gcc, -windres and osslsigncode on PATH.
inline constexpr const char* kNewerVersion = "99.0.0";  // newer than any running program
std::filesystem::path make_signed_installer(const TestPki& pki, const std::filesystem::path& dir,
                                            const std::string& publisher,
                                            const std::string& name = "OblentaSetup.exe",
                                            const std::string& version = kNewerVersion);
// The same, signed by a certificate with this subject.
std::filesystem::path make_signed_installer(const TestPki& pki, const std::filesystem::path& dir,
                                            const devservice::NameEntries& subject,
                                            const std::string& name,
                                            const std::string& version = kNewerVersion);
// The same program, unsigned.
std::filesystem::path make_unsigned_installer(const std::filesystem::path& dir,
                                              const std::string& name = "OblentaSetup.exe");
// The unsigned program's bytes followed by filler up to size bytes: what a fake signature
// check passes, with a version resource of a newer version.
std::string setup_bytes(const std::filesystem::path& dir, size_t size);

}  // namespace oblenta::test_support
