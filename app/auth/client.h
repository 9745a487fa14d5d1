#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>

#include "base/json.h"
#include "platform/credentials.h"

namespace oblenta::auth {

// The largest answer body read. Real answers are kilobytes: a ticket list, a conversation, a
// site or access list of a few hundred entries. Parsed, a body can take about twenty times its
// size (an empty object or text per three bytes), so 2 MiB bounds an answer to some 50 MiB
// while leaving ten times the room of the biggest real one.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{2} << 20;

// A failure of the service client; its text is a Spanish message ready for the user.
class ServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What every call needs; shared read-only between worker threads.
struct ClientSettings {
  std::string base_url;                              // API_BASE_URL
  std::string ca_bundle;                             // trust store; empty = system's
  platform::CredentialStore* credentials = nullptr;  // looked up on every call
  // The whole exchange, in seconds, beside the limit on each wait: a server that sends a
  // byte now and then must not hold a call for ever. Real answers take well under a second.
  double total_timeout = 60;
};

// API_BASE_URL without trailing "/" + "/" + endpoint without leading "/".
std::string _api_url(const std::string& base_url, const std::string& endpoint);

// A ticket id made safe as one path segment (percent-encoded; a numeric id is unchanged).
std::string path_segment(const std::string& id);

// Authenticated GET / POST; the parsed JSON body, or ServiceError per the status table; other
// failures of the exchange and of the JSON reader pass through. Timeout in seconds, for the
// connection and for each wait for data; an exchange that outlasts s.total_timeout as a whole
// is "El servidor no responde." as well.
Json _get_authenticated(const ClientSettings& s, const std::string& endpoint, double timeout = 15);
Json _post_authenticated(const ClientSettings& s, const std::string& endpoint, const Json& payload,
                         double timeout = 15);

}  // namespace oblenta::auth
