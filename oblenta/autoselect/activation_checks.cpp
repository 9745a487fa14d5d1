#include "oblenta/autoselect/activation_checks.h"

#include "oblenta/inventory/display.h"
#include "oblenta/inventory/iso8601.h"

namespace oblenta::autoselect {

namespace {

using std::chrono::microseconds;

using F = Record::Field;

std::string filter_key(const Record& cert) {
  // A NUL cannot be part of either name as the store query prints them.
  std::string key(cert.text(F::issuer_cn));
  key += '\0';
  key += cert.text(F::subject_cn);
  return key;
}

std::string plural(std::size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::optional<microseconds> time_until(std::string_view text, const inventory::Now& now) {
  const auto at = inventory::read_iso8601(text);
  if (!at) return std::nullopt;
  if (at->utc_offset) return at->wall_clock() - *at->utc_offset - now.utc.time_since_epoch();
  return at->wall_clock() - now.local.time_since_epoch();
}

Validity validity_of(const Record& cert, const inventory::Now& now) {
  if (auto left = time_until(cert.text(F::NotAfter), now); left && *left < microseconds::zero())
    return Validity::expired;
  if (auto wait = time_until(cert.text(F::NotBefore), now); wait && *wait > microseconds::zero())
    return Validity::not_yet_valid;
  return Validity::valid;
}

std::optional<long long> days_left(const Record& cert, const inventory::Now& now) {
  const auto left = time_until(cert.text(F::NotAfter), now);
  if (!left || *left < microseconds::zero()) return std::nullopt;
  return std::chrono::floor<std::chrono::days>(*left).count();
}

std::string days_left_note(long long days) {
  if (days <= 0) return " \u2014 caduca en menos de un d\u00EDa";
  return " \u2014 caduca en " + plural(static_cast<std::size_t>(days), "d\u00EDa", "d\u00EDas");
}

std::string about_to_expire_note(const Record& cert, const inventory::Now& now) {
  if (cert.text(F::status) != "por_expirar") return {};
  const auto days = days_left(cert, now);
  return days ? days_left_note(*days) : std::string();
}

std::vector<Record> same_filter_twins(const Record& cert, const Records& all_certs,
                                      const inventory::Now& now) {
  std::vector<Record> twins;
  const std::string key = filter_key(cert);
  for (const Record& other : all_certs) {
    if (other == cert || filter_key(other) != key) continue;
    if (validity_of(other, now) == Validity::valid) twins.push_back(other);
  }
  return twins;
}

std::optional<ActivationWarning> activation_warning(const Record& cert, const Records& all_certs,
                                                    const inventory::Now& now) {
  ActivationWarning w;
  w.chosen = cert;
  w.validity = validity_of(cert, now);
  w.twins = same_filter_twins(cert, all_certs, now);
  if (w.validity == Validity::valid && w.twins.empty()) return std::nullopt;

  const std::string lost =
      " Chrome y Edge descartan los certificados fuera de su periodo de validez antes de aplicar "
      "las reglas: no lo presentar\u00E1n, y la web te pedir\u00E1 otro o rechazar\u00E1 el "
      "acceso.";
  if (w.validity == Validity::expired) {
    w.sections.emplace_back("Certificado caducado", "Este certificado caduc\u00F3 el " +
                                                        inventory::format_date(cert, F::NotAfter) +
                                                        "." + lost);
  } else if (w.validity == Validity::not_yet_valid) {
    w.sections.emplace_back("Certificado a\u00FAn no v\u00E1lido",
                            "Este certificado no es v\u00E1lido hasta el " +
                                inventory::format_date(cert, F::NotBefore) + "." + lost);
  }
  if (!w.twins.empty()) {
    const std::size_t n = w.twins.size();
    std::string text =
        (n == 1 ? "Hay otro certificado v\u00E1lido"
                : "Hay " + std::to_string(n) + " certificados v\u00E1lidos m\u00E1s") +
        " con el mismo emisor (" + text_of(cert, "issuer_cn") + ") y el mismo titular (" +
        text_of(cert, "subject_cn") +
        "). Chrome y Edge solo distinguen los certificados por esos dos nombres: "
        "pueden presentar " +
        (n == 1 ? "el otro" : "cualquiera de los otros") + " sin preguntar.";
    w.sections.emplace_back(n == 1 ? "Otro certificado con los mismos nombres"
                                   : std::to_string(n) + " certificados con los mismos nombres",
                            text);
    w.advice =
        "Suele ser un certificado renovado junto al antiguo: el renovado caduca m\u00E1s tarde y "
        "tiene otro n\u00FAmero de serie. Para que el navegador use solo el elegido, retira los "
        "dem\u00E1s del almac\u00E9n de certificados de Windows.";
  }
  w.title = w.sections.size() == 1 ? w.sections.front().first : "Antes de activar";
  w.question = "\u00BFQuieres activarlo de todos modos?";
  return w;
}

SharedFilters::SharedFilters(const Records& all_certs, const inventory::Now& now) : now_(now) {
  for (const Record& cert : all_certs) {
    if (validity_of(cert, now) == Validity::valid) ++valid_per_filter_[filter_key(cert)];
  }
}

bool SharedFilters::marked(const Record& cert) const {
  auto it = valid_per_filter_.find(filter_key(cert));
  if (it == valid_per_filter_.end()) return false;
  const int others = it->second - (validity_of(cert, now_) == Validity::valid ? 1 : 0);
  return others > 0;
}

}  // namespace oblenta::autoselect
