#pragma once
// Ways to cut one fuzz input into the pieces a target needs, and the check that turns a broken
// property into a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace oblenta::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A broken property: libFuzzer keeps the input that caused it as the reproducer.
inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// The first byte (0 when there is none) and the rest.
struct Selector {
  uint8_t choice = 0;
  std::string_view rest;
};
inline Selector take_selector(std::string_view data) {
  if (data.empty()) return {};
  return {static_cast<uint8_t>(data.front()), data.substr(1)};
}

// The input cut at its first count - 1 NUL bytes; pieces that are missing are empty.
inline std::vector<std::string_view> split_parts(std::string_view data, size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const size_t nul = data.find('\0');
    if (nul == std::string_view::npos) break;
    parts.push_back(data.substr(0, nul));
    data.remove_prefix(nul + 1);
  }
  parts.push_back(data);
  parts.resize(count);
  return parts;
}

// The input as JSON, or nothing when it is not JSON.
inline std::optional<Json> json_of(std::string_view data) {
  Json value = Json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// How deeply arrays and objects nest in a value (a scalar is 0).
inline int nesting(const Json& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const Json& e : value) deepest = std::max(deepest, nesting(e));
    return deepest + 1;
  }
  return 0;
}

// What the readers take as JSON from outside: valid JSON text without a NUL byte, nested at most
// base::kMaxJsonDepth deep.
inline std::optional<Json> outside_json(std::string_view data) {
  if (data.find('\0') != std::string_view::npos) return std::nullopt;
  auto value = json_of(data);
  if (!value || nesting(*value) > base::kMaxJsonDepth) return std::nullopt;
  return value;
}

// n JSON arguments from the input: the elements of an array of exactly n, or else the whole
// value n times. Nothing when the input is not JSON.
inline std::optional<std::vector<Json>> json_args(std::string_view data, size_t n) {
  auto value = json_of(data);
  if (!value) return std::nullopt;
  if (value->is_array() && value->size() == n) return value->get<std::vector<Json>>();
  return std::vector<Json>(n, *value);
}

}  // namespace oblenta::fuzz
