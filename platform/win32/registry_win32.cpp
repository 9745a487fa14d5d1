#include "platform/win32/registry_win32.h"

#include <string>

#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/windows_api.h"

namespace oblenta::platform::win32 {

namespace {

// Registry functions return their error code directly, so GetLastError() plays no part here.
void check(LSTATUS status, const std::string& what) {
  if (status != ERROR_SUCCESS) throw_win32_error(static_cast<DWORD>(status), what);
}

class Win32Key final : public RegistryKey {
 public:
  // Takes ownership of key; path serves only to name the key in errors.
  Win32Key(HKEY key, std::string path) : key_(key), path_(std::move(path)) {}
  ~Win32Key() override { close(); }

  // Callers count up from 0 until nullopt. Adding or deleting values during such a walk can shift
  // the indexes, so names may be skipped or repeated.
  std::optional<std::string> value_name_at(std::uint32_t index) override {
    // 16383 characters is the longest value name the registry allows.
    std::wstring name(16384, L'\0');
    // Goes in as the buffer size with room for the terminator and comes back without it: 3 for a
    // value named "abc".
    DWORD len = static_cast<DWORD>(name.size());
    const LSTATUS s =
        ::RegEnumValueW(open_key(), index, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
    if (s == ERROR_NO_MORE_ITEMS) return std::nullopt;
    check(s, path_);
    name.resize(len);
    return to_utf8(name);
  }

  // Gives nullopt for a value of another type as well as for a missing one. REG_EXPAND_SZ text is
  // returned with its %VARIABLES% unexpanded.
  std::optional<std::string> get_string(const std::string& name) override {
    const std::wstring wname = to_wide(name);
    DWORD type = 0;
    DWORD bytes = 0;
    LSTATUS s = ::RegQueryValueExW(open_key(), wname.c_str(), nullptr, &type, nullptr, &bytes);
    if (s == ERROR_FILE_NOT_FOUND) return std::nullopt;
    check(s, path_ + "\\" + name);
    // The value may grow between the two calls: ask again with the size it reports.
    for (;;) {
      if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
      // The extra character covers an odd byte count and keeps the buffer from being empty: 10
      // bytes give 5 + 1 characters, a buffer of 12 bytes.
      std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
      DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
      s = ::RegQueryValueExW(open_key(), wname.c_str(), nullptr, &type,
                             reinterpret_cast<BYTE*>(data.data()), &size);
      if (s == ERROR_MORE_DATA) {
        bytes = size;
        continue;
      }
      if (s == ERROR_FILE_NOT_FOUND) return std::nullopt;
      check(s, path_ + "\\" + name);
      // Checked again because the value may have been replaced by one of another type since the
      // size was asked.
      if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
      // The stored text need not end in its terminator, nor stop at the first one.
      data.resize(size / sizeof(wchar_t));
      while (!data.empty() && data.back() == L'\0') data.pop_back();
      return to_utf8(data);
    }
  }

  std::optional<std::uint32_t> get_dword(const std::string& name) override {
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    const LSTATUS s = ::RegQueryValueExW(open_key(), to_wide(name).c_str(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(&data), &size);
    // A longer value of another type does not fit: that is no DWORD either.
    if (s == ERROR_FILE_NOT_FOUND || s == ERROR_MORE_DATA) return std::nullopt;
    check(s, path_ + "\\" + name);
    if (type != REG_DWORD || size != sizeof(data)) return std::nullopt;
    return data;
  }

  // Unlike the getters, this treats a missing value as an error and throws.
  void delete_value(const std::string& name) override {
    check(::RegDeleteValueW(open_key(), to_wide(name).c_str()), path_ + "\\" + name);
  }

  void set_string(const std::string& name, const std::string& data) override {
    const std::wstring w = to_wide(data);
    // REG_SZ data is the UTF-16 text with its terminator, sized in bytes.
    const DWORD bytes = static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t));
    // For "abc" bytes is (3 + 1) * 2 = 8, and c_str() guarantees that the terminator counted there
    // can be read.
    check(::RegSetValueExW(open_key(), to_wide(name).c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(w.c_str()), bytes),
          path_ + "\\" + name);
  }

  void set_dword(const std::string& name, std::uint32_t data) override {
    const DWORD d = data;
    check(::RegSetValueExW(open_key(), to_wide(name).c_str(), 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&d), sizeof(d)),
          path_ + "\\" + name);
  }

  // Returns the type and the raw bytes, with no conversion or trimming, so that put_value() can
  // write the same value back.
  std::optional<RegistryValue> get_value(const std::string& name) override {
    const std::wstring w = to_wide(name);
    for (;;) {
      DWORD type = 0;
      DWORD size = 0;
      LSTATUS s = ::RegQueryValueExW(open_key(), w.c_str(), nullptr, &type, nullptr, &size);
      if (s == ERROR_FILE_NOT_FOUND) return std::nullopt;
      check(s, path_ + "\\" + name);
      RegistryValue value{type, std::string(size, '\0')};
      s = ::RegQueryValueExW(open_key(), w.c_str(), nullptr, &type,
                             reinterpret_cast<BYTE*>(value.data.data()), &size);
      // Starts over with a new size query, which also notices if the value has since been deleted.
      if (s == ERROR_MORE_DATA) continue;  // it grew meanwhile
      if (s == ERROR_FILE_NOT_FOUND) return std::nullopt;
      check(s, path_ + "\\" + name);
      value.type = type;
      // The value may have shrunk between the calls; size now holds the bytes actually read.
      value.data.resize(size);
      return value;
    }
  }

  // Stores the bytes exactly as given. For string types the data must already be UTF-16 with its
  // terminator, as nothing is added here.
  void put_value(const std::string& name, const RegistryValue& value) override {
    check(::RegSetValueExW(open_key(), to_wide(name).c_str(), 0, value.type,
                           reinterpret_cast<const BYTE*>(value.data.data()),
                           static_cast<DWORD>(value.data.size())),
          path_ + "\\" + name);
  }

  // Returns only after the changes are on disk; without it Windows writes them out later, in its
  // own time.
  void flush() override { check(::RegFlushKey(open_key()), path_); }

  // May be called repeatedly: the null key_ marks the key as closed, and the destructor then does
  // nothing more.
  void close() override {
    if (key_ != nullptr) {
      ::RegCloseKey(key_);
      key_ = nullptr;
    }
  }

 private:
  // Every operation gets its handle here, so use after close() throws ERROR_INVALID_HANDLE with
  // the key's path.
  HKEY open_key() const {
    if (key_ == nullptr) throw_win32_error(ERROR_INVALID_HANDLE, path_);
    return key_;
  }

  HKEY key_;
  std::string path_;
};

class Win32Registry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> create_key(const std::string& subkey, KeyAccess access) override {
    const REGSAM sam = key_rights(access);
    HKEY key = nullptr;
    const std::string path = "HKEY_CURRENT_USER\\" + subkey;
    check(::RegCreateKeyExW(HKEY_CURRENT_USER, to_wide(subkey).c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, sam, nullptr, &key, nullptr),
          path);
    return std::make_unique<Win32Key>(key, path);
  }

  std::unique_ptr<RegistryKey> open_key(Hive hive, const std::string& subkey) override {
    const bool machine = hive == Hive::local_machine;
    const std::string path =
        std::string(machine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") + subkey;
    HKEY key = nullptr;
    // The policy keys are shared between the 32- and 64-bit views; ask for the native one.
    const LSTATUS s = ::RegOpenKeyExW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                                      to_wide(subkey).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key);
    // Only absence yields nullptr. A key that exists but can't be opened, for example for lack of
    // rights, throws.
    if (s == ERROR_FILE_NOT_FOUND || s == ERROR_PATH_NOT_FOUND) return nullptr;
    check(s, path);
    return std::make_unique<Win32Key>(key, path);
  }
};

}  // namespace

REGSAM key_rights(KeyAccess access) {
  switch (access) {
    case KeyAccess::all_access:
      return KEY_ALL_ACCESS;
    case KeyAccess::write:
      return KEY_WRITE;
    case KeyAccess::read:
      return KEY_READ;
    case KeyAccess::values:
      return KEY_QUERY_VALUE | KEY_SET_VALUE;
  }
  throw_win32_error(ERROR_INVALID_PARAMETER, "KeyAccess");
}

std::unique_ptr<Registry> make_registry() {
  return std::make_unique<Win32Registry>();
}

}  // namespace oblenta::platform::win32
