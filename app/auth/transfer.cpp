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
#include <stdexcept>
#include <vector>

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
  const TransferSinks* sinks = nullptr;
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

int on_prereq(void* user, char*, char*, int, int) {
  auto* run = static_cast<Run*>(user);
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

TransferOutcome perform(CURL* easy, double timeout_seconds, const TransferSinks& sinks) {
  const auto limit = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::max(timeout_seconds, 0.001)));
  const long limit_ms = std::max(1L, std::lround(timeout_seconds * 1000));

  const CurlApi& api = curl_api();
  Run run;
  run.sinks = &sinks;
  run.touch();
  char errbuf[CURL_ERROR_SIZE] = {};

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
    // Curl's own timers cover the connection; after it, each wait for data is ours to bound.
    int wait_ms = 1000;
    if (run.established) {
      const auto left = run.last_activity + limit - Clock::now();
      if (left <= Clock::duration::zero()) {
        out.idle_timeout = true;
        break;
      }
      const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left_ms, 1, 1000));
    }
    check(api.multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr));
  }

  run.check_sockets();
  out.connected = run.tcp_connected || run.established;
  api.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &out.status);
  if (!done && !out.idle_timeout && !run.failure) out.code = CURLE_RECV_ERROR;
  // Our own limit on a wait for data ends the transfer as a time-out, never as a success.
  if (out.idle_timeout) out.code = CURLE_OPERATION_TIMEDOUT;
  if (out.code != CURLE_OK) out.error = errbuf[0] ? errbuf : api.easy_strerror(out.code);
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
