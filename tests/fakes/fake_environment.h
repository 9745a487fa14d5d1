#pragma once
// An environment for tests: variables, the files and folders that exist, a search-path table and
// fixed folders, all set directly through the public members.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "platform/environment.h"

namespace oblenta::fakes {

class FakeEnvironment : public platform::Environment {
 public:
  std::map<std::string, std::string> vars;             // name to value (exact names)
  std::set<std::filesystem::path> files;               // existing regular files
  std::set<std::filesystem::path> dirs;                // existing folders (never regular files)
  std::map<std::string, std::filesystem::path> path;   // find_on_path: name to full path
  std::map<std::string, std::filesystem::path> tools;  // system_tool: name to full path
  std::filesystem::path temp{"/fake/temp"};
  std::filesystem::path roaming{"/fake/home/.config"};
  std::filesystem::path program{"/fake/bin/oblenta"};

  std::optional<std::string> get(const std::string& name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }

  // %NAME% with a defined NAME is replaced; anything else stays as written.
  std::string expand(const std::string& text) const override {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t open = text.find('%', pos);
      const std::size_t close = open == std::string::npos ? open : text.find('%', open + 1);
      if (close == std::string::npos) break;
      out.append(text, pos, open - pos);
      const auto value = get(text.substr(open + 1, close - open - 1));
      out += value ? *value : text.substr(open, close - open + 1);
      pos = close + 1;
    }
    out.append(text, pos, std::string::npos);
    return out;
  }

  bool is_regular_file(const std::filesystem::path& p) const override {
    return files.count(p) != 0;
  }

  std::optional<std::filesystem::path> find_on_path(const std::string& name) const override {
    auto it = path.find(name);
    if (it == path.end()) return std::nullopt;
    return it->second;
  }

  std::filesystem::path temp_dir() const override { return temp; }
  std::filesystem::path roaming_appdata_fallback() const override { return roaming; }
  std::filesystem::path program_path() const override { return program; }

  std::filesystem::path system_tool(const std::string& name) const override {
    auto it = tools.find(name);
    if (it == tools.end()) {
      throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), name);
    }
    return it->second;
  }
};

}  // namespace oblenta::fakes
