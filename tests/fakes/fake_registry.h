#pragma once
// An in-memory HKEY_CURRENT_USER for tests: keys keep their values in insertion order, every call
// is logged, and chosen operations can be told to fail.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace oblenta::fakes {

class FakeRegistry : public platform::Registry {
 public:
  enum class Op { create, enumerate, get, remove, set, flush };

  struct Value {
    std::string type;  // "REG_SZ" or "REG_DWORD"
    std::string text;  // REG_SZ data
    std::uint32_t dword = 0;
  };
  using Values = std::vector<std::pair<std::string, Value>>;

  // --- Seeding and inspection -------------------------------------------------------------

  void add_key(const std::string& subkey) { keys_[subkey]; }
  void put_string(const std::string& subkey, const std::string& name, const std::string& data) {
    put(subkey, name, Value{"REG_SZ", data, 0});
  }
  void put_dword(const std::string& subkey, const std::string& name, std::uint32_t data) {
    put(subkey, name, Value{"REG_DWORD", {}, data});
  }

  bool has_key(const std::string& subkey) const { return keys_.count(subkey) != 0; }
  // The key's values in order; empty when the key does not exist.
  Values values(const std::string& subkey) const {
    auto it = keys_.find(subkey);
    return it == keys_.end() ? Values{} : it->second;
  }
  std::vector<std::string> value_names(const std::string& subkey) const {
    std::vector<std::string> names;
    for (const auto& [name, value] : values(subkey)) names.push_back(name);
    return names;
  }
  std::optional<std::string> string_value(const std::string& subkey,
                                          const std::string& name) const {
    const Value* v = find(subkey, name);
    if (v == nullptr || v->type != "REG_SZ") return std::nullopt;
    return v->text;
  }
  std::optional<std::uint32_t> dword_value(const std::string& subkey,
                                           const std::string& name) const {
    const Value* v = find(subkey, name);
    if (v == nullptr || v->type != "REG_DWORD") return std::nullopt;
    return v->dword;
  }

  // Every call in order: "create <key> all|write", "enum <key> <index>", "get <key> <name>",
  // "delete <key> <name>",
  // "set <key> <name>", "flush <key>", "close <key>". Failed calls are logged too.
  const std::vector<std::string>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  // Keys handed out and not closed yet.
  int open_keys() const { return open_keys_; }

  // --- Failure injection ------------------------------------------------------------------

  // Makes op fail with error on subkey (empty: every key) for the value name (empty: any).
  void fail(Op op, const std::string& subkey = {}, const std::string& value_name = {},
            std::errc error = std::errc::permission_denied) {
    failures_.push_back({op, subkey, value_name, error, -1});
  }
  // The same for the first matching call only; later ones succeed.
  void fail_once(Op op, const std::string& subkey = {}, const std::string& value_name = {},
                 std::errc error = std::errc::permission_denied) {
    failures_.push_back({op, subkey, value_name, error, 1});
  }
  void clear_failures() { failures_.clear(); }

  // --- platform::Registry -----------------------------------------------------------------

  std::unique_ptr<platform::RegistryKey> create_key(const std::string& subkey,
                                                    platform::KeyAccess access) override {
    log_.push_back("create " + subkey +
                   (access == platform::KeyAccess::all_access ? " all" : " write"));
    check(Op::create, subkey, {});
    keys_[subkey];
    ++open_keys_;
    return std::make_unique<Key>(*this, subkey, access);
  }

 private:
  struct Failure {
    Op op;
    std::string subkey;
    std::string value_name;
    std::errc error;
    int times;  // failures left; -1: every time
  };

  class Key : public platform::RegistryKey {
   public:
    Key(FakeRegistry& owner, std::string subkey, platform::KeyAccess access)
        : owner_(owner), subkey_(std::move(subkey)), access_(access) {}
    ~Key() override { close(); }

    std::optional<std::string> value_name_at(std::uint32_t index) override {
      owner_.log_.push_back("enum " + subkey_ + " " + std::to_string(index));
      usable(Op::enumerate, {});
      // KEY_WRITE holds no right to query values.
      if (access_ != platform::KeyAccess::all_access) deny(std::errc::permission_denied);
      const Values& vs = owner_.keys_[subkey_];
      if (index >= vs.size()) return std::nullopt;
      return vs[index].first;
    }
    void delete_value(const std::string& name) override {
      owner_.log_.push_back("delete " + subkey_ + " " + name);
      usable(Op::remove, name);
      Values& vs = owner_.keys_[subkey_];
      auto it = std::find_if(vs.begin(), vs.end(), [&](const auto& v) { return v.first == name; });
      if (it == vs.end()) deny(std::errc::no_such_file_or_directory);
      vs.erase(it);
    }
    void set_string(const std::string& name, const std::string& data) override {
      owner_.log_.push_back("set " + subkey_ + " " + name);
      usable(Op::set, name);
      owner_.put(subkey_, name, Value{"REG_SZ", data, 0});
    }
    void set_dword(const std::string& name, std::uint32_t data) override {
      owner_.log_.push_back("set " + subkey_ + " " + name);
      usable(Op::set, name);
      owner_.put(subkey_, name, Value{"REG_DWORD", {}, data});
    }
    std::optional<platform::RegistryValue> get_value(const std::string& name) override {
      owner_.log_.push_back("get " + subkey_ + " " + name);
      usable(Op::get, name);
      const Value* v = owner_.find(subkey_, name);
      if (v == nullptr) return std::nullopt;
      if (v->type == "REG_DWORD") {
        std::string bytes;
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v->dword >> (8 * i)) & 0xFF);
        return platform::RegistryValue{4, bytes};
      }
      return platform::RegistryValue{1, v->text};
    }
    void put_value(const std::string& name, const platform::RegistryValue& value) override {
      owner_.log_.push_back("set " + subkey_ + " " + name);
      usable(Op::set, name);
      if (value.type == 4) {
        std::uint32_t d = 0;
        for (int i = 0; i < 4 && i < static_cast<int>(value.data.size()); ++i) {
          d |= static_cast<std::uint32_t>(static_cast<unsigned char>(value.data[i])) << (8 * i);
        }
        owner_.put(subkey_, name, Value{"REG_DWORD", {}, d});
      } else {
        owner_.put(subkey_, name, Value{"REG_SZ", value.data, 0});
      }
    }
    void flush() override {
      owner_.log_.push_back("flush " + subkey_);
      usable(Op::flush, {});
    }
    void close() override {
      if (closed_) return;
      closed_ = true;
      --owner_.open_keys_;
      owner_.log_.push_back("close " + subkey_);
    }

   private:
    void usable(Op op, const std::string& name) {
      if (closed_) deny(std::errc::bad_file_descriptor);
      owner_.check(op, subkey_, name);
    }
    [[noreturn]] void deny(std::errc e) {
      throw std::system_error(std::make_error_code(e), "fake registry: " + subkey_);
    }

    FakeRegistry& owner_;
    std::string subkey_;
    platform::KeyAccess access_;
    bool closed_ = false;
  };

  void put(const std::string& subkey, const std::string& name, Value value) {
    Values& vs = keys_[subkey];
    auto it = std::find_if(vs.begin(), vs.end(), [&](const auto& v) { return v.first == name; });
    if (it != vs.end()) {
      it->second = std::move(value);
    } else {
      vs.emplace_back(name, std::move(value));
    }
  }
  const Value* find(const std::string& subkey, const std::string& name) const {
    auto k = keys_.find(subkey);
    if (k == keys_.end()) return nullptr;
    for (const auto& [n, v] : k->second) {
      if (n == name) return &v;
    }
    return nullptr;
  }
  void check(Op op, const std::string& subkey, const std::string& name) {
    for (auto& f : failures_) {
      if (f.times != 0 && f.op == op && (f.subkey.empty() || f.subkey == subkey) &&
          (f.value_name.empty() || f.value_name == name)) {
        if (f.times > 0) --f.times;
        throw std::system_error(std::make_error_code(f.error), "fake registry: " + subkey);
      }
    }
  }

  std::map<std::string, Values> keys_;
  std::vector<std::string> log_;
  std::vector<Failure> failures_;
  int open_keys_ = 0;
};

}  // namespace oblenta::fakes
