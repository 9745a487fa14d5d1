#pragma once
// The literal regex algorithms, run by ICU over UTF-8 text in place (positions are byte
// offsets), for the differential tests of the hand-written matchers.
#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/utext.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace oblenta::inventory::testing_reference {

class Utf8Regex {
 public:
  using Span = std::pair<size_t, size_t>;

  explicit Utf8Regex(const char* pattern, uint32_t flags = 0) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    pattern_.reset(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, where, status));
    EXPECT_TRUE(U_SUCCESS(status)) << pattern << ": " << u_errorName(status);
    matcher_.reset(pattern_->matcher(status));
  }

  ~Utf8Regex() { utext_close(&text_); }

  bool find(std::string_view s) {
    reset(s);
    return matcher_->find();
  }

  // The byte spans of every match, as find() walks the text.
  std::vector<Span> find_all(std::string_view s) {
    reset(s);
    std::vector<Span> spans;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher_->find()) {
      spans.emplace_back(static_cast<size_t>(matcher_->start64(status)),
                         static_cast<size_t>(matcher_->end64(status)));
    }
    return spans;
  }

  // The groups' byte spans of a match from the first character, or nothing.
  std::optional<std::pair<Span, Span>> looking_at_groups(std::string_view s) {
    reset(s);
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher_->lookingAt(status)) return std::nullopt;
    auto span = [&](int g) {
      return Span{static_cast<size_t>(matcher_->start64(g, status)),
                  static_cast<size_t>(matcher_->end64(g, status))};
    };
    return std::pair{span(1), span(2)};
  }

 private:
  void reset(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&text_, s.data(), static_cast<int64_t>(s.size()), &status);
    matcher_->reset(&text_);
  }

  std::unique_ptr<icu::RegexPattern> pattern_;
  std::unique_ptr<icu::RegexMatcher> matcher_;
  UText text_ = UTEXT_INITIALIZER;
};

}  // namespace oblenta::inventory::testing_reference
