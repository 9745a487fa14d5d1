#include "tests/chromium/chromium_harness.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/file.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/posix/environment_posix.h"
#include "platform/posix/process_posix.h"

extern char** environ;

namespace oblenta::chromium_test {

namespace {

using Clock = std::chrono::steady_clock;

// Inside the new mount namespace: the test's folder over /etc/chromium, then the browser. The
// script is fixed; the folder and the command line arrive as its arguments.
constexpr const char* kBindThenRun = "mount --bind \"$1\" /etc/chromium && shift && exec \"$@\"";

// Gives an empty string when the program is not on the path. why_it_cannot_run turns that into a
// reason to skip, and the later callers use the result without checking it again.
std::string found(const char* name) {
  const auto p = platform::posix::make_posix_environment()->find_on_path(name);
  return p ? p->string() : std::string();
}

// unshare's options for a private mount namespace: as root a plain one, otherwise inside a user
// namespace where this user is root.
std::vector<std::string> unshare_args() {
  std::vector<std::string> args;
  if (::geteuid() != 0) args.push_back("--map-root-user");
  // Private propagation keeps the bind mount from showing up outside the namespace. The closing
  // "--" ends unshare's own options, so that the "-c" that follows goes to sh.
  for (const char* a : {"--mount", "--propagation", "private", "--"}) args.push_back(a);
  return args;
}

// Unset and empty both give the fallback. Other text has to start with an integer or std::stoi
// throws; trailing characters are ignored, so "250ms" reads as 250.
std::chrono::milliseconds from_env(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::chrono::milliseconds(fallback);
  return std::chrono::milliseconds(std::stoi(v));
}

// Takes the OpenSSL free function as a template argument, so the deleter has no state and
// unique_ptr need not store a function pointer.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// Both the certificate issued in add_certificate and the one a client presents get their serial
// from here, so the two compare as plain text. BN_bn2hex writes upper-case digits in whole bytes:
// 10 becomes "0A".
std::string serial_hex(const X509* cert) {
  BnPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  char* hex = BN_bn2hex(bn.get());
  std::string out = hex ? hex : "";
  OPENSSL_free(hex);
  return out;
}

// Takes the first common name and converts it to UTF-8 whatever string type the certificate uses,
// so accented names compare equal to the literals in the tests. A name without one gives an empty
// string. The buffer is allocated only on success, so the early return has nothing to free.
std::string common_name(const X509_NAME* name) {
  const int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (i < 0) return {};
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
  if (n < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

// The BIO reads pem in place without copying it, which is enough because the parsed certificate no
// longer refers to it. Text that does not parse gives a null pointer.
X509Ptr read_pem(const std::string& pem) {
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// A validity bound as the store query prints it (ISO 8601, UTC).
std::string iso_utc(const ASN1_TIME* at) {
  std::tm tm{};
  ASN1_TIME_to_tm(at, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Drops the port, so "sede.gob.es:8443" becomes "sede.gob.es"; without a colon the text stays
// whole. The result has to equal the TLS server name, since both are keys into seen_.
std::string host_of(const std::string& host_header) {
  return host_header.substr(0, host_header.rfind(':'));
}

}  // namespace

// googletest uses this to describe an Outcome in words when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  switch (o.kind) {
    case Outcome::Kind::presented:
      return os << "presented \"" << o.subject_cn << "\" (serial " << o.serial << ")";
    case Outcome::Kind::none:
      return os << "no certificate, no prompt";
    case Outcome::Kind::prompt:
      return os << "prompt (handshake waiting on the selection dialog)";
    case Outcome::Kind::refused:
      return os << "handshake ended by the client's alert";
    case Outcome::Kind::never_reached:
      return os << "never reached the server";
  }
  return os;
}

// The first value limits a whole visit. The second is how long a handshake may stay unanswered
// before visit calls it a prompt, so each visit that ends in a prompt lasts at least that long.
Waits Waits::from_environment() {
  return {from_env("OBLENTA_CHROMIUM_LOAD_MS", 30000),
          from_env("OBLENTA_CHROMIUM_PROMPT_MS", 3000)};
}

// Returns the first obstacle found, or nothing when the tests can run. The programs are checked
// first because the trial at the end needs them, and the folder because a bind mount needs an
// existing target.
std::optional<std::string> why_it_cannot_run() {
  for (const auto& [program, package] : {std::pair{"chromium", "chromium"},
                                         {"unshare", "util-linux"},
                                         {"mount", "mount"},
                                         {"certutil", "libnss3-tools"},
                                         {"pk12util", "libnss3-tools"},
                                         {"openssl", "openssl"}}) {
    if (found(program).empty()) {
      return std::string(program) + " is not installed (Debian package " + package + ")";
    }
  }
  if (!std::filesystem::is_directory("/etc/chromium")) return "/etc/chromium does not exist";
  // The same namespace and mount a visit makes, around a program that does nothing.
  test_support::TempDir probe;
  std::vector<std::string> args = unshare_args();
  // With "sh -c", the word after the script becomes $0, hence the second "sh". The folder is then
  // $1, and after the shift only the command to execute is left.
  for (const char* a : {"sh", "-c", kBindThenRun, "sh"}) args.push_back(a);
  args.push_back(probe.path().string());
  args.push_back("true");
  const auto r = platform::posix::make_posix_process_runner()->run(found("unshare"), args,
                                                                   std::chrono::seconds(30));
  if (r.exit_code != 0) return "no private mount namespace here: " + base::trim(r.err);
  return std::nullopt;
}

ClientAuthServer::ClientAuthServer(const std::filesystem::path& dir, const devservice::KeyPair& ca,
                                   const std::vector<std::string>& hosts,
                                   const std::string& address)
    : address_host_(address.find(':') == std::string::npos ? address : "[" + address + "]") {
  const auto cert = devservice::write_key_pair(
      devservice::make_server_cert(ca, {"127.0.0.1", "::1"}, hosts), dir, "sites");
  auto key = cert;
  key.replace_extension(".key");
  server_ = std::make_unique<test_support::HttpsServer>(cert, key);
  SSL_CTX* ctx = server_->ssl_context();
  // Asks for a certificate, names no authority (so Chromium weighs all of its own), and takes
  // whatever comes, expired or none, so the handler can say what was sent.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  SSL_CTX_set_tlsext_servername_callback(ctx, &ClientAuthServer::on_server_name);
  SSL_CTX_set_tlsext_servername_arg(ctx, this);
  // A client that gives up (distrust, no common cipher) says so with an alert; one waiting on
  // its dialog stays silent.
  SSL_CTX_set_info_callback(ctx, &ClientAuthServer::on_info);
  SSL_CTX_set_app_data(ctx, this);
  server_->raw().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Outcome o = Outcome::of(Outcome::Kind::none);
    if (X509Ptr peer{SSL_get1_peer_certificate(req.ssl)}) {
      o = Outcome::presented_cert(common_name(X509_get_subject_name(peer.get())),
                                  serial_hex(peer.get()));
    }
    {
      std::lock_guard lock(mutex_);
      auto& seen = seen_[host_of(req.get_header_value("Host"))];
      if (!seen.request) seen.request = o;
    }
    res.set_content("<html><body>ok</body></html>", "text/html");
  });
  server_->start(address);
}

namespace {

// The name the client asked for; none for an IP address, which is the one the server listens on.
std::string requested_name(const SSL* ssl, const std::string& address_host) {
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  return name != nullptr ? name : address_host;
}

}  // namespace

int ClientAuthServer::on_server_name(SSL* ssl, int*, void* arg) {
  auto* self = static_cast<ClientAuthServer*>(arg);
  self->note_handshake(requested_name(ssl, self->address_host_));
  return SSL_TLSEXT_ERR_OK;
}

void ClientAuthServer::on_info(const SSL* ssl, int where, int ret) {
  // A fatal alert only: a close_notify after the answer is the normal end.
  if ((where & SSL_CB_ALERT) == 0 || (where & SSL_CB_READ) == 0 || (ret >> 8) != SSL3_AL_FATAL) {
    return;
  }
  auto* self = static_cast<ClientAuthServer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (self != nullptr) self->note_alert(requested_name(ssl, self->address_host_));
}

void ClientAuthServer::note_alert(const std::string& host) {
  std::lock_guard lock(mutex_);
  seen_[host].alert = true;
}

void ClientAuthServer::note_handshake(const std::string& host) {
  std::lock_guard lock(mutex_);
  auto& seen = seen_[host];
  // Only the first handshake sets the time. If further connections moved it, the prompt wait in
  // visit would start again with each of them.
  if (!seen.handshake) seen.handshake = Clock::now();
}

// Returns a copy made under the lock, so visit can examine it while the server's threads go on
// writing. An unknown host gives an empty record and adds no entry.
ClientAuthServer::Seen ClientAuthServer::seen(const std::string& host) const {
  std::lock_guard lock(mutex_);
  auto it = seen_.find(host);
  return it == seen_.end() ? Seen{} : it->second;
}

void ClientAuthServer::reset() {
  std::lock_guard lock(mutex_);
  seen_.clear();
}

// The folders come first because certutil -N needs an existing one to create its database in. The
// database sits at .pki/nssdb below home_, which visit passes to the browser as HOME.
Chromium::Chromium(const std::filesystem::path& dir, const std::filesystem::path& server_ca,
                   Waits waits)
    : dir_(dir), policy_root_(dir / "etc-chromium"), home_(dir / "home"), waits_(waits) {
  std::filesystem::create_directories(policy_root_ / "policies" / "managed");
  std::filesystem::create_directories(home_ / ".pki" / "nssdb");
  nssdb_ = "sql:" + (home_ / ".pki" / "nssdb").string();
  run_tool("certutil", {"-N", "-d", nssdb_, "--empty-password"});
  // The sites' certificate authority, trusted for TLS servers.
  run_tool("certutil", {"-A", "-d", nssdb_, "-n", "sites-ca", "-t", "C,,", "-i", server_ca});
}

// Throws with the tool's output on failure or timeout, so a broken setup stops the test there
// instead of showing up later as a misleading outcome.
void Chromium::run_tool(const std::string& program, const std::vector<std::string>& args) {
  const auto r = platform::posix::make_posix_process_runner()->run(found(program.c_str()), args,
                                                                   std::chrono::seconds(60));
  if (r.exit_code != 0 || r.timed_out) {
    throw std::runtime_error(program + " failed: " + r.err + r.out);
  }
}

// The empty trust fields only make the certificate known, so that a chain can be built through it;
// they do not mark it as trusted. certs_ is shared with add_certificate, so file names and
// nicknames never repeat: two authorities and a client become authority1, authority2 and client3.
void Chromium::add_authority(const devservice::KeyPair& ca) {
  const auto pem = devservice::write_key_pair(ca, dir_, "authority" + std::to_string(++certs_));
  run_tool("certutil",
           {"-A", "-d", nssdb_, "-n", pem.stem().string(), "-t", ",,", "-i", pem.string()});
}

ClientCert Chromium::add_certificate(const devservice::KeyPair& ca, const std::string& subject_cn,
                                     const devservice::Validity& validity, bool with_key) {
  const std::string stem = "client" + std::to_string(++certs_);
  const auto pair = devservice::make_client_cert(ca, subject_cn, validity);
  ClientCert c;
  c.subject_cn = subject_cn;
  c.pem = devservice::write_key_pair(pair, dir_, stem);
  c.key = c.pem;
  c.key.replace_extension(".key");
  const X509Ptr x509 = read_pem(pair.cert_pem);
  c.serial = serial_hex(x509.get());
  c.issuer_cn = common_name(X509_get_issuer_name(x509.get()));
  c.not_before_iso = iso_utc(X509_get0_notBefore(x509.get()));
  c.not_after_iso = iso_utc(X509_get0_notAfter(x509.get()));
  c.has_key = with_key;
  if (!with_key) {
    run_tool("certutil", {"-A", "-d", nssdb_, "-n", stem, "-t", ",,", "-i", c.pem.string()});
    return c;
  }
  const auto p12 = dir_ / (stem + ".p12");
  run_tool("openssl", {"pkcs12", "-export", "-in", c.pem.string(), "-inkey", c.key.string(), "-out",
                       p12.string(), "-name", stem, "-passout", "pass:oblenta"});
  run_tool("pk12util", {"-i", p12.string(), "-d", nssdb_, "-W", "oblenta"});
  return c;
}

// Has to run before visit for the browser to find the rules at startup. The path below
// policy_root_ mirrors the one below /etc/chromium, and a new call replaces the earlier file.
// Entries of more are applied last, so one with the same name as the rule policy would override
// it.
void Chromium::write_policy(const std::vector<std::string>& rules, const Json& more) {
  Json policy = Json::object();
  policy["AutoSelectCertificateForUrls"] = rules;
  for (const auto& [name, value] : more.items()) policy[name] = value;
  base::write_file_atomic(policy_root_ / "policies" / "managed" / "oblenta.json", policy.dump(2));
}

// Opens the host in a new browser process and waits until the server's record, the process or the
// clock settles the result. A browser still running is then killed. The never_reached outcome is
// not returned but thrown, together with the browser's output.
Outcome Chromium::visit(ClientAuthServer& server, const std::string& host) {
  server.reset();
  // A new profile for each visit keeps a remembered certificate choice or session from deciding
  // the next one.
  const auto profile = dir_ / ("profile" + std::to_string(++visits_));
  const auto log = dir_ / ("chromium" + std::to_string(visits_) + ".log");
  std::vector<std::string> args = {"unshare"};
  for (const auto& a : unshare_args()) args.push_back(a);
  for (const char* a : {"sh", "-c", kBindThenRun, "sh"}) args.push_back(a);
  args.push_back(policy_root_.string());
  args.push_back(found("chromium"));
  args.push_back("--headless=new");
  // Chromium's sandbox refuses to start as root, which a user namespace makes us too.
  args.push_back("--no-sandbox");
  // The resolver rule sends every name to this machine while the URL keeps the real host, so the
  // server name and Host header still carry it.
  for (const char* a :
       {"--host-resolver-rules=MAP * 127.0.0.1", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-gpu"}) {
    args.push_back(a);
  }
  args.push_back("--user-data-dir=" + profile.string());
  args.push_back("https://" + host + ":" + std::to_string(server.port()) + "/");

  // Everything Chromium and its libraries keep per user stays in the test's folder.
  const std::pair<const char*, std::filesystem::path> own[] = {
      {"HOME=", home_},
      {"XDG_CONFIG_HOME=", home_ / ".config"},
      {"XDG_CACHE_HOME=", home_ / ".cache"},
      {"XDG_DATA_HOME=", home_ / ".local" / "share"},
  };
  std::vector<std::string> env;
  for (const auto& [name, path] : own) env.push_back(name + path.string());
  // The variables set above are left out of the copy, since a duplicate name would make it unclear
  // which value counts. The names include the equals sign, so "HOME=" does not also drop
  // "HOME_X=1".
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    bool replaced = false;
    for (const auto& [name, path] : own) replaced = replaced || var.starts_with(name);
    if (!replaced) env.emplace_back(var);
  }
  // The pointers refer to the strings in args and env, so neither vector may change before
  // posix_spawn has run.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Its own process group, so the whole browser is ended by its id.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added: output is already the log when errors are
  // pointed at it, so both end up there.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const std::string unshare = found("unshare");
  const int rc = posix_spawn(&pid, unshare.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) throw std::system_error(rc, std::system_category(), "posix_spawn unshare");

  Outcome outcome = Outcome::of(Outcome::Kind::never_reached);
  const auto start = Clock::now();
  bool exited = false;
  // A request is checked first because it is the definite answer, even if the prompt wait has run
  // out meanwhile. With a wait of 3000 ms and a handshake at 1.0 s, silence until just after 4.0 s
  // counts as a prompt.
  for (;;) {
    const auto seen = server.seen(host);
    if (seen.request) {
      outcome = *seen.request;
      break;
    }
    if (seen.alert) {
      outcome = Outcome::of(Outcome::Kind::refused);
      break;
    }
    const auto now = Clock::now();
    if (seen.handshake && now - *seen.handshake > waits_.prompt) {
      outcome = Outcome::of(Outcome::Kind::prompt);
      break;
    }
    // exited is tested one turn after waitpid sets it, so the server's record is read once more
    // after the browser has ended.
    if (exited || now - start > waits_.load) break;
    int status = 0;
    exited = ::waitpid(pid, &status, WNOHANG) == pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The negative id addresses the whole process group, helper processes included, and waitpid then
  // collects the leader. After an exit seen in the loop the id has already been collected and
  // could belong to another process, so nothing is sent.
  if (!exited) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  if (outcome.kind == Outcome::Kind::never_reached) {
    std::string text;
    // A log that cannot be read leaves the text empty, so its own error does not hide the one
    // being reported.
    try {
      text = base::read_file(log);
    } catch (const std::exception&) {
    }
    throw std::runtime_error("Chromium never reached https://" + host + "/ ; its output:\n" + text);
  }
  return outcome;
}

}  // namespace oblenta::chromium_test
