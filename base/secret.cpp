#include "base/secret.h"

#include <utility>

namespace oblenta::base {

void wipe_bytes(void* p, std::size_t n) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) b[i] = 0;
}

SecretText::SecretText(std::string_view text) : bytes_(text.begin(), text.end()) {}

SecretText::SecretText(SecretText&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    clear();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void SecretText::clear() {
  // The whole capacity: a shorter text may have followed a longer one in the same buffer.
  wipe_bytes(bytes_.data(), bytes_.capacity());
  bytes_.clear();
}

}  // namespace oblenta::base
