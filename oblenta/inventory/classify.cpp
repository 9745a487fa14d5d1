#include "oblenta/inventory/classify.h"

#include <ctime>

#include "base/text.h"
#include "oblenta/inventory/iso8601.h"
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

std::string value_of(const std::map<std::string, std::string>& dn, const std::string& key) {
  const auto it = dn.find(key);
  return it == dn.end() ? std::string() : it->second;
}

std::string group_text(icu::RegexMatcher& m, int32_t group) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out;
  m.group(group, status).toUTF8String(out);
  return out;
}

struct Holder {
  std::string tipo;
  std::string dni;
  std::string display_name;
  std::string organization;
};

Holder representation_holder(const icu::UnicodeString& cn_text, const std::string& cn,
                             const std::map<std::string, std::string>& subject) {
  Holder h{"Representacion", "", cn, value_of(subject, "O")};
  const auto m = representation_shape().matcher(cn_text);
  UErrorCode status = U_ZERO_ERROR;
  if (m->lookingAt(status)) {
    h.dni = group_text(*m, 1);
    h.display_name = base::trim(group_text(*m, 2));
  }
  return h;
}

Holder personal_holder(const std::string& cn, const std::map<std::string, std::string>& subject) {
  Holder h{"Personal", "", cn, ""};
  static constexpr std::string_view kSeparator = " - ";
  const size_t last = cn.rfind(kSeparator);
  if (last != std::string::npos) {
    h.display_name = base::trim(std::string_view(cn).substr(0, last));
  }
  const std::string serial = value_of(subject, "SERIALNUMBER");
  if (serial.starts_with("IDCES-")) {
    h.dni = serial.substr(6);
  } else if (last != std::string::npos) {
    h.dni = base::trim(std::string_view(cn).substr(last + kSeparator.size()));
  }
  const std::string given = value_of(subject, "G");
  const std::string surname = value_of(subject, "SN");
  if (!given.empty() && !surname.empty()) h.display_name = given + " " + surname;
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

std::string validity_status(const std::string& not_after, const Now& now) {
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
  const std::string subject_text = text_of(cert, "Subject");
  const std::string issuer_text = text_of(cert, "Issuer");
  const auto subject = parse_dn(subject_text);
  const auto issuer = parse_dn(issuer_text);
  const std::string cn = value_of(subject, "CN");

  const icu::UnicodeString cn_text = icu::UnicodeString::fromUTF8(cn);
  const bool representation = representation_mark().matcher(cn_text)->find();
  const Holder h =
      representation ? representation_holder(cn_text, cn, subject) : personal_holder(cn, subject);

  std::string issuer_cn = value_of(issuer, "CN");
  std::string issuer_short = issuer_cn.empty() ? issuer_text : issuer_cn;
  std::string status = validity_status(text_of(cert, "NotAfter"), now);

  cert["display_name"] = h.display_name;
  cert["dni"] = h.dni;
  cert["tipo"] = h.tipo;
  cert["organization"] = h.organization;
  cert["issuer_short"] = std::move(issuer_short);
  cert["status"] = std::move(status);
  cert["subject_cn"] = cn;
  cert["issuer_cn"] = std::move(issuer_cn);
  return cert;
}

Json& enrich_certificate(Json& cert) {
  return enrich_certificate(cert, read_clock());
}

}  // namespace oblenta::inventory
