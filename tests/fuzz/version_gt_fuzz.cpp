// version_gt over any two JSON values, the service's app_version among them.
#include <optional>
#include <string>
#include <vector>

#include "app/updater/update.h"
#include "fuzz_input.h"

using namespace oblenta;

namespace {

// Python's int() on ASCII text: blanks around, a sign, decimal digits; kept as sign and digits.
std::optional<std::pair<bool, std::string>> whole_number(std::string piece) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!piece.empty() && blank(piece.front())) piece.erase(0, 1);
  while (!piece.empty() && blank(piece.back())) piece.pop_back();
  bool negative = false;
  if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
    negative = piece[0] == '-';
    piece.erase(0, 1);
  }
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  piece.erase(0, std::min(piece.find_first_not_of('0'), piece.size()));
  return std::make_pair(negative && !piece.empty(), piece);
}

int compare(const std::pair<bool, std::string>& a, const std::pair<bool, std::string>& b) {
  if (a.first != b.first) return a.first ? -1 : 1;
  int m = a.second.size() != b.second.size() ? (a.second.size() < b.second.size() ? -1 : 1)
                                             : a.second.compare(b.second);
  m = m < 0 ? -1 : (m > 0 ? 1 : 0);
  return a.first ? -m : m;
}

// The rule of the version comparison, for ASCII texts; nothing when another kind of text.
std::optional<bool> expected_gt(const Json& a, const Json& b) {
  std::vector<std::pair<bool, std::string>> seq[2];
  const Json* v[2] = {&a, &b};
  for (int k = 0; k < 2; ++k) {
    if (!v[k]->is_string()) return false;
    const std::string& text = v[k]->get_ref<const std::string&>();
    for (unsigned char c : text) {
      if (c >= 0x80 || c == 0x1c || c == 0x1d || c == 0x1e || c == 0x1f) return std::nullopt;
    }
    size_t start = 0;
    for (;;) {
      const size_t dot = text.find('.', start);
      auto n = whole_number(text.substr(start, dot == std::string::npos ? dot : dot - start));
      if (!n) return false;
      seq[k].push_back(*n);
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  }
  for (size_t i = 0; i < std::min(seq[0].size(), seq[1].size()); ++i) {
    const int c = compare(seq[0][i], seq[1][i]);
    if (c != 0) return c > 0;
  }
  return seq[0].size() > seq[1].size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // [a, b] from JSON, or the input cut at its first NUL as two texts.
  Json a, b;
  if (const auto args = fuzz::json_args(fuzz::as_text(data, size), 2)) {
    a = (*args)[0];
    b = (*args)[1];
  } else {
    const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 2);
    a = std::string(parts[0]);
    b = std::string(parts[1]);
  }
  const bool gt = updater::version_gt(a, b);
  const bool lt = updater::version_gt(b, a);
  fuzz::require(!(gt && lt), "never greater both ways");
  fuzz::require(!updater::version_gt(a, a), "never greater than itself");
  if (const auto expected = expected_gt(a, b)) fuzz::require(gt == *expected, "the version rule");
  return 0;
}
