#include "platform/posix/registry_file.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "base/file.h"
#include "base/json.h"
#include "base/text.h"

namespace oblenta::platform::posix {

namespace {

constexpr std::string_view kHive = "HKEY_CURRENT_USER\\";
constexpr std::string_view kMachineHive = "HKEY_LOCAL_MACHINE\\";

bool valid_subkey(const std::string& subkey) {
  return !subkey.empty() && subkey.front() != '\\' && subkey.back() != '\\' &&
         subkey.find("\\\\") == std::string::npos;
}

// Names compare as the registry compares them, without regard to case.
bool same_name(std::string_view a, std::string_view b) {
  return base::to_lower(a) == base::to_lower(b);
}

// The member whose name matches, or end().
template <typename Object>
auto find_named(Object& obj, std::string_view name) -> decltype(obj.begin()) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (same_name(it.key(), name)) return it;
  }
  return obj.end();
}

[[noreturn]] void fail(std::errc code, const std::string& what) {
  throw std::system_error(std::make_error_code(code), what);
}

// What every key of one registry shares: the file, its last known content and the keys
// changed since the last write.
struct Store {
  std::mutex mutex;
  std::filesystem::path file;
  Json doc = Json::object();
  std::set<std::string> unsaved;

  explicit Store(std::filesystem::path f) : file(std::move(f)) {}

  ~Store() {
    if (unsaved.empty()) return;
    try {
      save();
    } catch (const std::exception&) {
      // Nothing to report to at this point; every flush has already been written.
    }
  }

  // Takes the file's content, keeping this process's unsaved keys over it.
  void reload() {
    Json fresh = Json::object();
    std::error_code ec;
    if (std::filesystem::exists(file, ec) || ec) {
      const std::string bytes = base::read_file(file);
      // Depth-limited like every reader of outside text: a deep file is no registry file.
      fresh = base::parse_json(bytes, /*allow_exceptions=*/false);
      bool valid = fresh.is_object();
      for (auto it = fresh.begin(); valid && it != fresh.end(); ++it) {
        valid =
            (it.key().starts_with(kHive) || it.key().starts_with(kMachineHive)) && it->is_object();
      }
      if (!valid)
        fail(std::errc::invalid_argument, base::path_to_utf8(file) + " is not a registry file");
    }
    for (const auto& name : unsaved) {
      if (auto it = doc.find(name); it != doc.end()) fresh[name] = *it;
    }
    doc = std::move(fresh);
  }

  void save() {
    reload();
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    base::write_file_atomic(file, doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    unsaved.clear();
  }

  // The key's values for reading; nothing is added to the document.
  const Json& values_or_none(const std::string& key) const {
    static const Json none = Json::object();
    auto it = doc.find(key);
    return it != doc.end() && it->is_object() ? *it : none;
  }

  Json& values_of(const std::string& key) {
    Json& v = doc[key];
    if (!v.is_object()) v = Json::object();
    return v;
  }
};

class FileKey : public RegistryKey {
 public:
  FileKey(std::shared_ptr<Store> store, std::string name, KeyAccess access)
      : store_(std::move(store)), name_(std::move(name)), access_(access) {}
  ~FileKey() override { close(); }

  std::optional<std::string> value_name_at(std::uint32_t index) override {
    std::lock_guard lock(store_->mutex);
    usable();
    // KEY_WRITE gives no right to query values.
    if (access_ == KeyAccess::write) fail(std::errc::permission_denied, name_);
    const Json& values = store_->values_or_none(name_);
    if (index >= values.size()) return std::nullopt;
    auto it = values.begin();
    std::advance(it, index);
    return it.key();
  }

  std::optional<std::string> get_string(const std::string& name) override {
    std::lock_guard lock(store_->mutex);
    const Json* value = readable(name);
    if (value == nullptr) return std::nullopt;
    auto type = value->find("type");
    auto data = value->find("data");
    if (type == value->end() || (*type != "REG_SZ" && *type != "REG_EXPAND_SZ") ||
        data == value->end() || !data->is_string()) {
      return std::nullopt;
    }
    return data->get<std::string>();
  }

  std::optional<std::uint32_t> get_dword(const std::string& name) override {
    std::lock_guard lock(store_->mutex);
    const Json* value = readable(name);
    if (value == nullptr || text_of(*value, "type") != "REG_DWORD") return std::nullopt;
    auto data = value->find("data");
    if (data == value->end() || !data->is_number_unsigned() ||
        data->get<std::uint64_t>() > 0xFFFFFFFFu) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(data->get<std::uint64_t>());
  }

  void delete_value(const std::string& name) override {
    std::lock_guard lock(store_->mutex);
    usable();
    writable();
    Json& values = store_->values_of(name_);
    auto it = find_named(values, name);
    if (it == values.end()) fail(std::errc::no_such_file_or_directory, name_ + "\\" + name);
    values.erase(it);
    store_->unsaved.insert(name_);
  }

  void set_string(const std::string& name, const std::string& data) override {
    Json value = Json::object();
    value["type"] = "REG_SZ";
    value["data"] = data;
    set(name, std::move(value));
  }

  void set_dword(const std::string& name, std::uint32_t data) override {
    Json value = Json::object();
    value["type"] = "REG_DWORD";
    value["data"] = data;
    set(name, std::move(value));
  }

  // The stand-in keeps each value as {"type": ..., "data": ...}; that object is the data here.
  std::optional<RegistryValue> get_value(const std::string& name) override {
    std::lock_guard lock(store_->mutex);
    usable();
    const Json& values = store_->values_or_none(name_);
    auto it = find_named(values, name);
    if (it == values.end()) return std::nullopt;
    const std::string type = it->is_object() ? text_of(*it, "type") : "";
    const std::uint32_t code = type == "REG_SZ" ? 1 : type == "REG_DWORD" ? 4 : 0;
    return RegistryValue{code, it->dump()};
  }

  void put_value(const std::string& name, const RegistryValue& value) override {
    Json stored = Json::parse(value.data, nullptr, /*allow_exceptions=*/false);
    if (stored.is_discarded()) fail(std::errc::invalid_argument, name_ + "\\" + name);
    set(name, std::move(stored));
  }

  void flush() override {
    std::lock_guard lock(store_->mutex);
    usable();
    // A key opened for reading has nothing of its own to write.
    if (access_ != KeyAccess::read) store_->save();
  }

  void close() override {
    std::lock_guard lock(store_->mutex);
    closed_ = true;
  }

 private:
  void usable() const {
    if (closed_) fail(std::errc::bad_file_descriptor, name_);
  }

  // The stored {"type", "data"} object of the value, for reading; null when there is none.
  // KEY_WRITE gives no right to query values. The caller holds the store's lock.
  const Json* readable(const std::string& name) const {
    usable();
    if (access_ == KeyAccess::write) fail(std::errc::permission_denied, name_);
    const Json& values = store_->values_or_none(name_);
    auto it = find_named(values, name);
    return it == values.end() || !it->is_object() ? nullptr : &*it;
  }

  void writable() const {
    if (access_ == KeyAccess::read) fail(std::errc::permission_denied, name_);
  }

  void set(const std::string& name, Json value) {
    std::lock_guard lock(store_->mutex);
    usable();
    writable();
    Json& values = store_->values_of(name_);
    // An existing value keeps its name and place.
    if (auto it = find_named(values, name); it != values.end()) {
      *it = std::move(value);
    } else {
      values[name] = std::move(value);
    }
    store_->unsaved.insert(name_);
  }

  std::shared_ptr<Store> store_;
  std::string name_;
  KeyAccess access_;
  bool closed_ = false;
};

class FileRegistry : public Registry {
 public:
  explicit FileRegistry(const std::filesystem::path& file)
      : store_(std::make_shared<Store>(file)) {}

  std::unique_ptr<RegistryKey> create_key(const std::string& subkey, KeyAccess access) override {
    if (!valid_subkey(subkey)) fail(std::errc::invalid_argument, "registry key \"" + subkey + "\"");
    std::lock_guard lock(store_->mutex);
    store_->reload();
    std::string name = std::string(kHive) + subkey;
    if (auto it = find_named(store_->doc, name); it != store_->doc.end()) {
      name = it.key();
    } else {
      // Parent keys need no entry of their own: they are the prefixes of the names.
      store_->doc[name] = Json::object();
      store_->unsaved.insert(name);
      try {
        store_->save();
      } catch (...) {
        store_->doc.erase(name);
        store_->unsaved.erase(name);
        throw;
      }
    }
    return std::make_unique<FileKey>(store_, name, access);
  }

  std::unique_ptr<RegistryKey> open_key(Hive hive, const std::string& subkey) override {
    if (!valid_subkey(subkey)) fail(std::errc::invalid_argument, "registry key \"" + subkey + "\"");
    std::lock_guard lock(store_->mutex);
    store_->reload();
    const std::string wanted =
        std::string(hive == Hive::local_machine ? kMachineHive : kHive) + subkey;
    auto it = find_named(store_->doc, wanted);
    if (it != store_->doc.end())
      return std::make_unique<FileKey>(store_, it.key(), KeyAccess::read);
    // A parent key has no entry of its own: it exists when a key below it does.
    const std::string below = base::to_lower(wanted + "\\");
    for (auto k = store_->doc.begin(); k != store_->doc.end(); ++k) {
      if (base::to_lower(k.key()).starts_with(below)) {
        return std::make_unique<FileKey>(store_, wanted, KeyAccess::read);
      }
    }
    return nullptr;
  }

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace

std::unique_ptr<Registry> make_file_registry(const std::filesystem::path& file) {
  return std::make_unique<FileRegistry>(file);
}

}  // namespace oblenta::platform::posix
