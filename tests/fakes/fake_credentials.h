/*
 * Hands out a token, or none, from memory; set() and store_token() both replace it under the mutex
 * that read_token() takes, so other threads may look it up while a test changes it.
 */
#pragma once
// An in-memory credential store: the token is set directly, every lookup is counted.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/credentials.h"

namespace oblenta::fakes {

class FakeCredentials : public platform::CredentialStore {
 public:
  FakeCredentials() = default;
  explicit FakeCredentials(std::optional<std::string> token) : token_(std::move(token)) {}

  void set(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }
  int reads() const { return reads_.load(); }

  std::optional<std::string> read_token() override {
    // Counted before the lock and in an atomic, so reads() needs no mutex; a lookup that finds no
    // token counts too.
    ++reads_;
    std::lock_guard lock(mutex_);
    return token_;
  }
  void store_token(const std::string& token) override { set(token); }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> token_;
  std::atomic<int> reads_{0};
};

}  // namespace oblenta::fakes
