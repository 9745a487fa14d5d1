/*
 * Gives client tests real peers on the loopback interface, plus the certificates and installers
 * they need. HttpsServer runs httplib on its own thread and logs requests under a mutex.
 * RawTcpServer drives sockets directly, with one accepting thread and one worker per connection,
 * so it can stay silent or send in fragments. TestPki's CA issues the certificates for both the
 * servers and the installer signatures. Servers start threads only once their sockets are bound,
 * and their destructors join them.
 */
#include "tests/support/test_https.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <system_error>

#include "base/file.h"
#include "platform/posix/environment_posix.h"
#include "platform/posix/process_posix.h"
#include "tools/devservice/signed_installer.h"

namespace oblenta::test_support {

namespace {

[[noreturn]] void fail_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Returns a listening descriptor that the caller must close, and stores its port in `port`.
// Binding to port 0 makes the kernel pick a free one, which getsockname then reads back.
int listen_on_loopback(int& port, int backlog = 16) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail_errno("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0) {
    ::close(fd);
    fail_errno("bind");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

TestPki::TestPki(const std::filesystem::path& d, const std::string& ca_name)
    : dir(d), ca(devservice::make_ca(ca_name)) {
  ca_file = devservice::write_key_pair(ca, dir, "ca");
  server_cert = devservice::write_key_pair(
      devservice::make_server_cert(ca, {"127.0.0.1"}, {"localhost"}), dir, "server");
  // The key is expected beside the certificate under the same stem: server.pem gives server.key.
  server_key = server_cert;
  server_key.replace_extension(".key");
}

std::filesystem::path TestPki::make_signer(const std::string& common_name,
                                           const std::string& stem) const {
  return make_signer(devservice::NameEntries{{"CN", common_name}}, stem);
}

std::filesystem::path TestPki::make_signer(const devservice::NameEntries& subject,
                                           const std::string& stem) const {
  return devservice::write_key_pair(devservice::make_code_signing_cert(ca, subject), dir, stem);
}

HttpsServer::HttpsServer(const TestPki& pki) : HttpsServer(pki.server_cert, pki.server_key) {}

HttpsServer::HttpsServer(const std::filesystem::path& cert, const std::filesystem::path& key)
    : server_(cert.c_str(), key.c_str()) {
  // The httplib constructor does not throw on an unusable certificate or key, so it is checked
  // here, before a test could mistake it for a client failure.
  if (!server_.is_valid()) throw std::runtime_error("test HTTPS server: bad certificate or key");
}

HttpsServer::~HttpsServer() {
  stop();
}

// The wrapper captures `this`, so it must not run after the server is gone. The lock covers only
// the logging: a handler that blocks, for instance on a Gate, must not hold up requests() or other
// connections.
httplib::Server::Handler HttpsServer::recorded(httplib::Server::Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(SeenRequest{req.method, req.path, req.headers, req.body});
    }
    handler(req, res);
  };
}

void HttpsServer::Get(const std::string& pattern, httplib::Server::Handler handler) {
  server_.Get(pattern, recorded(std::move(handler)));
}

void HttpsServer::Post(const std::string& pattern, httplib::Server::Handler handler) {
  server_.Post(pattern, recorded(std::move(handler)));
}

// Binding happens on the calling thread, so port() and url() are valid as soon as this returns;
// only the accept loop moves to the new thread.
void HttpsServer::start(const std::string& address) {
  port_ = server_.bind_to_any_port(address);
  if (port_ <= 0) throw std::runtime_error("test HTTPS server: cannot bind " + address);
  thread_ = std::thread([this] {
    server_.listen_after_bind();
    // Lets the wait in start() finish even if the loop returned before is_running() was ever seen
    // as true.
    ended_ = true;
  });
  // A stop() before the loop runs would be lost and leave the thread listening for ever.
  while (!server_.is_running() && !ended_) std::this_thread::yield();
}

void HttpsServer::stop() {
  // Covers both a server never started and a second call, such as the destructor's after an
  // explicit stop().
  if (!thread_.joinable()) return;
  server_.stop();
  thread_.join();
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  // The predicate handles spurious wake-ups and a release() that came first. Nothing closes the
  // gate again, so later waits pass straight through.
  cv_.wait(lock, [this] { return open_; });
}

void Gate::release() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  cv_.notify_all();
}

RawTcpServer::RawTcpServer(std::vector<Piece> script, bool close_after_script, const TestPki* tls)
    : script_(std::move(script)), close_after_(close_after_script) {
  if (tls != nullptr) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, tls->server_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls->server_key.c_str(), SSL_FILETYPE_PEM) != 1) {
      SSL_CTX_free(ctx);
      throw std::runtime_error("TLS set-up of the raw server failed");
    }
    // A client that leaves mid-write must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // The deleter restores the type that shared_ptr<void> hides, so the context is freed with the
    // last owner.
    tls_ = std::shared_ptr<void>(ctx, [](void* c) { SSL_CTX_free(static_cast<SSL_CTX*>(c)); });
  }
  listen_fd_ = listen_on_loopback(port_);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    // The destructor does not run when a constructor throws, hence the explicit close of the
    // listening socket above.
    fail_errno("pipe");
  }
  // Started last, because the loop uses the listening socket and the pipe at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: wake everyone, join the acceptor so that workers_ can no longer grow, join
// the workers, and only then close the descriptors they were using.
RawTcpServer::~RawTcpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  const char byte = 0;
  // The condition variable cannot interrupt poll(), so a byte in the pipe wakes the acceptor.
  [[maybe_unused]] const auto n = ::write(wake_pipe_[1], &byte, 1);
  acceptor_.join();
  for (auto& t : workers_) t.join();
  for (int fd : client_fds_) ::close(fd);
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

void RawTcpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before accepting, so a connection arriving during shutdown gets no new worker.
    if (fds[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the worker starts, so a test that has received scripted bytes finds its
    // connection in accepted().
    ++accepted_;
    std::lock_guard lock(mutex_);
    client_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// Returns true as soon as the server is stopping and false once the pause has passed. A pause of
// zero merely checks the flag.
bool RawTcpServer::wait_stop(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, pause, [this] { return stopping_; });
}

void RawTcpServer::serve(int fd) {
  // Blocked reads end on their own, so the destructor never waits on a vanished client.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // SSL_set_fd does not hand over the socket, so freeing the session on return leaves the
  // connection open until the destructor closes it.
  std::unique_ptr<SSL, void (*)(SSL*)> ssl(nullptr, SSL_free);
  if (tls_) {
    ssl.reset(SSL_new(static_cast<SSL_CTX*>(tls_.get())));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) return;
    std::string request;
    char buf[4096];
    // Searches all the text gathered so far, because the blank line may be split between two
    // reads.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl.get(), buf, sizeof buf);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
  }
  for (const auto& piece : script_) {
    if (wait_stop(piece.pause)) return;
    size_t done = 0;
    // A write may take only part of a piece: if 4 of 10 bytes go out, the next round sends the
    // remaining 6.
    while (done < piece.bytes.size()) {
      const char* data = piece.bytes.data() + done;
      const size_t left = piece.bytes.size() - done;
      const ssize_t n = ssl ? SSL_write(ssl.get(), data, static_cast<int>(left))
                            : ::send(fd, data, left, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // Closing is left to the destructor unless asked: a half-close tells the client the end.
  if (close_after_) {
    // The TLS closing alert has to go out while the socket can still send.
    if (ssl) SSL_shutdown(ssl.get());
    ::shutdown(fd, SHUT_RDWR);
  }
}

// Connecting to the returned port is refused as long as nobody else binds it; nothing reserves it
// after the close.
int closed_port() {
  int port = 0;
  const int fd = listen_on_loopback(port);
  ::close(fd);
  return port;
}

FullBacklogPort::FullBacklogPort() {
  listen_fd_ = listen_on_loopback(port_, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  // A queue of length 0 holds one finished handshake; the rest only fill the SYN slots.
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because a connect that finds the queue full gets no answer and would hang the
    // constructor.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) fail_errno("socket");
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers_.push_back(fd);
  }
  // Wait until the first handshake is done, so the queue is surely full.
  pollfd first{fillers_.front(), POLLOUT, 0};
  ::poll(&first, 1, 2000);
}

FullBacklogPort::~FullBacklogPort() {
  for (int fd : fillers_) ::close(fd);
  ::close(listen_fd_);
}

namespace {

// Members are initialised in declaration order, and `found` reads *env, so env must stay above it.
struct Tools {
  std::unique_ptr<platform::Environment> env = platform::posix::make_posix_environment();
  std::unique_ptr<platform::ProcessRunner> runner = platform::posix::make_posix_process_runner();
  devservice::InstallerTools found = devservice::find_installer_tools(*env);
};

}  // namespace

std::filesystem::path make_unsigned_installer(const std::filesystem::path& dir,
                                              const std::string& name) {
  Tools tools;
  return devservice::build_tiny_program(*tools.runner, tools.found, dir, name);
}

std::string setup_bytes(const std::filesystem::path& dir, size_t size) {
  // Numbers the files so that repeated calls in one process do not share a name. The counter has
  // no lock, so call this from one thread at a time.
  static int made = 0;
  std::string bytes =
      base::read_file(make_unsigned_installer(dir, "setup-" + std::to_string(++made) + ".exe"));
  // Only ever grows the program: a size below its real length returns it whole, and the filler
  // goes after its last byte.
  if (bytes.size() < size) bytes.resize(size, 'x');
  return bytes;
}

std::filesystem::path make_signed_installer(const TestPki& pki, const std::filesystem::path& dir,
                                            const std::string& publisher, const std::string& name,
                                            const std::string& version) {
  return make_signed_installer(pki, dir, devservice::NameEntries{{"CN", publisher}}, name, version);
}

// Derives its intermediate names from `name`: for a.exe, the unsigned program is a.exe.plain in
// dir, and the signer's stem is a.exe.signer in pki's directory. Calls that share directories
// therefore need distinct names.
std::filesystem::path make_signed_installer(const TestPki& pki, const std::filesystem::path& dir,
                                            const devservice::NameEntries& subject,
                                            const std::string& name, const std::string& version) {
  Tools tools;
  const auto plain =
      devservice::build_tiny_program(*tools.runner, tools.found, dir, name + ".plain", version);
  const auto signer = pki.make_signer(subject, name + ".signer");
  const auto out = dir / name;
  devservice::sign_program(*tools.runner, tools.found, plain, out, signer);
  return out;
}

}  // namespace oblenta::test_support
