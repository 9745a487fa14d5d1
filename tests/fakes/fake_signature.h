#pragma once
// A signature checker that passes or fails as told and records what it was asked.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/signature.h"

namespace oblenta::fakes {

class FakeVerifiedFile : public platform::VerifiedFile {
 public:
  explicit FakeVerifiedFile(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const override { return path_; }

 private:
  std::filesystem::path path_;
};

class FakeSignatureChecker : public platform::SignatureChecker {
 public:
  struct Call {
    std::filesystem::path file;
    std::string publisher;
  };

  // nullopt: every check passes; otherwise every check fails with this message.
  void fail_with(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::unique_ptr<platform::VerifiedFile> verify(const std::filesystem::path& file,
                                                 const std::string& publisher) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{file, publisher});
    if (failure_) throw std::runtime_error(*failure_);
    return std::make_unique<FakeVerifiedFile>(file);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<Call> calls_;
};

}  // namespace oblenta::fakes
