#pragma once
// What the browsers will do with a certificate before it is activated. A rule's filter names an
// issuer CN and a subject CN; of the certificates that match it and have their private key,
// Chrome and Edge sort them by one fixed order and present the first, without asking, provided
// it is within its validity period. No Tk here: the prediction, the texts and the choices only.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "oblenta/inventory/classify.h"
#include "oblenta/inventory/record.h"

namespace oblenta::autoselect {

using inventory::Record;
using Records = std::vector<inventory::Record>;

// The time from now until the instant written in text (negative once it has passed); nothing
// when the text is no ISO 8601 date. A time without an offset is the machine's local time.
std::optional<std::chrono::microseconds> time_until(std::string_view text,
                                                    const inventory::Now& now);

enum class Validity { valid, expired, not_yet_valid };

// From NotBefore and NotAfter at this moment; an unreadable date does not count against it.
Validity validity_of(const Record& cert, const inventory::Now& now);

// Calendar days from today's local date to the date NotAfter is written with, as the list shows
// it (today 02/01 and Caduca 12/01 is 10); nothing when it is unreadable or has passed.
std::optional<long long> days_left(const Record& cert, const inventory::Now& now);

// What the success text adds for a certificate about to expire: " — caduca en 9 días".
std::string days_left_note(long long days);

// days_left_note for a record whose status is "por_expirar"; "" for any other.
std::string about_to_expire_note(const Record& cert, const inventory::Now& now);

// Whether the browsers can present the certificate at all: only with its private key. A record
// that does not say counts as having it.
bool has_private_key(const Record& cert);

// One certificate as the browsers' order weighs it.
struct Rank {
  Validity validity = Validity::valid;
  std::optional<std::chrono::microseconds> not_after;  // from now; nothing when unreadable
  std::optional<std::chrono::microseconds> not_before;
  int chain_length = 0;  // the store entry does not give it: equal for all
};
Rank rank_of(const Record& cert, const inventory::Now& now);

// The browsers' order for client certificates: valid now before expired or not yet valid, then
// the one that expires later, then the one issued more recently, then the shorter chain. An
// unreadable date sorts after any readable one.
bool presented_before(const Rank& a, const Rank& b);
// Neither comes before the other: the browsers' sort may put either first.
bool tied(const Rank& a, const Rank& b);

// What the browsers do with a rule for one filter over the loaded records.
struct BrowserChoice {
  // The first in the order among the matching records with a private key, in list order among
  // equals; nothing when none matches.
  std::optional<Record> first;
  // Whether the browsers present it: they drop a certificate outside its validity period, and
  // with no valid match they present none.
  bool presented = false;
  // Other matching records the order cannot tell from first (only when presented).
  std::vector<Record> tied_with_first;

  // The record the browsers present, or nullptr.
  const Record* presented_cert() const { return presented && first ? &*first : nullptr; }
};
BrowserChoice predict_browser_choice(std::string_view issuer_cn, std::string_view subject_cn,
                                     const Records& all_certs, const inventory::Now& now);
// For the filter a rule for cert carries.
BrowserChoice predict_browser_choice(const Record& cert, const Records& all_certs,
                                     const inventory::Now& now);

// How a certificate is named to the user when it is not the chosen one: «name» (número de serie
// X, válido del A al B).
std::string describe_cert(const Record& cert);

// What the user may answer to a warning, in the order of the buttons.
enum class WarningChoice {
  activate_presented,  // "Activar ese": the one the browsers present instead
  activate_anyway,     // "Activar de todos modos" (or "Continuar" where nothing else is offered)
  cancel,              // "Cancelar", the default
};
struct WarningButton {
  WarningChoice choice;
  std::string text;
};

// What a dialog must say before cert is activated; nothing when the browsers will present it.
struct ActivationWarning {
  Record chosen;  // the certificate to be activated
  Validity validity = Validity::valid;
  // The one the browsers present instead of the chosen one, when they present another.
  std::optional<Record> presented;
  std::vector<Record> tied;  // when the order cannot tell the chosen from these
  std::string title;
  // Heading and text of each problem, in the order shown. The first says which certificate
  // the browsers will present and why, in one sentence.
  std::vector<std::pair<std::string, std::string>> sections;
  std::string question;                // the closing question
  std::vector<WarningButton> buttons;  // left to right; Cancelar always last
};
std::optional<ActivationWarning> activation_warning(const Record& cert, const Records& all_certs,
                                                    const inventory::Now& now);

// The end of the success text when the user activated cert anyway: what the browsers will
// present instead, or "" when they present cert. Machine policies that replace the user's list
// are named by machine_overrides (browser names), and then are all the text says.
std::string after_activation_note(const Record& cert, const Records& all_certs,
                                  const inventory::Now& now,
                                  const std::vector<std::string>& machine_overrides);

// The rows that the browsers never present under their own filter because they present another
// certificate in their place (a shadowed twin), worked out once per load.
class ShadowedRows {
 public:
  ShadowedRows() = default;
  ShadowedRows(const Records& all_certs, const inventory::Now& now);
  bool marked(const Record& cert) const { return presented_instead(cert) != nullptr; }
  // The certificate presented in cert's place, or nullptr when cert is not shadowed.
  const Record* presented_instead(const Record& cert) const;
  // The tip of a marked row.
  std::string tip(const Record& cert) const;

 private:
  std::unordered_map<std::string, BrowserChoice> per_filter_;
};

// The mark put before the name of such a row.
inline constexpr std::string_view kShadowedMark = "\u26A0 ";

}  // namespace oblenta::autoselect
