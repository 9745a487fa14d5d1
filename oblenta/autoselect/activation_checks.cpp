/*
 * Predicts which certificate Chrome and Edge will present for a rule and words the warnings, notes
 * and row marks that follow from it. Dates become durations from one given moment, durations
 * become a Rank, and choose picks the first record among those sharing both names, along with the
 * ones tied with it. activation_warning compares that choice with the user's certificate, and
 * after_activation_note shortens the same warning into a status text. ShadowedRows stores one
 * choice per filter so that rows can be looked up without sorting again. Ranks are comparable only
 * when they were made with the same now.
 */
#include "oblenta/autoselect/activation_checks.h"

#include "base/text.h"
#include "oblenta/inventory/display.h"
#include "oblenta/inventory/iso8601.h"

namespace oblenta::autoselect {

namespace {

using std::chrono::microseconds;

using F = Record::Field;

// The separator keeps pairs apart that would otherwise join alike: "AB" with "C" and "A" with "BC"
// would both give "ABC".
std::string filter_key(std::string_view issuer_cn, std::string_view subject_cn) {
  // A NUL cannot be part of either name as the store query prints them.
  std::string key(issuer_cn);
  key += '\0';
  key += subject_cn;
  return key;
}

std::string filter_key(const Record& cert) {
  return filter_key(cert.text(F::issuer_cn), cert.text(F::subject_cn));
}

// The store lists a certificate once per thumbprint, yet a copy of a record is the same one.
bool same_cert(const Record& a, const Record& b) {
  // Two empty thumbprints prove nothing, so such records go on to the comparison of the whole
  // record.
  const std::string_view ta = a.text(F::Thumbprint);
  if (!ta.empty() && ta == b.text(F::Thumbprint)) return true;
  return a == b;
}

// Only 1 takes the singular, so 0 reads as "0 días".
std::string plural(std::size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string name_of(const Record& cert) {
  std::string name = text_of(cert, "display_name");
  return name.empty() ? text_of(cert, "subject_cn") : name;
}

// The choice among the records that match one filter, in list order.
BrowserChoice choose(const std::vector<const Record*>& matching, const inventory::Now& now) {
  // Works in two passes, because ties can only be judged once the final first is known. The result
  // holds copies of the records, so it does not depend on the pointers in matching.
  BrowserChoice choice;
  const Record* first = nullptr;
  Rank first_rank;
  std::vector<std::pair<const Record*, Rank>> ranked;
  for (const Record* cert : matching) {
    if (!has_private_key(*cert)) continue;
    const Rank rank = rank_of(*cert, now);
    ranked.emplace_back(cert, rank);
    // The comparison is strict, so among equals the earliest in the list stays first.
    if (first == nullptr || presented_before(rank, first_rank)) {
      first = cert;
      first_rank = rank;
    }
  }
  if (first == nullptr) return choice;
  choice.first = *first;
  choice.presented = first_rank.validity == Validity::valid;
  // When the best record is outside its validity period, no match is valid, since a valid one
  // would have sorted before it. Ties are then of no interest and the list stays empty.
  if (!choice.presented) return choice;
  for (const auto& [cert, rank] : ranked) {
    if (same_cert(*cert, *first) || !tied(rank, first_rank)) continue;
    bool listed = false;
    // Keeps a certificate that appears twice among the records from being counted as two rivals.
    for (const Record& t : choice.tied_with_first) listed = listed || same_cert(t, *cert);
    if (!listed) choice.tied_with_first.push_back(*cert);
  }
  return choice;
}

// Why the browsers take presented over chosen, as the end of a sentence.
std::string why_presented_instead(const Record& chosen, const Record& presented,
                                  const inventory::Now& now) {
  // The reasons are tested in the order in which they rule a certificate out: no key, outside its
  // dates, and only then the sort order. An expired certificate without a key is therefore
  // explained by the key.
  if (!has_private_key(chosen)) {
    return "porque el elegido no tiene su clave privada en este equipo y no puede presentarse";
  }
  switch (validity_of(chosen, now)) {
    case Validity::expired:
      return "porque el elegido caduc\u00F3 el " + inventory::format_date(chosen, F::NotAfter);
    case Validity::not_yet_valid:
      return "porque el elegido no es v\u00E1lido hasta el " +
             inventory::format_date(chosen, F::NotBefore);
    case Validity::valid:
      break;
  }
  const Rank a = rank_of(presented, now);
  const Rank b = rank_of(chosen, now);
  if (a.not_after != b.not_after) return "porque caduca m\u00E1s tarde";
  if (a.not_before != b.not_before) return "porque se emiti\u00F3 m\u00E1s recientemente";
  return "porque su cadena de certificaci\u00F3n es m\u00E1s corta";
}

// Starts with a space because it is appended straight after a full stop.
const std::string kLost =
    " Chrome y Edge descartan los certificados fuera de su periodo de validez antes de aplicar "
    "las reglas: no lo presentar\u00E1n, y la web te pedir\u00E1 otro o rechazar\u00E1 el "
    "acceso.";

// go_on is the label of the button that keeps the user's own choice; "Activar ese" is offered only
// when there is another certificate to switch to.
std::vector<WarningButton> buttons(bool offer_presented, const char* go_on) {
  std::vector<WarningButton> b;
  if (offer_presented) b.push_back({WarningChoice::activate_presented, "Activar ese"});
  b.push_back({WarningChoice::activate_anyway, go_on});
  b.push_back({WarningChoice::cancel, "Cancelar"});
  return b;
}

}  // namespace

std::optional<microseconds> time_until(std::string_view text, const inventory::Now& now) {
  const auto at = inventory::read_iso8601(text);
  if (!at) return std::nullopt;
  // The offset is subtracted to reach UTC: 10:00 written with +02:00 is 08:00 UTC, so at 07:00 UTC
  // the result is plus one hour. Without an offset both sides are local time, and mixing the two
  // clocks would shift the result by the machine's own offset.
  if (at->utc_offset) return at->wall_clock() - *at->utc_offset - now.utc.time_since_epoch();
  return at->wall_clock() - now.local.time_since_epoch();
}

Validity validity_of(const Record& cert, const inventory::Now& now) {
  // Expiry is tested first, so it wins if the dates contradict each other. Both comparisons are
  // strict: at the exact instant of NotAfter or NotBefore the certificate still counts as valid.
  if (auto left = time_until(cert.text(F::NotAfter), now); left && *left < microseconds::zero())
    return Validity::expired;
  if (auto wait = time_until(cert.text(F::NotBefore), now); wait && *wait > microseconds::zero())
    return Validity::not_yet_valid;
  return Validity::valid;
}

std::optional<long long> days_left(const Record& cert, const inventory::Now& now) {
  using namespace std::chrono;
  const auto left = time_until(cert.text(F::NotAfter), now);
  if (!left || *left < microseconds::zero()) return std::nullopt;
  // Can be dereferenced without a check, because time_until has just read the same text
  // successfully.
  const auto end = inventory::read_iso8601(cert.text(F::NotAfter));
  // The date as written, which is the one the list shows, against today's local date.
  const sys_days written{year(end->year) / month(static_cast<unsigned>(end->month)) /
                         day(static_cast<unsigned>(end->day))};
  const auto today = floor<days>(now.local).time_since_epoch();
  // The written date may lie before today's local date although the instant has not passed. With
  // local time two hours ahead of UTC, at 00:30 on the 3rd, an end written as 23:00 UTC on the 2nd
  // is half an hour away, yet the dates differ by -1; the clamp makes that 0.
  return std::max<long long>(0, (written.time_since_epoch() - today).count());
}

std::string days_left_note(long long days) {
  // Takes 0 and below here, so the cast to an unsigned type below only sees positive values.
  if (days <= 0) return " \u2014 caduca en menos de un d\u00EDa";
  return " \u2014 caduca en " + plural(static_cast<std::size_t>(days), "d\u00EDa", "d\u00EDas");
}

std::string about_to_expire_note(const Record& cert, const inventory::Now& now) {
  // The status was stored with the record, while the days are worked out for now; if the
  // certificate has expired in between, days_left gives nothing and the note is empty.
  if (cert.text(F::status) != "por_expirar") return {};
  const auto days = days_left(cert, now);
  return days ? days_left_note(*days) : std::string();
}

bool has_private_key(const Record& cert) {
  return cert.kind(F::HasPrivateKey) != Record::Kind::no;
}

// The dates are kept as durations from now, so two texts with different offsets that name the same
// instant rank as equal.
Rank rank_of(const Record& cert, const inventory::Now& now) {
  return {validity_of(cert, now), time_until(cert.text(F::NotAfter), now),
          time_until(cert.text(F::NotBefore), now), 0};
}

bool presented_before(const Rank& a, const Rank& b) {
  const bool a_valid = a.validity == Validity::valid;
  const bool b_valid = b.validity == Validity::valid;
  // Only valid against not valid matters here. An expired and a not yet valid certificate fall
  // through to the dates, where the later NotAfter wins.
  if (a_valid != b_valid) return a_valid;
  // An unreadable date (nothing) compares below any readable one, so it sorts last.
  if (a.not_after != b.not_after) return a.not_after > b.not_after;
  if (a.not_before != b.not_before) return a.not_before > b.not_before;
  return a.chain_length < b.chain_length;
}

// Equal rank is derived from the order itself, so a new criterion in presented_before is taken
// into account here too.
bool tied(const Rank& a, const Rank& b) {
  return !presented_before(a, b) && !presented_before(b, a);
}

BrowserChoice predict_browser_choice(std::string_view issuer_cn, std::string_view subject_cn,
                                     const Records& all_certs, const inventory::Now& now) {
  // Points into all_certs, which must stay unchanged until choose has made its copies.
  std::vector<const Record*> matching;
  for (const Record& cert : all_certs) {
    // The browsers compare both names whole and exactly.
    if (cert.text(F::issuer_cn) == issuer_cn && cert.text(F::subject_cn) == subject_cn) {
      matching.push_back(&cert);
    }
  }
  return choose(matching, now);
}

BrowserChoice predict_browser_choice(const Record& cert, const Records& all_certs,
                                     const inventory::Now& now) {
  return predict_browser_choice(cert.text(F::issuer_cn), cert.text(F::subject_cn), all_certs, now);
}

std::string describe_cert(const Record& cert) {
  return "\u00AB" + name_of(cert) + "\u00BB (n\u00FAmero de serie " +
         text_of(cert, "SerialNumber") + ", v\u00E1lido del " +
         inventory::format_date(cert, F::NotBefore) + " al " +
         inventory::format_date(cert, F::NotAfter) + ")";
}

// Compares the prediction with cert in three steps: cert is first or tied with the first, another
// certificate is presented, or none is. Only the middle case sets presented, and only the first
// fills tied; after_activation_note tells the cases apart by these two.
std::optional<ActivationWarning> activation_warning(const Record& cert, const Records& all_certs,
                                                    const inventory::Now& now) {
  ActivationWarning w;
  w.chosen = cert;
  w.validity = validity_of(cert, now);
  const BrowserChoice choice = predict_browser_choice(cert, all_certs, now);
  const Record* presented = choice.presented_cert();

  bool chosen_is_tied = false;
  for (const Record& t : choice.tied_with_first)
    chosen_is_tied = chosen_is_tied || same_cert(t, cert);
  if (presented != nullptr && (same_cert(*presented, cert) || chosen_is_tied)) {
    // Without ties cert is itself the one presented, and there is nothing to warn about.
    if (choice.tied_with_first.empty()) return std::nullopt;
    // The order cannot tell them apart: either may come first.
    if (!same_cert(*presented, cert)) w.tied.push_back(*presented);
    // Gathers everyone but the chosen one. With A, B and C tied in list order and B chosen, the
    // prediction has A first and B and C tied; w.tied becomes A and C, and the text says "Hay 2
    // certificados más".
    for (const Record& t : choice.tied_with_first) {
      if (!same_cert(t, cert)) w.tied.push_back(t);
    }
    const std::size_t n = w.tied.size();
    w.title = "Certificados que el navegador no distingue";
    w.sections.emplace_back(
        w.title,
        (n == 1 ? std::string("Hay otro certificado")
                : "Hay " + std::to_string(n) + " certificados m\u00E1s") +
            " con el mismo emisor (" + text_of(cert, "issuer_cn") + ") y el mismo titular (" +
            text_of(cert, "subject_cn") + ") y las mismas fechas de validez que el elegido: " +
            "Chrome y Edge presentar\u00E1n " + (n == 1 ? "uno de los dos" : "uno de ellos") +
            " sin preguntar, y no se puede saber cu\u00E1l.");
    w.question = "\u00BFQuieres activarlo de todos modos?";
    w.buttons = buttons(false, "Activar de todos modos");
    return w;
  }

  // Reached only when the presented certificate is neither cert nor tied with it, so a definite
  // reason can be given.
  if (presented != nullptr) {
    w.presented = *presented;
    w.title = "Chrome y Edge presentar\u00E1n otro certificado";
    w.sections.emplace_back(w.title, "Chrome y Edge presentar\u00E1n " + describe_cert(*presented) +
                                         " en lugar del elegido, " +
                                         why_presented_instead(cert, *presented, now) + ".");
    w.question = "\u00BFCu\u00E1l quieres activar?";
    w.buttons = buttons(true, "Activar de todos modos");
    return w;
  }

  // Nothing will be presented for this filter.
  if (w.validity == Validity::expired) {
    // The dates are examined before the key, so a certificate that is both expired and without its
    // key gets the text about expiry.
    w.sections.emplace_back("Certificado caducado", "Este certificado caduc\u00F3 el " +
                                                        inventory::format_date(cert, F::NotAfter) +
                                                        "." + kLost);
  } else if (w.validity == Validity::not_yet_valid) {
    w.sections.emplace_back("Certificado a\u00FAn no v\u00E1lido",
                            "Este certificado no es v\u00E1lido hasta el " +
                                inventory::format_date(cert, F::NotBefore) + "." + kLost);
  } else if (!has_private_key(cert)) {
    w.sections.emplace_back("Certificado sin clave privada",
                            "Este certificado no tiene su clave privada en este equipo: Chrome y "
                            "Edge no pueden presentarlo, y la web te pedir\u00E1 otro o "
                            "rechazar\u00E1 el acceso.");
  } else {
    // A valid certificate with its key would have been presented or outranked if it were in
    // all_certs, so this is reached only when the records do not contain it.
    return std::nullopt;
  }
  // Each branch that gets this far has added exactly one section, so front() exists.
  w.title = w.sections.front().first;
  w.question = "\u00BFQuieres activarlo de todos modos?";
  w.buttons = buttons(false, "Continuar");
  return w;
}

std::string after_activation_note(const Record& cert, const Records& all_certs,
                                  const inventory::Now& now,
                                  const std::vector<std::string>& machine_overrides) {
  // Comes before the prediction because a machine-wide list replaces the rule just written, and
  // what that rule would select no longer matters in those browsers.
  if (!machine_overrides.empty()) {
    return " \u2014 en " + base::joined_list(machine_overrides) +
           " se aplica la lista del equipo, no esta";
  }
  const auto w = activation_warning(cert, all_certs, now);
  if (!w) return {};
  if (w->presented) {
    return " \u2014 Chrome y Edge presentar\u00E1n \u00AB" + name_of(*w->presented) +
           "\u00BB en su lugar";
  }
  if (!w->tied.empty()) return " \u2014 Chrome y Edge pueden presentar otro con los mismos nombres";
  // What remains is a warning with neither a replacement nor ties: cert is out of its dates or
  // lacks its key, and no other match is valid.
  return " \u2014 Chrome y Edge no presentar\u00E1n ning\u00FAn certificado";
}

// The groups hold pointers into all_certs only during construction; the stored choices are copies,
// so the records may go away afterwards. The validity judgements stay those of the now given here
// until a new object is built.
ShadowedRows::ShadowedRows(const Records& all_certs, const inventory::Now& now) {
  std::unordered_map<std::string, std::vector<const Record*>> groups;
  for (const Record& cert : all_certs) groups[filter_key(cert)].push_back(&cert);
  for (const auto& [key, matching] : groups) {
    // A filter only one record has shadows nothing.
    if (matching.size() > 1) per_filter_.emplace(key, choose(matching, now));
  }
}

// The pointer returned leads into per_filter_, so it lasts only as long as this object and must
// not be kept across a reload that replaces it.
const Record* ShadowedRows::presented_instead(const Record& cert) const {
  // A certificate without its key is never presented, but it is no twin that anyone chooses
  // by mistake: it gets no mark.
  if (!has_private_key(cert)) return nullptr;
  const auto it = per_filter_.find(filter_key(cert));
  // Filters with a single record were not stored, so a lone expired certificate gets no mark:
  // nothing takes its place.
  if (it == per_filter_.end()) return nullptr;
  const Record* presented = it->second.presented_cert();
  if (presented == nullptr || same_cert(*presented, cert)) return nullptr;
  // A tied certificate may still be the one the browser picks, so marking it as replaced would
  // claim too much.
  for (const Record& t : it->second.tied_with_first) {
    if (same_cert(t, cert)) return nullptr;
  }
  return presented;
}

std::string ShadowedRows::tip(const Record& cert) const {
  const Record* presented = presented_instead(cert);
  if (presented == nullptr) return {};
  return "Chrome y Edge no presentar\u00E1n este certificado: con el mismo emisor y el mismo "
         "titular presentan " +
         describe_cert(*presented) + ".";
}

}  // namespace oblenta::autoselect
