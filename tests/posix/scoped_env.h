/*
 * Keeps the earlier value of each variable it touches in a map, with nullopt for one that was not
 * set, and puts them back on destruction.
 */
#pragma once
// Sets or unsets process environment variables for one test and restores them afterwards.
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace oblenta::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    // Only the first call saves: after two set("PATH", ...) calls the original is restored, not
    // the first replacement. The value is copied because a later setenv may invalidate getenv's
    // pointer.
    if (saved_.count(name)) return;
    const char* v = ::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace oblenta::testing
