#pragma once
// A real Chromium against a local HTTPS server that asks for a client certificate.
//
// Chromium runs headless in a mount namespace of its own, where a folder of the test is
// bind-mounted over /etc/chromium, so the managed policy the test writes is seen by that
// Chromium alone. Its client certificates come from an NSS database under a HOME of the test.
// Each visit starts a fresh Chromium on one address and reports what the server saw.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/support/test_https.h"
#include "tools/devservice/pki.h"

namespace oblenta::chromium_test {

// What one visit ended in.
struct Outcome {
  enum class Kind {
    presented,      // the request arrived with a client certificate, without any prompt
    none,           // the request arrived without a certificate, without any prompt
    prompt,         // the handshake reached the server and then waited on Chromium's dialog
    refused,        // Chromium ended the handshake with an alert (for instance, distrust)
    never_reached,  // no handshake for the host within the load wait
  };
  Kind kind = Kind::never_reached;
  std::string subject_cn;  // of the presented certificate
  std::string serial;      // of the presented certificate, upper-case hex

  static Outcome presented_cert(const std::string& cn, const std::string& serial) {
    return {Kind::presented, cn, serial};
  }
  static Outcome of(Kind k) { return {k, {}, {}}; }
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o);

// The waits, in milliseconds, from OBLENTA_CHROMIUM_LOAD_MS (how long Chromium may take to
// reach the server at all; a visit usually ends far sooner) and OBLENTA_CHROMIUM_PROMPT_MS (how
// long a handshake may stay unanswered before it counts as waiting on the selection dialog).
struct Waits {
  std::chrono::milliseconds load;
  std::chrono::milliseconds prompt;
  static Waits from_environment();
};

// Why the browser test cannot run here, or nullopt when it can: a missing program, or a
// machine where a private mount namespace cannot be made.
std::optional<std::string> why_it_cannot_run();

// A client certificate and its key in the test folder, with its serial (upper-case hex).
struct ClientCert {
  std::string subject_cn;
  std::string issuer_cn;
  std::string serial;
  std::string not_before_iso;  // as the store query prints them, for the store entry
  std::string not_after_iso;
  bool has_key = true;
  std::filesystem::path pem;
  std::filesystem::path key;
};

// HTTPS on 127.0.0.1 (or another address) for the given host names and both loopback addresses,
// asking every client for a certificate and accepting whatever it sends (or nothing), recording the
// host of each handshake and request.
class ClientAuthServer {
 public:
  // On 127.0.0.1, or on another address of this machine such as "::1".
  ClientAuthServer(const std::filesystem::path& dir, const devservice::KeyPair& ca,
                   const std::vector<std::string>& hosts, const std::string& address = "127.0.0.1");
  int port() const { return server_->port(); }

  struct Seen {
    std::optional<std::chrono::steady_clock::time_point> handshake;  // first one
    std::optional<Outcome> request;                                  // first one
    bool alert = false;                                              // the client sent a TLS alert
  };
  Seen seen(const std::string& host) const;
  // Forgets everything seen so far, for the next visit.
  void reset();

 private:
  static int on_server_name(SSL* ssl, int* alert, void* arg);
  static void on_info(const SSL* ssl, int where, int ret);
  void note_handshake(const std::string& host);
  void note_alert(const std::string& host);

  std::unique_ptr<test_support::HttpsServer> server_;
  std::string address_host_;  // the address as a URL's host: "127.0.0.1", "[::1]"
  mutable std::mutex mutex_;
  std::map<std::string, Seen> seen_;
};

// A test folder holding Chromium's policy folder and a HOME with an NSS database.
class Chromium {
 public:
  Chromium(const std::filesystem::path& dir, const std::filesystem::path& server_ca, Waits waits);

  // Makes a client certificate issued by ca and imports it into the NSS database, with its
  // private key or (with_key false) the certificate alone.
  ClientCert add_certificate(const devservice::KeyPair& ca, const std::string& subject_cn,
                             const devservice::Validity& validity, bool with_key = true);
  // Imports a certificate authority the client certificates chain to (not trusted for sites).
  void add_authority(const devservice::KeyPair& ca);

  // Chromium's AutoSelectCertificateForUrls, each element one rule in its one-line form, and
  // any further policies.
  void write_policy(const std::vector<std::string>& rules, const Json& more = Json::object());

  // Opens https://<host>:<port>/ in a fresh headless Chromium and waits for the outcome.
  Outcome visit(ClientAuthServer& server, const std::string& host);

 private:
  void run_tool(const std::string& program, const std::vector<std::string>& args);

  std::filesystem::path dir_;
  std::filesystem::path policy_root_;  // bind-mounted over /etc/chromium
  std::filesystem::path home_;
  std::string nssdb_;  // "sql:<folder>"
  Waits waits_;
  int visits_ = 0;
  int certs_ = 0;
};

}  // namespace oblenta::chromium_test
