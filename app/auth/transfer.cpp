#include "app/auth/transfer.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/server_trust.h"

namespace oblenta::auth {

namespace {

using Clock = std::chrono::steady_clock;

// The sockets curl connects with. On Windows <curl/curl.h> has brought in Winsock already.
#ifdef _WIN32
using PeerLength = int;
curl_socket_t new_socket(int family, int type, int protocol) {
  return ::socket(family, type, protocol);
}
int close_socket(curl_socket_t fd) {
  return ::closesocket(fd);
}
int poll_now(WSAPOLLFD* fds, size_t n) {
  return ::WSAPoll(fds, static_cast<ULONG>(n), 0);
}
#else
using PeerLength = socklen_t;
curl_socket_t new_socket(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}
int close_socket(curl_socket_t fd) {
  return ::close(fd);
}
int poll_now(pollfd* fds, size_t n) {
  return ::poll(fds, static_cast<nfds_t>(n), 0);
}
#endif

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_api().multi_cleanup(m); }
};

// State shared with the C callbacks of one transfer.
struct Run {
  CURL* easy = nullptr;
  const TransferSinks* sinks = nullptr;
  bool check_server = false;  // the program checks each server certificate itself
  std::optional<std::string> server_refusal;
  bool established = false;    // TLS done, request about to go out
  bool tcp_connected = false;  // some socket of this transfer reached its peer
  std::vector<curl_socket_t> sockets;
  Clock::time_point last_activity;
  curl_off_t last_dl = 0;
  curl_off_t last_ul = 0;
  std::exception_ptr failure;

  void touch() { last_activity = Clock::now(); }

  // Curl records no connect time when the TLS handshake stalls, so look at the sockets.
  void note_connected(curl_socket_t fd) {
    sockaddr_storage peer{};
    PeerLength len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) tcp_connected = true;
  }
  void check_sockets() {
    for (curl_socket_t fd : sockets) note_connected(fd);
  }

  // Bytes that wait on a socket have arrived since curl last read it. Curl hands over headers
  // only as whole lines and counts only body bytes as progress, so a status line or header
  // that trickles in is seen here.
  bool bytes_waiting() const {
#ifdef _WIN32
    std::vector<WSAPOLLFD> fds;
#else
    std::vector<pollfd> fds;
#endif
    for (curl_socket_t fd : sockets) {
      auto& entry = fds.emplace_back();
      entry.fd = fd;
      entry.events = POLLIN;
    }
    return !fds.empty() && poll_now(fds.data(), fds.size()) > 0;
  }
};

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* run = static_cast<Run*>(user);
  const curl_socket_t fd = new_socket(address->family, address->socktype, address->protocol);
  if (fd == CURL_SOCKET_BAD) return CURL_SOCKET_BAD;
  // A new connection (a redirect elsewhere) is under curl's connect time-out again.
  run->established = false;
  run->sockets.push_back(fd);
  return fd;
}

int on_close_socket(void* user, curl_socket_t fd) {
  auto* run = static_cast<Run*>(user);
  run->note_connected(fd);
  run->sockets.erase(std::remove(run->sockets.begin(), run->sockets.end(), fd), run->sockets.end());
  return close_socket(fd);
}

// Hands received bytes to a sink; any byte counts as activity for the idle time-out.
size_t deliver(Run* run, const std::function<bool(std::string_view)>& sink, char* data, size_t n) {
  run->touch();
  try {
    if (sink && !sink(std::string_view(data, n))) return 0;
  } catch (...) {
    run->failure = std::current_exception();
    return 0;
  }
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* run = static_cast<Run*>(user);
  return deliver(run, run->sinks->body, data, size * count);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* run = static_cast<Run*>(user);
  return deliver(run, run->sinks->header, data, size * count);
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* run = static_cast<Run*>(user);
  if (dlnow != run->last_dl || ulnow != run->last_ul) {
    run->last_dl = dlnow;
    run->last_ul = ulnow;
    run->touch();
  }
  return 0;
}

// The host of the address the next request goes to (after a redirect, the new one), as curl
// itself reads it from that address.
std::string request_host(CURL* easy) {
  const CurlApi& api = curl_api();
  char* effective = nullptr;
  api.easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective == nullptr) return {};
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(api.url(), api.url_cleanup);
  if (!url || api.url_set(url.get(), CURLUPART_URL, effective, 0) != CURLUE_OK) return {};
  char* host = nullptr;
  if (api.url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return {};
  std::string out = host;
  api.free(host);
  return out;
}

// The program's own judgement of the server this connection reached; nullopt when it passes.
std::optional<std::string> server_refusal(CURL* easy) {
  curl_tlssessioninfo* session = nullptr;
  if (curl_api().easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK ||
      session == nullptr) {
    return "the TLS session cannot be read";
  }
  if (session->backend != CURLSSLBACKEND_SCHANNEL) return "the TLS session is not Schannel's";
  const std::string host = request_host(easy);
  if (host.empty()) return "the server's name cannot be read";
  return platform::tls_server_refusal(session->internals, host);
}

int on_prereq(void* user, char*, char*, int, int) {
  auto* run = static_cast<Run*>(user);
  // Runs after the handshake and before the request, its headers and its body are sent.
  if (run->check_server) {
    try {
      run->server_refusal = server_refusal(run->easy);
    } catch (...) {
      run->failure = std::current_exception();
      return CURL_PREREQFUNC_ABORT;
    }
    if (run->server_refusal) return CURL_PREREQFUNC_ABORT;
  }
  run->established = true;
  run->touch();
  return CURL_PREREQFUNC_OK;
}

void check(CURLMcode code) {
  if (code != CURLM_OK) throw setup_failure(curl_api().multi_strerror(code));
}

}  // namespace

std::runtime_error transfer_failure(const std::string& curl_text) {
  return std::runtime_error("Falló la conexión con el servidor: " + curl_text);
}

std::runtime_error setup_failure(const std::string& curl_text) {
  return std::runtime_error("No se pudo preparar la conexión con el servidor: " + curl_text);
}

EasyHandle make_easy() {
  EasyHandle easy(curl_api().easy_init());
  if (!easy) throw setup_failure("curl_easy_init");
  return easy;
}

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::max(s, 0.001)));
}

TransferOutcome perform(CURL* easy, const TransferSetup& setup, const TransferSinks& sinks) {
  const auto limit = seconds(setup.wait_seconds);
  const long limit_ms = std::max(1L, std::lround(setup.wait_seconds * 1000));

  const CurlApi& api = curl_api();
  Run run;
  run.easy = easy;
  run.sinks = &sinks;
  run.check_server = setup.ca_bundle.empty() && platform::checks_tls_server_itself();
  run.touch();
  const Clock::time_point started = run.last_activity;
  char errbuf[CURL_ERROR_SIZE] = {};

  set_option(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!setup.ca_bundle.empty()) set_option(easy, CURLOPT_CAINFO, setup.ca_bundle.c_str());
  set_option(easy, CURLOPT_NOSIGNAL, 1L);
  set_option(easy, CURLOPT_ERRORBUFFER, errbuf);
  set_option(easy, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
  set_option(easy, CURLOPT_TIMEOUT, 0L);
  set_option(easy, CURLOPT_WRITEFUNCTION, on_write);
  set_option(easy, CURLOPT_WRITEDATA, &run);
  set_option(easy, CURLOPT_HEADERFUNCTION, on_header);
  set_option(easy, CURLOPT_HEADERDATA, &run);
  set_option(easy, CURLOPT_NOPROGRESS, 0L);
  set_option(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  set_option(easy, CURLOPT_XFERINFODATA, &run);
  set_option(easy, CURLOPT_PREREQFUNCTION, on_prereq);
  set_option(easy, CURLOPT_PREREQDATA, &run);
  set_option(easy, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  set_option(easy, CURLOPT_OPENSOCKETDATA, &run);
  set_option(easy, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
  set_option(easy, CURLOPT_CLOSESOCKETDATA, &run);

  std::unique_ptr<CURLM, MultiDeleter> multi(api.multi_init());
  if (!multi) throw setup_failure("curl_multi_init");
  check(api.multi_add_handle(multi.get(), easy));

  TransferOutcome out;
  bool done = false;
  for (;;) {
    if (run.bytes_waiting()) run.touch();
    int running = 0;
    check(api.multi_perform(multi.get(), &running));
    int queued = 0;
    while (CURLMsg* msg = api.multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        out.code = msg->data.result;
        done = true;
      }
    }
    run.check_sockets();
    if (done || running == 0 || run.failure) break;
    // Curl's own timers cover the connection; after it, each wait for data is ours to bound,
    // and the whole exchange is bounded from its start.
    const auto now = Clock::now();
    auto left = Clock::duration::max();
    if (setup.total_seconds > 0) {
      left = started + seconds(setup.total_seconds) - now;
      if (left <= Clock::duration::zero()) {
        out.total_timeout = true;
        break;
      }
    }
    if (run.established) {
      const auto idle_left = run.last_activity + limit - now;
      if (idle_left <= Clock::duration::zero()) {
        out.idle_timeout = true;
        break;
      }
      left = std::min(left, idle_left);
    }
    int wait_ms = 1000;
    if (left != Clock::duration::max()) {
      const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left_ms, 1, 1000));
    }
    check(api.multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr));
  }

  run.check_sockets();
  out.connected = run.tcp_connected || run.established;
  api.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &out.status);
  const bool own_timeout = out.idle_timeout || out.total_timeout;
  if (!done && !own_timeout && !run.failure) out.code = CURLE_RECV_ERROR;
  // Our own limits end the transfer as a time-out, never as a success.
  if (own_timeout) out.code = CURLE_OPERATION_TIMEDOUT;
  if (out.code != CURLE_OK) out.error = errbuf[0] ? errbuf : api.easy_strerror(out.code);
  if (run.server_refusal) {
    out.server_refused = true;
    out.error = "the server's certificate is refused: " + *run.server_refusal;
  }
  api.multi_remove_handle(multi.get(), easy);
  // The cached connection closes with the multi handle, through our callbacks; then nothing in
  // the easy handle may point at this frame any more.
  multi.reset();
  api.easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  api.easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, nullptr);
  api.easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, nullptr);
  api.easy_setopt(easy, CURLOPT_PREREQFUNCTION, nullptr);
  api.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, nullptr);
  api.easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
  if (run.failure) std::rethrow_exception(run.failure);
  return out;
}

Stall classify_stall(const TransferOutcome& outcome) {
  if (outcome.server_refused) return Stall::no_connection;
  if (outcome.total_timeout) return Stall::too_long;
  if (outcome.idle_timeout) return Stall::no_response;
  switch (outcome.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Stall::no_connection;
    case CURLE_OPERATION_TIMEDOUT:
      // Only the connect time-out is curl's; a silent peer after the TCP handshake is a
      // server that does not answer.
      return outcome.connected ? Stall::no_response : Stall::no_connection;
    default:
      return Stall::none;
  }
}

}  // namespace oblenta::auth
