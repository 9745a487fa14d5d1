#include "oblenta/inventory/classify.h"

#include <ctime>

#include "oblenta/inventory/iso8601.h"
#include "oblenta/inventory/trim_ends.h"
#include "oblenta/inventory/unicode_regex.h"

namespace oblenta::inventory {

namespace {

using std::chrono::microseconds;

// "(R:" in the common name marks a representation certificate ("(R: B00000000)").
const UnicodeRegex& representation_mark() {
  static const UnicodeRegex& re = *new UnicodeRegex(R"(\(R\s*:)");
  return re;
}

// "<identity number> <name> (R..." from the first character; the name may hold any character.
const UnicodeRegex& representation_shape() {
  static const UnicodeRegex& re = *new UnicodeRegex(R"((\S+)\s+(.+?)\s*\(R)", UREGEX_DOTALL);
  return re;
}

// The subject attributes that classification reads; a repeated type keeps its last value.
struct Subject {
  std::string cn;
  std::string o;
  std::string serial;
  std::string given;
  std::string surname;
};

Subject read_subject(std::string_view dn) {
  Subject s;
  for_each_attribute(dn, [&](std::string_view type, std::string_view value) {
    if (type == "CN") {
      s.cn = value;
    } else if (type == "O") {
      s.o = value;
    } else if (type == "SERIALNUMBER") {
      s.serial = value;
    } else if (type == "G") {
      s.given = value;
    } else if (type == "SN") {
      s.surname = value;
    }
  });
  return s;
}

std::string common_name(std::string_view dn) {
  std::string cn;
  for_each_attribute(dn, [&](std::string_view type, std::string_view value) {
    if (type == "CN") cn = value;
  });
  return cn;
}

// A member's text without copying it; "" when absent or not text.
std::string_view view_of(const Json& cert, const char* key) {
  if (!cert.is_object()) return {};
  const auto it = cert.find(key);
  if (it == cert.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

std::string trimmed(std::string_view s) {
  std::string storage;
  return std::string(trim_ends(s, storage));
}

bool is_representation(const std::string& cn) {
  // Every match holds "(R", so without one the pattern cannot match.
  return cn.find("(R") != std::string::npos && representation_mark().matcher(cn).find();
}

struct Holder {
  std::string tipo;
  std::string dni;
  std::string display_name;
  std::string organization;
};

Holder representation_holder(const Subject& subject) {
  Holder h{"Representacion", "", subject.cn, subject.o};
  icu::RegexMatcher& m = representation_shape().matcher(subject.cn);
  UErrorCode status = U_ZERO_ERROR;
  if (m.lookingAt(status)) {
    auto group = [&](int32_t g) {
      const auto start = static_cast<size_t>(m.start64(g, status));
      return std::string_view(subject.cn)
          .substr(start, static_cast<size_t>(m.end64(g, status)) - start);
    };
    h.dni = group(1);
    h.display_name = trimmed(group(2));
  }
  return h;
}

Holder personal_holder(const Subject& subject) {
  const std::string& cn = subject.cn;
  Holder h{"Personal", "", cn, ""};
  static constexpr std::string_view kSeparator = " - ";
  const size_t last = cn.rfind(kSeparator);
  if (last != std::string::npos) h.display_name = trimmed(std::string_view(cn).substr(0, last));
  if (subject.serial.starts_with("IDCES-")) {
    h.dni = subject.serial.substr(6);
  } else if (last != std::string::npos) {
    h.dni = trimmed(std::string_view(cn).substr(last + kSeparator.size()));
  }
  if (!subject.given.empty() && !subject.surname.empty()) {
    h.display_name = subject.given + " " + subject.surname;
  }
  return h;
}

}  // namespace

Now read_clock() {
  using namespace std::chrono;
  const auto utc = time_point_cast<microseconds>(system_clock::now());
  const std::time_t t = system_clock::to_time_t(time_point_cast<seconds>(utc));
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  const DateTime wall{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min,         tm.tm_sec,     0,          std::nullopt};
  const auto sub_second = utc - floor<seconds>(utc);
  return Now{utc, local_time<microseconds>(wall.wall_clock() + sub_second)};
}

std::string validity_status(std::string_view not_after, const Now& now) {
  const auto end = read_iso8601(not_after);
  if (!end) return "valido";
  microseconds left;
  if (end->utc_offset) {
    left = end->wall_clock() - *end->utc_offset - now.utc.time_since_epoch();
  } else {
    left = end->wall_clock() - now.local.time_since_epoch();
  }
  if (left < microseconds::zero()) return "expirado";
  // Whole days left, rounded down: 30 days and 23 hours still count as 30.
  if (std::chrono::floor<std::chrono::days>(left).count() <= 30) return "por_expirar";
  return "valido";
}

Json& enrich_certificate(Json& cert, const Now& now) {
  const Subject subject = read_subject(view_of(cert, "Subject"));
  const std::string_view issuer_text = view_of(cert, "Issuer");
  std::string issuer_cn = common_name(issuer_text);
  Holder h =
      is_representation(subject.cn) ? representation_holder(subject) : personal_holder(subject);
  std::string issuer_short = issuer_cn.empty() ? std::string(issuer_text) : issuer_cn;
  std::string status = validity_status(view_of(cert, "NotAfter"), now);

  if (auto* members = cert.get_ptr<Json::object_t*>()) members->reserve(members->size() + 8);
  cert["display_name"] = std::move(h.display_name);
  cert["dni"] = std::move(h.dni);
  cert["tipo"] = std::move(h.tipo);
  cert["organization"] = std::move(h.organization);
  cert["issuer_short"] = std::move(issuer_short);
  cert["status"] = std::move(status);
  cert["subject_cn"] = subject.cn;
  cert["issuer_cn"] = std::move(issuer_cn);
  return cert;
}

Json& enrich_certificate(Json& cert) {
  return enrich_certificate(cert, read_clock());
}

}  // namespace oblenta::inventory
