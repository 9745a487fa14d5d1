/*
 * Answers the ticket, update and download requests from tickets held in memory and from fixed
 * options. install wires the routes to the server; API handlers pass a token check first, then
 * read or change tickets_ under mutex_. add_ticket, support_reply and unread_total take that lock
 * themselves, so handlers call them without holding it. A new ticket may schedule a later
 * support_reply on the scheduler's thread, which therefore has to end before the service does.
 */
#include "tools/devservice/service.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "base/file.h"
#include "tools/devservice/pki.h"

namespace oblenta::devservice {

namespace {

// Sent as the automatic reply and by the development route when its request brings no text.
constexpr const char* kDefaultReply = "Gracias por escribirnos. Estamos revisando su consulta.";

std::string now_iso8601() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  // UTC, as the Z in the format promises. gmtime_r writes into the local tm, so handlers on
  // several threads do not share a buffer.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

void reply_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  // Invalid UTF-8 in a string is replaced by the substitute character; by default dump would throw
  // on it.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& detail) {
  reply_json(res, status, Json{{"detail", detail}});
}

// Reads the first capture of the route, as matches[0] is the whole path. "12" gives 12, while "0",
// "-3", "12a" and numbers too large for int give nullopt, which the handlers answer with the 404
// of an unknown ticket.
std::optional<int> ticket_id(const httplib::Request& req) {
  if (req.matches.size() < 2) return std::nullopt;
  const std::string text = req.matches[1];
  int id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

// The request's JSON object, or nullopt after answering 400.
std::optional<Json> body_object(const httplib::Request& req, httplib::Response& res) {
  // The false turns exceptions off: malformed text comes back as a discarded value, which is
  // tested next.
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    reply_error(res, 400, "El cuerpo debe ser un objeto JSON.");
    return std::nullopt;
  }
  return body;
}

std::string trimmed_text(const Json& obj, const char* key) {
  std::string s = text_of(obj, key);
  // Strips blanks at both ends only: "  a b " becomes "a b". Text made up of blanks alone becomes
  // empty, so the handlers' empty checks catch it.
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

Service::Service(ServiceOptions options, Scheduler& scheduler)
    : options_(std::move(options)), scheduler_(scheduler) {
  // The sample ticket starts with a reply from support, so it has the status "en_progreso" and one
  // unread message.
  if (options_.sample_ticket) {
    const int id = add_ticket("No encuentro mi certificado",
                              "Despues de renovarlo no aparece en la lista.", "media");
    support_reply(id, "Pulse F5 para recargar la lista de certificados.");
  }
}

// Stores an open ticket under the next id. The caller gets the id rather than a reference, since
// tickets_ may be used only under the lock.
int Service::add_ticket(const std::string& subject, const std::string& description,
                        const std::string& priority) {
  std::lock_guard lock(mutex_);
  Ticket t;
  t.id = next_id_++;
  t.subject = subject;
  t.description = description;
  t.priority = priority;
  t.status = "abierto";
  t.created_at = now_iso8601();
  tickets_[t.id] = t;
  return t.id;
}

// Adds a message marked as coming from support, raises the unread count and moves the ticket to
// "en_progreso". Returns false for an unknown id and changes nothing.
bool Service::support_reply(int id, const std::string& body) {
  std::lock_guard lock(mutex_);
  auto it = tickets_.find(id);
  if (it == tickets_.end()) return false;
  it->second.messages.push_back(Message{true, body, now_iso8601()});
  it->second.status = "en_progreso";
  ++it->second.unread;
  return true;
}

int Service::unread_total() const {
  std::lock_guard lock(mutex_);
  int total = 0;
  for (const auto& [id, t] : tickets_) total += t.unread;
  return total;
}

Json Service::check_payload() const {
  // Hashes the compact dump of the list, the same text reply_json sends for it when the strings
  // are valid UTF-8. A client can thus hash a downloaded list and compare it with this value.
  const auto hash = [](const Json& list) { return sha256_hex(list.dump()); };
  return Json{{"sites_hash", hash(options_.sites)},
              {"accesos_hash", hash(options_.accesos)},
              {"app_version", options_.app_version},
              {"changelog", options_.changelog},
              {"download_url", options_.download_url}};
}

// The short form for the list and for a new ticket, without description or messages. It takes no
// lock; its callers hold mutex_ while t is read.
Json Service::summary(const Ticket& t) {
  return Json{{"id", t.id},
              {"subject", t.subject},
              {"priority", t.priority},
              {"status", t.status},
              {"created_at", t.created_at}};
}

Json Service::detail(const Ticket& t) {
  // Starts as an explicit array, so a ticket without messages yields [] and not null. Messages
  // keep the order in which they arrived.
  Json messages = Json::array();
  for (const auto& m : t.messages) {
    messages.push_back(
        Json{{"is_admin", m.is_admin}, {"body", m.body}, {"created_at", m.created_at}});
  }
  return Json{{"id", t.id},
              {"subject", t.subject},
              {"status", t.status},
              {"priority", t.priority},
              {"description", t.description},
              {"created_at", t.created_at},
              {"messages", messages}};
}

void Service::install(httplib::Server& server) {
  // Every API resource needs the token; a wrong one gets 401 like the real service.
  const auto guarded = [this](auto handler) {
    // The handler is captured by value because the route keeps it after install has returned.
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      const std::string expected = "Bearer " + options_.token;
      const std::string got = req.get_header_value("Authorization");
      // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from
      // both sides. Its running time does not depend on where they differ. With an empty
      // configured token each guarded request is refused.
      if (options_.token.empty() || got.size() != expected.size() ||
          CRYPTO_memcmp(got.data(), expected.data(), got.size()) != 0) {
        reply_error(res, 401, "Token no válido.");
        return;
      }
      handler(req, res);
    };
  };

  // Registered before the pattern for single tickets, which would also match "unread" and answer
  // 404, since routes are tried in the order they were added.
  server.Get("/api/v1/tickets/unread",
             guarded([this](const httplib::Request&, httplib::Response& res) {
               reply_json(res, 200, Json{{"unread", unread_total()}});
             }));

  server.Get("/api/v1/tickets", guarded([this](const httplib::Request&, httplib::Response& res) {
               std::lock_guard lock(mutex_);
               Json list = Json::array();
               // Walks from the highest id down, so the newest ticket comes first.
               for (auto it = tickets_.rbegin(); it != tickets_.rend(); ++it)
                 list.push_back(summary(it->second));
               reply_json(res, 200, list);
             }));

  server.Post("/api/v1/tickets",
              guarded([this](const httplib::Request& req, httplib::Response& res) {
                const auto body = body_object(req, res);
                // body_object has already written the 400 answer.
                if (!body) return;
                const std::string subject = trimmed_text(*body, "subject");
                const std::string description = trimmed_text(*body, "description");
                // Taken without trimming, so " alta" is refused below.
                const std::string priority = text_of(*body, "priority");
                if (subject.empty() || description.empty()) {
                  reply_error(res, 422, "Faltan el asunto o la descripción.");
                  return;
                }
                if (priority != "baja" && priority != "media" && priority != "alta") {
                  reply_error(res, 422, "Prioridad no válida.");
                  return;
                }
                const int id = add_ticket(subject, description, priority);
                // A delay of zero or less means no automatic reply. The task captures the id, not
                // the ticket, and looks it up again when it runs.
                if (options_.auto_reply_delay.count() > 0) {
                  scheduler_.after(options_.auto_reply_delay,
                                   [this, id] { support_reply(id, kDefaultReply); });
                }
                // Taken only now because add_ticket locks mutex_ itself. The ticket is read back
                // from the map for the answer.
                std::lock_guard lock(mutex_);
                reply_json(res, 201, summary(tickets_.at(id)));
              }));

  server.Get(R"(/api/v1/tickets/([^/]+))",
             guarded([this](const httplib::Request& req, httplib::Response& res) {
               const auto id = ticket_id(req);
               std::lock_guard lock(mutex_);
               // An unusable id and an unknown one both end up at end(), so they share the 404
               // below.
               auto it = id ? tickets_.find(*id) : tickets_.end();
               if (it == tickets_.end()) return reply_error(res, 404, "Ticket no encontrado.");
               // Reading the conversation marks its replies as read.
               it->second.unread = 0;
               // Built under the lock, so a reply arriving at the same time is either in this
               // answer or still counted as unread.
               reply_json(res, 200, detail(it->second));
             }));

  server.Post(R"(/api/v1/tickets/([^/]+)/messages)",
              guarded([this](const httplib::Request& req, httplib::Response& res) {
                const auto body = body_object(req, res);
                if (!body) return;
                const std::string text = trimmed_text(*body, "body");
                if (text.empty()) return reply_error(res, 422, "El mensaje está vacío.");
                const auto id = ticket_id(req);
                std::lock_guard lock(mutex_);
                auto it = id ? tickets_.find(*id) : tickets_.end();
                if (it == tickets_.end()) return reply_error(res, 404, "Ticket no encontrado.");
                // The user's own message leaves the status and the unread count as they are; only
                // support_reply changes those.
                it->second.messages.push_back(Message{false, text, now_iso8601()});
                // The reference points into the ticket's message list and stays valid while the
                // lock keeps others from adding to it.
                const Message& m = it->second.messages.back();
                reply_json(
                    res, 201,
                    Json{{"is_admin", m.is_admin}, {"body", m.body}, {"created_at", m.created_at}});
              }));

  server.Get("/api/v1/updates/check",
             guarded([this](const httplib::Request&, httplib::Response& res) {
               // This handler and the two after it only read options_, so they do not take mutex_.
               reply_json(res, 200, check_payload());
             }));
  server.Get("/api/v1/updates/sites",
             guarded([this](const httplib::Request&, httplib::Response& res) {
               reply_json(res, 200, options_.sites);
             }));
  server.Get("/api/v1/updates/accesos",
             guarded([this](const httplib::Request&, httplib::Response& res) {
               reply_json(res, 200, options_.accesos);
             }));

  // Development only: makes "Soporte" answer a ticket now.
  server.Post(R"(/dev/tickets/([^/]+)/reply)",
              guarded([this](const httplib::Request& req, httplib::Response& res) {
                // More lenient than body_object: a missing or malformed body is no error and leads
                // to the default reply.
                Json body = Json::parse(req.body, nullptr, false);
                std::string text = body.is_object() ? trimmed_text(body, "body") : "";
                if (text.empty()) text = kDefaultReply;
                const auto id = ticket_id(req);
                if (!id || !support_reply(*id, text))
                  return reply_error(res, 404, "Ticket no encontrado.");
                // Reports the total over all tickets, counted after the new reply was added.
                reply_json(res, 201, Json{{"unread", unread_total()}});
              }));

  // The installer download carries no token.
  server.Get("/downloads/OblentaSetup.exe", [this](const httplib::Request&,
                                                   httplib::Response& res) {
    // Shared ownership, because the paced content provider below runs after this handler has
    // returned and still needs the bytes.
    auto bytes = std::make_shared<std::string>(options_.installer);
    if (!options_.installer_file.empty()) {
      std::error_code ec;
      // The error_code overload does not throw for a missing path. A configured file that is
      // absent clears the bytes and gives a 404, without falling back to the built installer.
      if (std::filesystem::is_regular_file(options_.installer_file, ec)) {
        *bytes = oblenta::base::read_file(options_.installer_file);
      } else {
        bytes->clear();
      }
    }
    if (bytes->empty()) return reply_error(res, 404, "No hay instalador.");
    res.status = 200;
    const std::uint64_t rate = options_.download_bytes_per_second;
    // Without pacing the whole body is handed over at once.
    if (rate == 0) {
      res.set_content(*bytes, "application/octet-stream");
      return;
    }
    res.set_content_provider(bytes->size(), "application/octet-stream",
                             [bytes, rate](size_t offset, size_t length, httplib::DataSink& sink) {
                               // The provider is called again with a new offset until the full
                               // size is sent. A call sends at most 64 KiB, so the pauses stay
                               // short and the stream fairly even.
                               const size_t n = std::min<size_t>(length, 65536);
                               // Sleeps for as long as the chunk should take: 65536 bytes at
                               // 262144 bytes per second are 65536 * 1000000 / 262144 = 250000
                               // microseconds. Multiplying first keeps the fraction of a second
                               // that integer division would lose.
                               std::this_thread::sleep_for(std::chrono::microseconds(
                                   static_cast<std::int64_t>(n * 1000000 / rate)));
                               // Returning false when the write fails ends the transfer, so a
                               // client that has gone away does not keep it going.
                               return sink.write(bytes->data() + offset, n);
                             });
  });
}

}  // namespace oblenta::devservice
