#pragma once
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/auth/curl_api.h"

namespace oblenta::auth {

// curl words its failures in English: the user reads them after a Spanish lead.
// A transfer that failed once under way:
std::runtime_error transfer_failure(const std::string& curl_text);
// A transfer that could not even be set up:
std::runtime_error setup_failure(const std::string& curl_text);

// A libcurl easy handle of its own, made after the process-wide curl_global_init.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_api().easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
EasyHandle make_easy();

// Sets one option of an easy handle; curl's refusal is a setup failure. Curl reads the value
// by the option's type, so an int, which curl would read as a long, is refused here.
template <typename T>
void set_option(CURL* easy, CURLoption option, T value) {
  static_assert(!std::is_same_v<T, int>, "curl reads numeric options as long or curl_off_t");
  const CURLcode code = curl_api().easy_setopt(easy, option, value);
  if (code != CURLE_OK) throw setup_failure(curl_api().easy_strerror(code));
}

// Where the received bytes go. A sink that returns false stops the transfer; its exceptions
// stop it too and are rethrown by perform once curl is done with the handle.
struct TransferSinks {
  std::function<bool(std::string_view data)> body;
  std::function<bool(std::string_view line)> header;  // one header line, CR LF included
};

// How one exchange is secured and bounded.
struct TransferSetup {
  std::string ca_bundle;     // trust store; empty = the system's
  double wait_seconds = 15;  // the connection, then each wait for data (not the whole)
  // The whole exchange from its start; 0 = no limit. perform reads it on every turn, so a sink
  // may change it while the transfer runs (a download learns its size from the headers).
  double total_seconds = 0;
};

struct TransferOutcome {
  CURLcode code = CURLE_OK;
  bool connected = false;       // the TCP connection was made
  bool idle_timeout = false;    // no byte arrived for the time-out once the request was sent;
                                // code is then CURLE_OPERATION_TIMEDOUT
  bool total_timeout = false;   // the exchange as a whole outlasted total_seconds (same code)
  bool server_refused = false;  // the server's certificate failed the program's own check;
                                // nothing was sent, error says why
  long status = 0;              // status of the last response, 0 when none arrived
  std::string error;            // curl's text of a failure
};

// Runs a prepared easy handle over verified TLS (peer and name; the CA file when given, and
// the program's own check of the server's certificate after each handshake where the platform
// asks for it, before any request goes out), with the connect time-out, then the same limit
// on each wait for data, and the limit on the whole exchange. Sets the handle's TLS options,
// write, header, progress, pre-request and socket callbacks, NOSIGNAL and the time-outs itself.
TransferOutcome perform(CURL* easy, const TransferSetup& setup, const TransferSinks& sinks);

// How a failed transfer ended: a connection that could not be made (or a refused server), a
// silent server, or an exchange that outlasted its whole limit.
enum class Stall { none, no_connection, no_response, too_long };
Stall classify_stall(const TransferOutcome& outcome);

}  // namespace oblenta::auth
