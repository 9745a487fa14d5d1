#pragma once
// What the browsers will do with a certificate before it is activated: they drop one outside its
// validity period, and among several valid ones that match a rule's filter (issuer CN and
// subject CN) they take any without asking. No Tk here: the texts and the choices only.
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

// Whole days until NotAfter, rounded down as the status is; nothing when it is unreadable or
// has passed.
std::optional<long long> days_left(const Record& cert, const inventory::Now& now);

// What the success text adds for a certificate about to expire: " — caduca en 9 días".
std::string days_left_note(long long days);

// days_left_note for a record whose status is "por_expirar"; "" for any other.
std::string about_to_expire_note(const Record& cert, const inventory::Now& now);

// The other certificates of all_certs with cert's issuer CN and subject CN that are within their
// validity period, in list order. A record equal to cert is cert itself.
std::vector<Record> same_filter_twins(const Record& cert, const Records& all_certs,
                                      const inventory::Now& now);

// What a dialog must say before cert is activated; nothing when it may go ahead at once.
struct ActivationWarning {
  Record chosen;  // the certificate to be activated
  Validity validity = Validity::valid;
  std::vector<Record> twins;  // other valid certificates with the same filter
  std::string title;
  // Heading and text of each problem, in the order shown.
  std::vector<std::pair<std::string, std::string>> sections;
  std::string advice;    // how to tell them apart, when there are twins
  std::string question;  // the closing question
};
std::optional<ActivationWarning> activation_warning(const Record& cert, const Records& all_certs,
                                                    const inventory::Now& now);

// Which rows share their filter with another valid certificate, counted once per load.
class SharedFilters {
 public:
  SharedFilters() = default;
  SharedFilters(const Records& all_certs, const inventory::Now& now);
  bool marked(const Record& cert) const;

 private:
  std::unordered_map<std::string, int> valid_per_filter_;
  inventory::Now now_{};
};

// The mark put before the name of such a row.
inline constexpr std::string_view kSharedFilterMark = "\u26A0 ";

}  // namespace oblenta::autoselect
