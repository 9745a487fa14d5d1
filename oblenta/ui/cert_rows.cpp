/*
 * Derives what the certificate list searches and shows from the loaded records, each piece the
 * first time it is asked for. The getters first check that the list is still the one the caches
 * were built for and clear them if not, so row indexes refer to the current load.
 */
#include "oblenta/ui/cert_rows.h"

#include <unordered_set>

#include "base/text.h"
#include "oblenta/inventory/display.h"

namespace oblenta::ui {
namespace {

using inventory::Record;
using F = Record::Field;

// The record members searched, in haystack order.
constexpr F kHaystackFields[] = {F::display_name, F::dni,        F::issuer_short, F::organization,
                                 F::SerialNumber, F::Thumbprint, F::Subject,      F::FriendlyName};

}  // namespace

// Fields are joined by a space, which no search term can contain, so a term never matches across
// two fields: "ANA" and "12" give "ana 12", which "a12" does not match.
std::string CertRows::haystack_of(const Record& cert) {
  std::string hay;
  for (const F field : kHaystackFields) {
    const std::string_view value = cert.text(field);
    if (value.empty()) continue;
    if (!hay.empty()) hay += ' ';
    hay += value;
  }
  return base::search_fold(hay);
}

std::vector<std::string> CertRows::search_terms(std::string_view typed) {
  return base::split_ws(base::search_fold(base::trim(typed)));
}

void CertRows::reset(const Records& certs) {
  first_ = certs.empty() ? nullptr : certs.data();
  size_ = certs.size();
  text_ = std::make_unique<Text>();
  text_->haystacks.resize(size_);
  text_->have_haystack.assign(size_, false);
  cells_.clear();
  cells_.resize(size_);
  owns_id_.clear();
}

// Compares only address and size; records changed in place, or a new list on the same storage with
// the same size, need an explicit reset.
void CertRows::sync(const Records& certs) {
  const Record* first = certs.empty() ? nullptr : certs.data();
  if (first != first_ || certs.size() != size_) reset(certs);
}

const std::string& CertRows::haystack(const Records& certs, std::size_t i) {
  sync(certs);
  if (!text_->have_haystack[i]) {
    text_->haystacks[i] = haystack_of(first_[i]);
    text_->have_haystack[i] = true;
  }
  return text_->haystacks[i];
}

CertRows::Cells CertRows::cells_of(const Record& cert, const NamePrefix& prefix) {
  Cells c;
  c.id = cert.text(F::Thumbprint);
  c.id_obj = tk::Obj(c.id);
  const std::string status(cert.text(F::status));
  c.name = (prefix ? prefix(cert) : std::string()).append(cert.text(F::display_name));
  c.organization = cert.text(F::organization);
  c.values = tk::Obj::list({
      c.name,
      cert.text(F::dni),
      c.organization,
      inventory::tipo_label(std::string(cert.text(F::tipo))),
      inventory::status_label(status),
      inventory::format_date(cert, F::NotAfter),
  });
  auto tag = tags_.find(status);
  if (tag == tags_.end()) tag = tags_.emplace(status, tk::Obj::list({status})).first;
  c.tags = tag->second;
  return c;
}

// The prefix counts only when the row is first built; a later change of mark shows after a reset.
const CertRows::Cells& CertRows::cells(const Records& certs, std::size_t i,
                                       const NamePrefix& prefix) {
  sync(certs);
  if (!cells_[i]) cells_[i] = std::make_unique<Cells>(cells_of(first_[i], prefix));
  return *cells_[i];
}

// The first call marks all rows in one pass: thumbprints A, A and empty give true, false, false.
bool CertRows::owns_id(const Records& certs, std::size_t i) {
  sync(certs);
  if (owns_id_.empty() && size_ > 0) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(size_);
    owns_id_.resize(size_);
    for (std::size_t k = 0; k < size_; ++k) {
      const std::string_view id = first_[k].text(F::Thumbprint);
      owns_id_[k] = !id.empty() && seen.insert(id).second;
    }
  }
  return owns_id_[i];
}

// The cells hold Tcl values, so they are freed here; the null first_ makes the next call with a
// non-empty list start over.
std::shared_ptr<void> CertRows::take_text() {
  std::shared_ptr<void> old(text_.release(), [](void* p) { delete static_cast<Text*>(p); });
  text_ = std::make_unique<Text>();
  first_ = nullptr;
  size_ = 0;
  cells_.clear();
  owns_id_.clear();
  return old;
}

}  // namespace oblenta::ui
