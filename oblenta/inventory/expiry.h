#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oblenta/inventory/record.h"

namespace oblenta::inventory {

// An end of validity as a point to compare with others: the round-trip form's instant (its
// offset applied); a time without offset is taken as written. Nothing for unreadable text.
std::optional<std::chrono::microseconds> end_key(std::string_view not_after);

// How many certificates with a private key end within the coming 30 days ("por_expirar").
std::size_t expiring_soon_count(const std::vector<Record>& records);

// The info bar's notice for that count; "" for none. The short form serves a crowded bar.
std::string expiring_soon_text(std::size_t count);
std::string expiring_soon_short_text(std::size_t count);

// A certificate remembered by its thumbprint and, for finding its renewal, its names and end.
struct Remembered {
  std::string thumbprint, issuer_cn, subject_cn, not_after;
};

// Where the remembered certificate is now: itself (in the store and not expired), its renewal
// (same issuer and subject common names, a later end, not expired: the latest of them), or
// nothing, because it expired or is gone. index points into records for same and renewal.
struct RecentMatch {
  enum class Kind { same, renewal, expired, gone } kind = Kind::gone;
  std::size_t index = 0;
};
RecentMatch find_remembered(const std::vector<Record>& records, const Remembered& remembered);

// The other certificates that the same auto-select rule matches (same issuer and subject common
// names as records[index]), in list order.
std::vector<std::size_t> same_rule_certificates(const std::vector<Record>& records,
                                                std::size_t index);

// Which of several certificates that one rule matches the browsers present: the one that ends
// last (an unreadable end counts as earliest); the first of equal ones.
std::size_t presented_of(const std::vector<Record>& records,
                         const std::vector<std::size_t>& candidates);

}  // namespace oblenta::inventory
