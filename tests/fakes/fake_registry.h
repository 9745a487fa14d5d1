/*
 * Keeps two maps from key path to an ordered list of values, one for each hive, and hands out key
 * objects that work directly on those maps. A test seeds the maps and adds failure rules, runs the
 * code under test through create_key and open_key, then inspects the values, the log and the count
 * of open keys. A key's operation takes the registry's lock, writes its log line, consults the
 * failure rules and then touches the values. Keys hold references into the registry, so it must
 * outlive them.
 */
#pragma once
// An in-memory registry for tests: HKEY_CURRENT_USER (the subkeys named alone) and
// HKEY_LOCAL_MACHINE (the machine_* calls). Keys keep their values in insertion order, every
// call is logged, and chosen operations can be told to fail.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace oblenta::fakes {

// Seeding, inspection and the failure rules take no lock, so a test uses them while no other
// thread is working on the registry. Key and value names compare exactly: "Run" and "run" are two
// names here, though Windows treats them as one.
class FakeRegistry : public platform::Registry {
 public:
  // What a failure rule can aim at. get_string counts as read and get_value as get, although both
  // log "get"; set covers set_string, set_dword and put_value. Closing a key has no entry, so no
  // rule can make it fail.
  enum class Op { create, open, enumerate, get, read, remove, set, flush };

  // The type string decides which of the other two members counts; the unused one stays empty or
  // zero.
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

  // The machine's hive, which the program only reads.
  void machine_add_key(const std::string& subkey) { machine_keys_[subkey]; }
  void machine_put_string(const std::string& subkey, const std::string& name,
                          const std::string& data) {
    put_in(machine_keys_, subkey, name, Value{"REG_SZ", data, 0});
  }
  void machine_put_dword(const std::string& subkey, const std::string& name, std::uint32_t data) {
    put_in(machine_keys_, subkey, name, Value{"REG_DWORD", {}, data});
  }
  // Looks for an entry of exactly this path. A parent known only through a key below it gives
  // false here, while open_key still opens it.
  bool machine_has_key(const std::string& subkey) const { return machine_keys_.count(subkey) != 0; }
  Values machine_values(const std::string& subkey) const {
    auto it = machine_keys_.find(subkey);
    // A missing key and a key without values both give an empty list; machine_has_key tells them
    // apart.
    return it == machine_keys_.end() ? Values{} : it->second;
  }
  // Erases this one entry. Keys below it stay, and while one does, open_key still finds the
  // removed path as their parent.
  void remove_key(const std::string& subkey) { keys_.erase(subkey); }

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
    // A value of the other type reads as absent, so a test also notices when the type is wrong.
    if (v == nullptr || v->type != "REG_SZ") return std::nullopt;
    return v->text;
  }
  std::optional<std::uint32_t> dword_value(const std::string& subkey,
                                           const std::string& name) const {
    const Value* v = find(subkey, name);
    if (v == nullptr || v->type != "REG_DWORD") return std::nullopt;
    return v->dword;
  }

  // Every call in order: "create <key> all|write", "open HKCU|HKLM <key>", "enum <key> <index>",
  // "get <key> <name>" (get_string and get_value), "delete <key> <name>", "set <key> <name>",
  // "flush <key>", "close <key>". Keys of the machine's hive are written "HKLM\\<key>" after the
  // first word. Failed calls are logged too.
  const std::vector<std::string>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  // Keys handed out and not closed yet.
  int open_keys() const { return open_keys_; }

  // --- Failure injection ------------------------------------------------------------------

  // Makes op fail with error on subkey (empty: every key) for the value name (empty: any).
  void fail(Op op, const std::string& subkey = {}, const std::string& value_name = {},
            std::errc error = std::errc::permission_denied) {
    // The count of -1 is never lowered, so the rule holds until clear_failures. A rule with a
    // value name cannot match create, open, enumerate or flush, which are checked with an empty
    // name.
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
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    log_.push_back("create " + subkey +
                   (access == platform::KeyAccess::all_access ? " all" : " write"));
    // Checked before the map is touched, so a create that fails leaves neither a new key nor a
    // raised open count.
    check(Op::create, subkey, {});
    // Adds an empty key when there is none; an existing key keeps its values.
    keys_[subkey];
    ++open_keys_;
    return std::make_unique<Key>(*this, keys_, subkey, subkey, access);
  }

  std::unique_ptr<platform::RegistryKey> open_key(platform::Hive hive,
                                                  const std::string& subkey) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const bool machine = hive == platform::Hive::local_machine;
    log_.push_back(std::string("open ") + (machine ? "HKLM " : "HKCU ") + subkey);
    const std::string shown = machine ? "HKLM\\" + subkey : subkey;
    // The rule is matched against the shown path, so one for a machine key must be written with
    // the "HKLM\\" prefix. As this comes before the existence test, an injected failure also
    // throws for a key that does not exist.
    check(Op::open, shown, {});
    auto& hive_keys = machine ? machine_keys_ : keys_;
    if (!exists(hive_keys, subkey)) return nullptr;
    ++open_keys_;
    // Keys from here are read-only: setting or deleting through them throws permission_denied.
    // Writing needs a key from create_key.
    return std::make_unique<Key>(*this, hive_keys, subkey, shown, platform::KeyAccess::read);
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
    // subkey finds the values in the hive; shown is the same path as it appears in the log, the
    // failure rules and the error texts.
    Key(FakeRegistry& owner, std::map<std::string, Values>& hive, std::string subkey,
        std::string shown, platform::KeyAccess access)
        : owner_(owner),
          hive_(hive),
          subkey_(std::move(subkey)),
          shown_(std::move(shown)),
          access_(access) {}
    ~Key() override { close(); }

    std::optional<std::string> value_name_at(std::uint32_t index) override {
      std::lock_guard<std::recursive_mutex> lock(owner_.mutex_);
      owner_.log_.push_back("enum " + shown_ + " " + std::to_string(index));
      usable(Op::enumerate, {});
      // KEY_WRITE holds no right to query values.
      if (access_ == platform::KeyAccess::write) deny(std::errc::permission_denied);
      const Values& vs = hive_[subkey_];
      // An index past the last value ends the enumeration with nullopt instead of an error.
      if (index >= vs.size()) return std::nullopt;
      return vs[index].first;
    }
    std::optional<std::string> get_string(const std::string& name) override {
      std::lock_guard<std::recursive_mutex> lock(owner_.mutex_);
      owner_.log_.push_back("get " + shown_ + " " + name);
      usable(Op::read, name);
      if (access_ == platform::KeyAccess::write) deny(std::errc::permission_denied);
      for (const auto& [n, v] : hive_[subkey_]) {
        if (n == name)
          return v.type == "REG_SZ" ? std::optional<std::string>(v.text) : std::nullopt;
      }
      return std::nullopt;
    }
    void delete_value(const std::string& name) override {
      std::lock_guard<std::recursive_mutex> lock(owner_.mutex_);
      owner_.log_.push_back("delete " + shown_ + " " + name);
      // The failure rules come before the access check, so a matching fail_once is used up even on
      // a key that may not write.
      usable(Op::remove, name);
      writable();
      Values& vs = hive_[subkey_];
      auto it = std::find_if(vs.begin(), vs.end(), [&](const auto& v) { return v.first == name; });
      if (it == vs.end()) deny(std::errc::no_such_file_or_directory);
      // Later values move down by one: with a, b, c, deleting a puts b at index 0. A caller that
      // deletes while enumerating has to allow for that.
      vs.erase(it);
    }
    void set_string(const std::string& name, const std::string& data) override {
      std::lock_guard<std::recursive_mutex> lock(owner_.mutex_);
      owner_.log_.push_back("set " + shown_ + " " + name);
      usable(Op::set, name);
      writable();
      owner_.put_in(hive_, subkey_, name, Value{"REG_SZ", data, 0});
    }
    void set_dword(const std::string& name, std::uint32_t data) override {
      std::lock_guard<std::recursive_mutex> lock(owner_.mutex_);
      owner_.log_.push_back("set " + shown_ + " " + name);
      usable(Op::set, name);
      writable();
      owner_.put_in(hive_, subkey_, name, Value{"REG_DWORD", {}, data});
    }
    std::optional<platform::RegistryValue> get_value(const std::string& name) override {
      std::lock_guard<std::recursive_mutex> lock(owner_.mutex_);
      owner_.log_.push_back("get " + shown_ + " " + name);
      usable(Op::get, name);
      const Value* v = find_here(name);
      if (v == nullptr) return std::nullopt;
      if (v->type == "REG_DWORD") {
        std::string bytes;
        // Lowest byte first, as Windows stores a REG_DWORD: 0x01020304 becomes the bytes 04 03 02
        // 01.
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v->dword >> (8 * i)) & 0xFF);
        return platform::RegistryValue{4, bytes};
      }
      return platform::RegistryValue{1, v->text};
    }
    void put_value(const std::string& name, const platform::RegistryValue& value) override {
      std::lock_guard<std::recursive_mutex> lock(owner_.mutex_);
      owner_.log_.push_back("set " + shown_ + " " + name);
      usable(Op::set, name);
      writable();
      // Type 4 is REG_DWORD. Any other type is stored as REG_SZ, so get_value later reports it as
      // type 1.
      if (value.type == 4) {
        std::uint32_t d = 0;
        for (int i = 0; i < 4 && i < static_cast<int>(value.data.size()); ++i) {
          // Missing bytes count as zero and bytes after the fourth are ignored: the two bytes 10
          // 01 (hex) give 0x0110, which is 272. The step through unsigned char keeps a byte of
          // 0x80 or more from spreading its sign into the higher bits.
          d |= static_cast<std::uint32_t>(static_cast<unsigned char>(value.data[i])) << (8 * i);
        }
        owner_.put_in(hive_, subkey_, name, Value{"REG_DWORD", {}, d});
      } else {
        owner_.put_in(hive_, subkey_, name, Value{"REG_SZ", value.data, 0});
      }
    }
    void flush() override {
      std::lock_guard<std::recursive_mutex> lock(owner_.mutex_);
      owner_.log_.push_back("flush " + shown_);
      usable(Op::flush, {});
    }
    void close() override {
      std::lock_guard<std::recursive_mutex> lock(owner_.mutex_);
      // The destructor closes too, so a second call must do nothing; otherwise the open count
      // would drop twice and the log would show two closes.
      if (closed_) return;
      closed_ = true;
      --owner_.open_keys_;
      owner_.log_.push_back("close " + shown_);
    }

   private:
    // The pointer leads into the key's value list and holds only until that list changes, so it is
    // used under the caller's lock.
    const Value* find_here(const std::string& name) {
      for (const auto& [n, v] : hive_[subkey_]) {
        if (n == name) return &v;
      }
      return nullptr;
    }
    void usable(Op op, const std::string& name) {
      // A closed key fails before the rules are consulted, so using one does not spend a
      // fail_once.
      if (closed_) deny(std::errc::bad_file_descriptor);
      owner_.check(op, shown_, name);
    }
    void writable() {
      if (access_ == platform::KeyAccess::read) deny(std::errc::permission_denied);
    }
    // Does not return, which lets delete_value use its iterator right after the check for a
    // missing name.
    [[noreturn]] void deny(std::errc e) {
      throw std::system_error(std::make_error_code(e), "fake registry: " + shown_);
    }

    FakeRegistry& owner_;
    std::map<std::string, Values>& hive_;
    std::string subkey_;
    std::string shown_;
    platform::KeyAccess access_;
    bool closed_ = false;
  };

  void put(const std::string& subkey, const std::string& name, Value value) {
    put_in(keys_, subkey, name, std::move(value));
  }
  static void put_in(std::map<std::string, Values>& hive, const std::string& subkey,
                     const std::string& name, Value value) {
    Values& vs = hive[subkey];
    auto it = std::find_if(vs.begin(), vs.end(), [&](const auto& v) { return v.first == name; });
    if (it != vs.end()) {
      // Replaces data and type in place, so a value set again keeps its position in the
      // enumeration; a new name goes to the end.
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
  // Throws for the first matching rule in the order they were added. Since the throw ends the
  // search, two equal fail_once rules make two calls fail, one each. A used-up rule stays in the
  // list with a count of 0 and is skipped.
  void check(Op op, const std::string& subkey, const std::string& name) {
    for (auto& f : failures_) {
      if (f.times != 0 && f.op == op && (f.subkey.empty() || f.subkey == subkey) &&
          (f.value_name.empty() || f.value_name == name)) {
        if (f.times > 0) --f.times;
        throw std::system_error(std::make_error_code(f.error), "fake registry: " + subkey);
      }
    }
  }

  // A key exists when it was made or a key below it was (parents need no entry of their own).
  static bool exists(const std::map<std::string, Values>& hive, const std::string& subkey) {
    if (hive.count(subkey) != 0) return true;
    // The trailing backslash limits the match to real subkeys: "Soft\\A" exists through
    // "Soft\\A\\B" but not through "Soft\\AB". In the sorted map, the first path not less than
    // this prefix starts with it if any path does.
    const std::string below = subkey + "\\";
    auto it = hive.lower_bound(below);
    return it != hive.end() && it->first.compare(0, below.size(), below) == 0;
  }

  std::map<std::string, Values> keys_;
  std::map<std::string, Values> machine_keys_;
  std::vector<std::string> log_;
  std::vector<Failure> failures_;
  int open_keys_ = 0;
  // The program's workers use the registry while the GUI thread may: one call at a time. A
  // copy of the registry gets a lock of its own.
  struct Lock : std::recursive_mutex {
    Lock() = default;
    // A mutex cannot be copied, so these two leave the other lock alone; without them FakeRegistry
    // itself could not be copied.
    Lock(const Lock&) {}
    Lock& operator=(const Lock&) { return *this; }
  };
  Lock mutex_;
};

}  // namespace oblenta::fakes
