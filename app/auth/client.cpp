/*
 * Sends authenticated JSON requests over HTTPS and turns the outcome into parsed JSON or an
 * exception. GET and POST share one path: the token is read and checked, the URL joined, a fresh
 * easy handle configured, and perform() runs it while two sinks judge the status and collect the
 * body. ServiceError carries the Spanish texts for a missing or expired session, a stalled
 * exchange and an error status; other transfer failures leave as plain runtime errors. No state is
 * kept here between calls.
 */
#include "app/auth/client.h"

#include <memory>
#include <optional>

#include "app/auth/transfer.h"

namespace oblenta::auth {

namespace {

constexpr const char* kNoSession = "No hay sesión iniciada. Reinicie la aplicación.";
constexpr const char* kNoConnection = "No se pudo conectar con el servidor.";
constexpr const char* kNoResponse = "El servidor no responde.";
constexpr const char* kExpired = "Sesión expirada. Reinicie la aplicación.";
constexpr const char* kTooLarge = "La respuesta del servidor es demasiado grande.";

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_api().slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& line) {
  // On failure this returns null and leaves the old list intact, so ownership moves only after the
  // check.
  curl_slist* grown = curl_api().slist_append(list.get(), line.c_str());
  if (!grown) throw std::bad_alloc();
  // Appending to a non-empty list returns the same head; without this release, reset would free
  // the list just grown.
  list.release();
  list.reset(grown);
}

// A token that would break the header line is no usable session either.
bool usable_token(const std::string& token) {
  if (token.empty()) return false;
  // Unsigned, so bytes from 0x80 up pass instead of turning negative and falling below 0x20. A
  // trailing newline (0x0A) is refused.
  for (unsigned char c : token) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// A null store, an absent token and an unusable one all end in the same message.
std::string current_token(const ClientSettings& s) {
  std::optional<std::string> token;
  if (s.credentials) token = s.credentials->read_token();
  if (!token || !usable_token(*token)) throw ServiceError(kNoSession);
  return *token;
}

Json request(const ClientSettings& s, const std::string& endpoint, const Json* payload,
             double timeout) {
  // Comes before make_easy(), so a missing session is reported without touching libcurl.
  const std::string token = current_token(s);
  const std::string url = _api_url(s.base_url, endpoint);
  const bool post = payload != nullptr;

  EasyHandle handle = make_easy();
  CURL* easy = handle.get();
  set_option(easy, CURLOPT_URL, url.c_str());
  // The token only ever travels over TLS.
  set_option(easy, CURLOPT_PROTOCOLS_STR, "https");
  // A 302 therefore reaches the status check and ends as a ServiceError with code 302.
  set_option(easy, CURLOPT_FOLLOWLOCATION, 0L);

  Slist headers;
  append(headers, "Authorization: Bearer " + token);
  std::string body_out;
  if (post) {
    // Invalid UTF-8 in the payload becomes U+FFFD instead of making dump throw.
    body_out = payload->dump(-1, ' ', false, Json::error_handler_t::replace);
    append(headers, "Content-Type: application/json");
    // An empty value removes curl's own Expect header, so a large body does not wait for a 100
    // Continue.
    append(headers, "Expect:");
    set_option(easy, CURLOPT_POST, 1L);
    set_option(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_out.size()));
    // Curl keeps this pointer without copying, so body_out is declared outside the branch to
    // outlive perform().
    set_option(easy, CURLOPT_POSTFIELDS, body_out.c_str());
  } else {
    set_option(easy, CURLOPT_HTTPGET, 1L);
  }
  set_option(easy, CURLOPT_HTTPHEADER, headers.get());

  // 201 counts for POST only; a 204 fails for both methods.
  const auto success = [post](long status) { return status == 200 || (post && status == 201); };
  std::string body_in;
  bool refused_body = false;
  TransferSinks sinks;
  // A failure is judged once its headers are in: its body is never read, so one announced
  // but never sent cannot hold the call up.
  sinks.header = [&](std::string_view line) {
    if (line != "\r\n" && line != "\n") return true;
    long status = 0;
    curl_api().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // Interim 1xx responses end in a blank line too, and must pass so the final one can follow.
    if (status >= 200 && !success(status)) {
      refused_body = true;
      return false;
    }
    return true;
  };
  sinks.body = [&](std::string_view data) {
    long status = 0;
    curl_api().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // The body of a failed response is never read.
    if (!success(status)) {
      refused_body = true;
      return false;
    }
    // body_in never exceeds the limit, so the subtraction cannot wrap: with 2,097,000 of 2,097,152
    // bytes held, 152 more fit and 153 throw. perform() rethrows the exception.
    if (data.size() > kMaxAnswerBytes - body_in.size()) throw std::runtime_error(kTooLarge);
    body_in.append(data);
    return true;
  };

  const TransferOutcome out =
      perform(easy, TransferSetup{s.ca_bundle, timeout, s.total_timeout}, sinks);
  // A sink that returns false also leaves an error code here; refused_body lets the HTTP status
  // decide the message instead.
  if (out.code != CURLE_OK && !refused_body) {
    switch (classify_stall(out)) {
      case Stall::no_connection:
        throw ServiceError(kNoConnection);
      case Stall::no_response:
      case Stall::too_long:
        throw ServiceError(kNoResponse);
      case Stall::none:
        throw transfer_failure(out.error);
    }
  }
  if (out.status == 401) throw ServiceError(kExpired);
  if (!success(out.status)) {
    throw ServiceError("Error del servidor (código " + std::to_string(out.status) + ").");
  }
  return base::parse_json(body_in);
}

}  // namespace

// "host/api//" and "/tickets/7" give "host/api/tickets/7". Nothing is encoded here, so ids go
// through path_segment first.
std::string _api_url(const std::string& base_url, const std::string& endpoint) {
  const auto base_end = base_url.find_last_not_of('/');
  const std::string base = base_end == std::string::npos ? "" : base_url.substr(0, base_end + 1);
  const auto ep_start = endpoint.find_first_not_of('/');
  // An empty or all-slash endpoint gives npos, on which substr would throw; the URL then ends in
  // "/".
  const std::string ep = ep_start == std::string::npos ? "" : endpoint.substr(ep_start);
  return base + "/" + ep;
}

std::string path_segment(const std::string& id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte: "a/b" becomes "a%2Fb", and "é" in UTF-8 (C3 A9) becomes "%C3%A9". Unsigned
  // keeps c >> 4 within 0 to 15.
  for (unsigned char c : id) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      // '.' too, so "." and ".." stay a segment instead of moving up the path.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

Json _get_authenticated(const ClientSettings& s, const std::string& endpoint, double timeout) {
  return request(s, endpoint, nullptr, timeout);
}

Json _post_authenticated(const ClientSettings& s, const std::string& endpoint, const Json& payload,
                         double timeout) {
  // The address is never null, so even a JSON null payload is sent as a POST.
  return request(s, endpoint, &payload, timeout);
}

}  // namespace oblenta::auth
