#pragma once
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace oblenta::base {

// A value made once for the whole process, on first use. A failure to make it is kept too:
// every later call reports the same reason instead of trying again. Nothing escapes the
// call_once, so a failure never leaves it half done.
template <typename T>
class MadeOnce {
 public:
  // The value make() returned; when make threw, throws fail(what the exception said).
  template <typename Make, typename Fail>
  const T& get(Make make, Fail fail) {
    std::call_once(once_, [&] {
      try {
        value_ = make();
      } catch (const std::exception& e) {
        reason_ = e.what();
      }
    });
    if (!value_) throw fail(reason_);
    return *value_;
  }

 private:
  std::once_flag once_;
  std::optional<T> value_;
  std::string reason_;
};

}  // namespace oblenta::base
