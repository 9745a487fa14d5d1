#include "oblenta/ui/cert_rows.h"

#include "base/text.h"
#include "oblenta/inventory/display.h"

namespace oblenta::ui {
namespace {

// The record members searched, in haystack order.
constexpr const char* kHaystackFields[] = {"display_name", "dni",          "issuer_short",
                                           "organization", "SerialNumber", "Thumbprint",
                                           "Subject",      "FriendlyName"};

const Json::array_t* array_of(const Json& certs) {
  return certs.get_ptr<const Json::array_t*>();
}

}  // namespace

std::string CertRows::haystack_of(const Json& cert) {
  std::string hay;
  for (const char* field : kHaystackFields) {
    const std::string value = text_of(cert, field);
    if (value.empty()) continue;
    if (!hay.empty()) hay += ' ';
    hay += value;
  }
  return base::to_lower(hay);
}

void CertRows::reset(const Json& certs) {
  const auto* list = array_of(certs);
  first_ = list != nullptr && !list->empty() ? list->data() : nullptr;
  size_ = list != nullptr ? list->size() : 0;
  text_ = std::make_unique<Text>();
  text_->haystacks.resize(size_);
  text_->have_haystack.assign(size_, false);
  text_->tipos.resize(size_);
  text_->statuses.resize(size_);
  for (std::size_t i = 0; i < size_; ++i) {
    text_->tipos[i] = text_of((*list)[i], "tipo");
    text_->statuses[i] = text_of((*list)[i], "status");
  }
  cells_.clear();
  cells_.resize(size_);
}

void CertRows::sync(const Json& certs) {
  const auto* list = array_of(certs);
  const Json* first = list != nullptr && !list->empty() ? list->data() : nullptr;
  const std::size_t size = list != nullptr ? list->size() : 0;
  if (first != first_ || size != size_) reset(certs);
}

const std::string& CertRows::haystack(const Json& certs, std::size_t i) {
  sync(certs);
  if (!text_->have_haystack[i]) {
    text_->haystacks[i] = haystack_of(first_[i]);
    text_->have_haystack[i] = true;
  }
  return text_->haystacks[i];
}

const std::string& CertRows::tipo(const Json& certs, std::size_t i) {
  sync(certs);
  return text_->tipos[i];
}

const std::string& CertRows::status(const Json& certs, std::size_t i) {
  sync(certs);
  return text_->statuses[i];
}

CertRows::Cells CertRows::cells_of(const Json& cert, const NamePrefix& prefix) {
  Cells c;
  c.id = text_of(cert, "Thumbprint");
  c.id_obj = tk::Obj(c.id);
  const std::string status = text_of(cert, "status");
  c.values = tk::Obj::list({
      (prefix ? prefix(cert) : std::string()) + text_of(cert, "display_name"),
      text_of(cert, "dni"),
      text_of(cert, "organization"),
      inventory::tipo_label(text_of(cert, "tipo")),
      inventory::status_label(status),
      inventory::format_date(cert, "NotAfter"),
  });
  auto tag = tags_.find(status);
  if (tag == tags_.end()) tag = tags_.emplace(status, tk::Obj::list({status})).first;
  c.tags = tag->second;
  return c;
}

const CertRows::Cells& CertRows::cells(const Json& certs, std::size_t i, const NamePrefix& prefix) {
  sync(certs);
  if (!cells_[i]) cells_[i] = std::make_unique<Cells>(cells_of(first_[i], prefix));
  return *cells_[i];
}

std::shared_ptr<void> CertRows::take_text() {
  std::shared_ptr<void> old(text_.release(), [](void* p) { delete static_cast<Text*>(p); });
  text_ = std::make_unique<Text>();
  first_ = nullptr;
  size_ = 0;
  cells_.clear();
  return old;
}

}  // namespace oblenta::ui
