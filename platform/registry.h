#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace oblenta::platform {

// A value exactly as a key holds it, so that it can be put back unchanged: the registry's type
// code (REG_SZ 1, REG_DWORD 4, or any other) and the data in the form the platform keeps it
// (on Windows the raw bytes). Only for handing back to put_value.
struct RegistryValue {
  std::uint32_t type = 0;
  std::string data;
  bool operator==(const RegistryValue&) const = default;
};

// The access right a key is opened with: KEY_ALL_ACCESS, KEY_WRITE, KEY_READ, or only querying
// and setting values (KEY_QUERY_VALUE | KEY_SET_VALUE, all that the permission repair grants on
// the rule keys).
enum class KeyAccess { all_access, write, read, values };

// The two hives the program looks at. It writes only to the current user's.
enum class Hive { current_user, local_machine };

// An open key. Names and data are UTF-8. Every failure throws std::system_error carrying the
// system's message.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Name of the value at index (RegEnumValue); nullopt when there is none.
  virtual std::optional<std::string> value_name_at(std::uint32_t index) = 0;
  // Data of a REG_SZ or REG_EXPAND_SZ value (RegQueryValueEx; not expanded); nullopt when the
  // value is missing or of another type.
  virtual std::optional<std::string> get_string(const std::string& name) = 0;
  // Data of a REG_DWORD value; nullopt when the value is missing or of another type.
  virtual std::optional<std::uint32_t> get_dword(const std::string& name) = 0;
  virtual void delete_value(const std::string& name) = 0;
  virtual void set_string(const std::string& name, const std::string& data) = 0;  // REG_SZ
  virtual void set_dword(const std::string& name, std::uint32_t data) = 0;        // REG_DWORD
  // RegQueryValueEx: the value of that name, nullopt when there is none.
  virtual std::optional<RegistryValue> get_value(const std::string& name) = 0;
  // RegSetValueEx with a value that get_value gave.
  virtual void put_value(const std::string& name, const RegistryValue& value) = 0;
  virtual void flush() = 0;
  // Closing twice is harmless; the destructor closes a key left open.
  virtual void close() = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // RegCreateKeyEx in HKEY_CURRENT_USER: opens subkey (backslash-separated), creating it and
  // missing parents.
  virtual std::unique_ptr<RegistryKey> create_key(const std::string& subkey, KeyAccess access) = 0;
  // RegOpenKeyEx with KEY_READ: never creates anything; nullptr when the key does not exist.
  // Writing through the key fails.
  virtual std::unique_ptr<RegistryKey> open_key(Hive hive, const std::string& subkey) = 0;
};

}  // namespace oblenta::platform
