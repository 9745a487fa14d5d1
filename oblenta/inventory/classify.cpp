#include "oblenta/inventory/classify.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>

#include "oblenta/inventory/iso8601.h"
#include "oblenta/inventory/representation.h"
#include "oblenta/inventory/trim_ends.h"

namespace oblenta::inventory {

namespace {

using std::chrono::microseconds;

// Equality with a literal, by length first and then a comparison of known length, which the
// compiler turns into a few word compares.
template <size_t N>
bool is(std::string_view s, const char (&literal)[N]) {
  // N counts the literal's closing zero: "CN" has N = 3 and compares two bytes. The size test
  // comes first so that memcmp never reads past the end of s.
  return s.size() == N - 1 && std::memcmp(s.data(), literal, N - 1) == 0;
}

// The subject attributes that classification reads, as views into the name; a repeated type
// keeps its last value.
struct Subject {
  std::string_view cn;
  std::string_view o;
  std::string_view serial;
  std::string_view given;
  std::string_view surname;
};

// An attribute that dn lacks stays an empty view, which the holder functions treat the same as an
// empty value.
Subject read_subject(std::string_view dn) {
  Subject s;
  for_each_attribute(dn, [&](std::string_view type, std::string_view value) {
    if (is(type, "CN")) {
      s.cn = value;
    } else if (is(type, "O")) {
      s.o = value;
    } else if (is(type, "SERIALNUMBER")) {
      s.serial = value;
    } else if (is(type, "G")) {
      s.given = value;
    } else if (is(type, "SN")) {
      s.surname = value;
    }
  });
  return s;
}

std::string_view common_name(std::string_view dn) {
  std::string_view cn;
  for_each_attribute(dn, [&](std::string_view type, std::string_view value) {
    if (is(type, "CN")) cn = value;
  });
  return cn;
}

// The store members that classification reads, found in one pass; "" when absent or not text.
struct Inputs {
  std::string_view subject;
  std::string_view issuer;
  std::string_view not_after;
  std::string_view not_before;
};

Inputs read_inputs(const Json& cert) {
  Inputs in;
  const auto* members = cert.get_ptr<const Json::object_t*>();
  if (members == nullptr) return in;
  for (const auto& [key, value] : *members) {
    if (!value.is_string()) continue;
    const std::string_view text = value.get_ref<const std::string&>();
    if (is(key, "Subject")) {
      in.subject = text;
    } else if (is(key, "Issuer")) {
      in.issuer = text;
    } else if (is(key, "NotAfter")) {
      in.not_after = text;
    } else if (is(key, "NotBefore")) {
      in.not_before = text;
    }
  }
  return in;
}

// display_name owns its text because it may be joined from two attributes; the other members are
// views into the subject or literals.
struct Holder {
  std::string_view tipo;
  std::string_view dni;
  std::string display_name;
  std::string_view organization;
};

Holder representation_holder(const Subject& subject) {
  // These are the values for a common name that has the mark but not the full shape: the whole
  // name is shown and dni stays empty.
  Holder h{"Representacion", {}, std::string(subject.cn), subject.o};
  if (const auto shape = match_representation_shape(subject.cn)) {
    h.dni = shape->number;
    h.display_name = trim_ends(shape->name);
  }
  return h;
}

Holder personal_holder(const Subject& subject) {
  const std::string_view cn = subject.cn;
  Holder h{"Personal", {}, {}, {}};
  static constexpr std::string_view kSeparator = " - ";
  // The last separator counts, so "ANA - EVA - 123" splits into the name "ANA - EVA" and the
  // number "123".
  const size_t last = cn.rfind(kSeparator);
  // The serial number wins over the common name. The prefix is six characters long, so "IDCES-123"
  // gives "123".
  if (subject.serial.starts_with("IDCES-")) {
    h.dni = subject.serial.substr(6);
  } else if (last != std::string_view::npos) {
    h.dni = trim_ends(cn.substr(last + kSeparator.size()));
  }
  // Both parts are needed; with just one of them the name comes from the common name, cut before
  // the last separator if there is one. This choice does not depend on where dni came from.
  if (!subject.given.empty() && !subject.surname.empty()) {
    h.display_name.reserve(subject.given.size() + 1 + subject.surname.size());
    h.display_name.append(subject.given).append(" ").append(subject.surname);
  } else if (last != std::string_view::npos) {
    h.display_name = trim_ends(cn.substr(0, last));
  } else {
    h.display_name = cn;
  }
  return h;
}

// The time from now until a written instant; nothing when the text is no date.
std::optional<microseconds> until(std::string_view text, const Now& now) {
  const auto at = read_iso8601(text);
  if (!at) return std::nullopt;
  if (at->utc_offset) return at->wall_clock() - *at->utc_offset - now.utc.time_since_epoch();
  return at->wall_clock() - now.local.time_since_epoch();
}

std::string_view status_code(std::string_view not_before, std::string_view not_after,
                             const Now& now) {
  const auto left = until(not_after, now);
  if (left && *left < microseconds::zero()) return "expirado";
  // Before its start no browser presents it, however long it has left.
  if (const auto wait = until(not_before, now); wait && *wait > microseconds::zero()) {
    return "aun_no_valido";
  }
  if (!left) return "valido";
  // Whole days left, rounded down: 30 days and 23 hours still count as 30.
  if (std::chrono::floor<std::chrono::days>(*left).count() <= 30) return "por_expirar";
  return "valido";
}

bool is_added_name(std::string_view key) {
  // All added names start with a lower-case letter, the store's own with a capital.
  if (key.empty() || key[0] < 'a' || key[0] > 'z') return false;
  return is(key, "display_name") || is(key, "dni") || is(key, "tipo") || is(key, "organization") ||
         is(key, "issuer_short") || is(key, "status") || is(key, "subject_cn") ||
         is(key, "issuer_cn");
}

// Tells enrich_certificate whether plain appending could create a duplicate name.
bool has_added_member(const Json::object_t& members) {
  for (const auto& member : members) {
    if (is_added_name(member.first)) return true;
  }
  return false;
}

// The added members, as views into the inputs, the holder's name and the two common names.
// Filled in place: the views point into the object's own strings.
struct Added {
  Added() = default;
  Added(const Added&) = delete;
  Added& operator=(const Added&) = delete;

  std::string subject_cn;  // the attribute values, without the DN text's quotes
  std::string issuer_cn;
  Subject subject;
  Holder holder;
  std::string_view issuer_short;
  std::string_view status;
};

void classify_inputs(const Inputs& in, const Now& now, Added& a) {
  a.subject = read_subject(in.subject);
  // The browsers compare a rule's names with the values themselves, so every use of the common
  // names starts from those.
  a.subject_cn = dn_attribute_value(a.subject.cn);
  a.subject.cn = a.subject_cn;
  a.issuer_cn = dn_attribute_value(common_name(in.issuer));
  a.holder = has_representation_mark(a.subject.cn) ? representation_holder(a.subject)
                                                   : personal_holder(a.subject);
  a.issuer_short = a.issuer_cn.empty() ? in.issuer : std::string_view(a.issuer_cn);
  a.status = status_code(in.not_before, in.not_after, now);
}

}  // namespace

Now read_clock() {
  using namespace std::chrono;
  // Both members of the result come from this one reading, so they describe the same instant.
  const auto utc = time_point_cast<microseconds>(system_clock::now());
  const std::time_t t = system_clock::to_time_t(time_point_cast<seconds>(utc));
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  // std::tm counts years from 1900 and months from 0, hence the two additions.
  const DateTime wall{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min,         tm.tm_sec,     0,          std::nullopt};
  // std::tm holds whole seconds only, so the fraction is taken from the UTC reading and added back
  // to the local time.
  const auto sub_second = utc - floor<seconds>(utc);
  return Now{utc, local_time<microseconds>(wall.wall_clock() + sub_second)};
}

std::string validity_status(std::string_view not_after, const Now& now) {
  return std::string(status_code({}, not_after, now));
}

std::string validity_status(std::string_view not_before, std::string_view not_after,
                            const Now& now) {
  return std::string(status_code(not_before, not_after, now));
}

Json& enrich_certificate(Json& cert, const Now& now) {
  Added a;
  classify_inputs(read_inputs(cert), now, a);
  // The views in a point into cert, so each new value is made before anything is added.
  Json values[] = {Json(std::move(a.holder.display_name)),
                   Json(a.holder.dni),
                   Json(a.holder.tipo),
                   Json(a.holder.organization),
                   Json(a.issuer_short),
                   Json(a.status),
                   Json(std::move(a.subject_cn)),
                   Json(std::move(a.issuer_cn))};
  static constexpr std::string_view kNames[kAddedMembers] = {
      "display_name", "dni",    "tipo",       "organization",
      "issuer_short", "status", "subject_cn", "issuer_cn"};
  if (cert.is_null()) cert = Json::object();
  auto* members = cert.get_ptr<Json::object_t*>();
  if (members != nullptr && !has_added_member(*members)) {
    // None there yet: append in order, with room made once.
    members->reserve(members->size() + std::size(kNames));
    for (size_t k = 0; k < std::size(kNames); ++k) {
      members->emplace(std::string(kNames[k]), std::move(values[k]));
    }
    return cert;
  }
  // Some are there already: each keeps its place, as operator[] does it.
  for (size_t k = 0; k < std::size(kNames); ++k) {
    cert[std::string(kNames[k])] = std::move(values[k]);
  }
  return cert;
}

Json& enrich_certificate(Json& cert) {
  // Each call reads the clock anew; for a batch, pass one Now to the other overload.
  return enrich_certificate(cert, read_clock());
}

Record classify_record(const StoreMembers& store, const Now& now) {
  using F = Record::Field;
  const auto text = [&](F f) {
    const Record::Member& m = store[Record::index(f)];
    return m.kind == Record::Kind::text ? m.text : std::string_view();
  };
  Added a;
  classify_inputs({text(F::Subject), text(F::Issuer), text(F::NotAfter), text(F::NotBefore)}, now,
                  a);
  Record::Members members{};
  std::copy(store.begin(), store.end(), members.begin());
  const auto set = [&](F f, std::string_view value) {
    members[Record::index(f)] = {Record::Kind::text, value};
  };
  set(F::display_name, a.holder.display_name);
  set(F::dni, a.holder.dni);
  set(F::tipo, a.holder.tipo);
  set(F::organization, a.holder.organization);
  set(F::issuer_short, a.issuer_short);
  set(F::status, a.status);
  set(F::subject_cn, a.subject_cn);
  set(F::issuer_cn, a.issuer_cn);
  return Record(members);
}

}  // namespace oblenta::inventory
