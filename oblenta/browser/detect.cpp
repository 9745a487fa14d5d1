#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>

#include "base/text.h"
#include "oblenta/browser/browser.h"

namespace oblenta::browser {

namespace {

struct Candidates {
  const char* name;
  std::initializer_list<const char*> paths;         // in order; environment references expanded
  std::initializer_list<const char*> search_names;  // tried only when no path exists
};

const std::array<Candidates, 3>& table() {
  static const std::array<Candidates, 3> t = {{
      {"Edge",
       {"%ProgramFiles(x86)%\\Microsoft\\Edge\\Application\\msedge.exe",
        "%ProgramFiles%\\Microsoft\\Edge\\Application\\msedge.exe"},
#ifdef _WIN32
       {"msedge"}},
#else
       // The development run may open a Linux browser.
       {"msedge", "microsoft-edge"}},
#endif
      {"Chrome",
       {"%ProgramFiles%\\Google\\Chrome\\Application\\chrome.exe",
        "%ProgramFiles(x86)%\\Google\\Chrome\\Application\\chrome.exe",
        "%LocalAppData%\\Google\\Chrome\\Application\\chrome.exe"},
#ifdef _WIN32
       {"chrome"}},
#else
       {"chrome", "google-chrome", "chromium"}},
#endif
      {"Firefox",
       {"%ProgramFiles%\\Mozilla Firefox\\firefox.exe",
        "%ProgramFiles(x86)%\\Mozilla Firefox\\firefox.exe"},
       {"firefox"}},
  }};
  return t;
}

std::optional<std::filesystem::path> first_existing(const platform::Environment& env,
                                                    const Candidates& c) {
  for (const char* candidate : c.paths) {
    std::string text = candidate;
    if constexpr (std::filesystem::path::preferred_separator != '\\') {
      std::replace(text.begin(), text.end(), '\\', '/');
    }
    const auto path = base::path_from_utf8(env.expand(text));
    // An undefined reference leaves a relative path, which must not resolve in the current
    // directory.
    if (path.is_absolute() && env.is_regular_file(path)) return path;
  }
  for (const char* name : c.search_names) {
    if (auto found = env.find_on_path(name)) return found;
  }
  return std::nullopt;
}

}  // namespace

Browsers detect_browsers(const platform::Environment& env) {
  Browsers found;
  for (const auto& c : table()) {
    try {
      if (auto path = first_existing(env, c)) found.emplace_back(c.name, std::move(*path));
    } catch (const std::exception&) {
      // A browser that cannot be looked for is one that was not found.
    }
  }
  return found;
}

}  // namespace oblenta::browser
