#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

namespace oblenta::base {

// Overwrites n bytes at p in a way the compiler may not leave out as a dead store.
void wipe_bytes(void* p, std::size_t n);

// Text that must not outlive its use, such as a password: its bytes are overwritten when it is
// cleared or destroyed. It cannot be copied, only moved (the buffer moves, no copy stays).
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text);
  ~SecretText() { clear(); }
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  bool empty() const { return bytes_.empty(); }
  void clear();

 private:
  std::vector<char> bytes_;
};

}  // namespace oblenta::base
