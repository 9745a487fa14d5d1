/*
 * Checks the registry wrapper against the real Windows registry. In some tests values go in
 * through a wrapper key and are read back with the plain API, in others the plain API stores them
 * and the wrapper reads them, so an error the wrapper made alike in both directions would still
 * show. Further tests stay within the wrapper and pin down its limits: access rights, wrong types,
 * missing values and closed keys. They work below a per-test key that the fixture names before the
 * test body and deletes after it.
 */
#include "platform/win32/registry_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/win32/windows_api.h"

namespace oblenta::platform::win32 {
namespace {

// Gives each test its own subkey path and its own Registry. raw_value and value_count look at the
// result through the plain API, independently of the wrapper under test, and both look only under
// HKEY_CURRENT_USER.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps parallel runs and neighbouring tests apart. Nothing is
    // created yet: a test creates the key when it needs it.
    root_ = "SOFTWARE\\OblentaTests\\" + std::to_string(::GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Takes the key with all its subkeys and values. The result is ignored, since a test may not
  // have created the key at all.
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(root_).c_str()); }

  // Reads a value back with the plain API: its type and raw bytes.
  std::pair<DWORD, std::string> raw_value(const std::string& subkey, const std::string& name) {
    DWORD type = 0;
    DWORD size = 0;
    const std::wstring k = to_wide(subkey);
    const std::wstring n = to_wide(name);
    // The first call passes no buffer and only learns the size; the second fetches the data.
    // RRF_NOEXPAND keeps a REG_EXPAND_SZ value as stored instead of replacing its variables.
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, k.c_str(), n.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                             &type, nullptr, &size),
              ERROR_SUCCESS);
    std::string bytes(size, '\0');
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, k.c_str(), n.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                             &type, bytes.data(), &size),
              ERROR_SUCCESS);
    // The second call sets size to the bytes it really copied, which can be fewer than the first
    // one announced.
    bytes.resize(size);
    return {type, bytes};
  }

  DWORD value_count(const std::string& subkey) {
    HKEY k = nullptr;
    EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(subkey).c_str(), 0, KEY_READ, &k),
              ERROR_SUCCESS);
    // Receives the number of values directly in the key; subkeys are not counted.
    DWORD count = 0;
    ::RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                       nullptr, nullptr, nullptr);
    ::RegCloseKey(k);
    return count;
  }

  std::string root_;
  std::unique_ptr<Registry> registry_ = make_registry();
};

TEST_F(RegistryTest, StringsRoundTripAsUtf16WithTheirTerminator) {
  const std::string subkey = root_ + "\\Policies\\AutoSelect";  // parents are created too
  const struct {
    std::string name;
    std::string data;
  } cases[] = {
      {"1",
       R"({"pattern": "https://[*.]sede.gob.es", "filter": {"ISSUER": {"CN": "AC FNMT Usuarios"}, "SUBJECT": {"CN": "MUÑOZ PÉREZ JOSÉ - 12345678Z"}}})"},
      {"2", "\"quoted\" back\\slash €漢字"},
      {"empty", ""},
      {"Ñombre", "valor"},
  };
  auto key = registry_->create_key(subkey, KeyAccess::all_access);
  for (const auto& c : cases) key->set_string(c.name, c.data);
  key->flush();
  key->close();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [type, bytes] = raw_value(subkey, c.name);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    const std::wstring w = to_wide(c.data);
    // The stored size counts the terminator, at two bytes per UTF-16 unit: "valor" takes (5 + 1) *
    // 2 = 12 bytes, and the empty string still takes 2.
    ASSERT_EQ(bytes.size(), (w.size() + 1) * sizeof(wchar_t));
    // The explicit length brings the terminator into the comparison; building the string from the
    // pointer alone would stop before it.
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), w.size() + 1),
              w + L'\0');
  }
}

TEST_F(RegistryTest, DwordValues) {
  const std::string subkey = root_ + "\\Edge";
  // Zero, one and the largest value show that the full unsigned range survives. Each round
  // overwrites the same value name.
  for (const std::uint32_t v : {0u, 1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(v);
    auto key = registry_->create_key(subkey, KeyAccess::write);
    key->set_dword("StartupBoostEnabled", v);
    key->flush();
    key->close();
    const auto [type, bytes] = raw_value(subkey, "StartupBoostEnabled");
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    ASSERT_EQ(bytes.size(), 4u);
    DWORD got = 0;
    // The bytes live in a char string, so they are copied into a DWORD rather than read through a
    // cast pointer.
    std::memcpy(&got, bytes.data(), 4);
    EXPECT_EQ(got, v);
  }
}

TEST_F(RegistryTest, DeletingTheValueAtIndexZeroUntilNoneIsLeftEmptiesTheKey) {
  const std::string subkey = root_ + "\\Chrome";
  auto key = registry_->create_key(subkey, KeyAccess::all_access);
  for (int i = 1; i <= 10; ++i) key->set_string(std::to_string(i), "rule " + std::to_string(i));
  key->set_string("written by someone else", "x");
  key->set_dword("Ñ", 7);
  int deleted = 0;
  // Deleting a value moves the later ones down, so index 0 is asked for again each time. An index
  // that advanced would skip names.
  while (auto name = key->value_name_at(0)) {
    key->delete_value(*name);
    // Ten rules and two other values make 12. A thirteenth pass means a deletion had no effect,
    // and the assertion stops the loop there.
    ASSERT_LE(++deleted, 12) << "the loop does not end";
  }
  EXPECT_EQ(deleted, 12);
  EXPECT_EQ(value_count(subkey), 0u);
  EXPECT_EQ(key->value_name_at(0), std::nullopt);
}

TEST_F(RegistryTest, ValueNamesAtEachIndexThenNone) {
  auto key = registry_->create_key(root_, KeyAccess::all_access);
  key->set_string("Ñandú", "a");
  key->set_string("b", "b");
  std::vector<std::string> names;
  for (std::uint32_t i = 0; auto n = key->value_name_at(i); ++i) names.push_back(*n);
  // The registry promises no order of enumeration, so the names are sorted first. "b" precedes
  // "Ñandú" because strings compare by unsigned byte, and Ñ starts with 0xC3 in UTF-8.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "Ñandú"}));
  // With two values, index 2 is the first past the end; 1000 lies far beyond it. Both give
  // nullopt, not an error.
  EXPECT_EQ(key->value_name_at(2), std::nullopt);
  EXPECT_EQ(key->value_name_at(1000), std::nullopt);
}

TEST_F(RegistryTest, FailuresCarryTheSystemMessage) {
  auto key = registry_->create_key(root_, KeyAccess::all_access);
  try {
    key->delete_value("missing");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    // The original Windows code must survive in the exception, so that a caller can tell a missing
    // value from other failures.
    EXPECT_EQ(e.code().value(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(e.code().message().empty());
    EXPECT_NE(std::string(e.what()).find(e.code().message()), std::string::npos);
  }
}

TEST_F(RegistryTest, WriteAccessCannotEnumerate) {
  // KEY_WRITE includes the right to set values but not the one to query them, which enumeration
  // needs.
  auto key = registry_->create_key(root_, KeyAccess::write);
  key->set_string("1", "x");
  EXPECT_THROW(key->value_name_at(0), std::system_error);
}

// Each access opens the key with its own right. Before, read asked for KEY_WRITE: a key meant
// for reading could be written and not read.
TEST_F(RegistryTest, EachAccessGetsItsOwnRight) {
  const struct {
    const char* name;
    KeyAccess access;
    REGSAM rights;
    bool can_read;
    bool can_write;
  } cases[] = {
      {"all_access", KeyAccess::all_access, KEY_ALL_ACCESS, true, true},
      {"write", KeyAccess::write, KEY_WRITE, false, true},
      {"read", KeyAccess::read, KEY_READ, true, false},
      {"values", KeyAccess::values, KEY_QUERY_VALUE | KEY_SET_VALUE, true, true},
  };
  // Seeded with full access, so that the cases which can read find a value there.
  registry_->create_key(root_, KeyAccess::all_access)->set_dword("d", 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key_rights(c.access), c.rights);
    auto key = registry_->create_key(root_, c.access);
    if (c.can_read) {
      EXPECT_EQ(key->get_dword("d"), 7u);
      // "d" is the sole value at this point in each round, because a writing case deletes the
      // value it sets below.
      EXPECT_EQ(key->value_name_at(0), "d");
    } else {
      EXPECT_THROW(key->get_dword("d"), std::system_error);
      EXPECT_THROW(key->value_name_at(0), std::system_error);
    }
    if (c.can_write) {
      EXPECT_NO_THROW(key->set_string(c.name, "x"));
      EXPECT_NO_THROW(key->delete_value(c.name));
    } else {
      EXPECT_THROW(key->set_string(c.name, "x"), std::system_error);
    }
  }
}

TEST_F(RegistryTest, DwordsReadBackOnlyAsDwords) {
  auto key = registry_->create_key(root_, KeyAccess::all_access);
  key->set_dword("zero", 0);
  key->set_dword("big", 0xFFFFFFFFu);
  key->set_string("text", "0");
  // Eight zero bytes are a valid REG_QWORD of 0. Reading it must give nullopt, not a DWORD cut
  // from its first half; likewise the text "0" is not parsed as a number.
  const std::string eight(8, '\0');
  key->put_value("qword", RegistryValue{REG_QWORD, eight});
  EXPECT_EQ(key->get_dword("zero"), 0u);
  EXPECT_EQ(key->get_dword("big"), 0xFFFFFFFFu);
  EXPECT_EQ(key->get_dword("text"), std::nullopt);
  EXPECT_EQ(key->get_dword("qword"), std::nullopt);
  EXPECT_EQ(key->get_dword("missing"), std::nullopt);
}

TEST_F(RegistryTest, ClosingTwiceIsHarmlessAndAClosedKeyFails) {
  auto key = registry_->create_key(root_, KeyAccess::all_access);
  key->close();
  key->close();
  EXPECT_THROW(key->set_string("1", "x"), std::system_error);
  EXPECT_THROW(key->flush(), std::system_error);
}

// Any value, of any type, comes back exactly as it was: what a failed write puts back.
TEST_F(RegistryTest, ValuesReadAsStoredArePutBackUnchanged) {
  const std::string k = root_ + "\\Back";
  HKEY raw = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, to_wide(k).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &raw, nullptr),
            ERROR_SUCCESS);
  const BYTE binary[] = {0, 1, 2, 0xFF};
  ::RegSetValueExW(raw, L"bin", 0, REG_BINARY, binary, sizeof binary);
  // The literal's own terminator follows the written one, which gives the double NUL that ends a
  // REG_MULTI_SZ: 9 units, 18 bytes.
  const wchar_t multi[] = L"uno\0dos\0";
  ::RegSetValueExW(raw, L"multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi),
                   sizeof multi);
  ::RegSetValueExW(raw, L"empty", 0, REG_SZ, nullptr, 0);
  ::RegCloseKey(raw);

  auto reg = make_registry();
  auto key = reg->create_key(k, KeyAccess::all_access);
  key->set_string("1", "Ñandú");
  std::vector<std::pair<std::string, RegistryValue>> saved;
  for (const char* name : {"bin", "multi", "empty", "1"}) {
    const auto v = key->get_value(name);
    ASSERT_TRUE(v.has_value()) << name;
    saved.emplace_back(name, *v);
  }
  // The length 4 is needed because the data begins with a NUL byte.
  EXPECT_EQ(saved[0].second, (RegistryValue{REG_BINARY, std::string("\0\1\2\xFF", 4)}));
  EXPECT_EQ(saved[1].second.type, static_cast<std::uint32_t>(REG_MULTI_SZ));
  EXPECT_EQ(saved[2].second, (RegistryValue{REG_SZ, ""}));
  EXPECT_EQ(key->get_value("absent"), std::nullopt);
  // Type and bytes are captured before the deletion, to compare with what put_value restores.
  const auto before = raw_value(k, "1");
  for (const auto& [name, v] : saved) key->delete_value(name);
  EXPECT_EQ(value_count(k), 0u);
  for (const auto& [name, v] : saved) key->put_value(name, v);
  key->close();
  EXPECT_EQ(raw_value(k, "1"), before);
  EXPECT_EQ(raw_value(k, "bin"), (std::pair<DWORD, std::string>{REG_BINARY, saved[0].second.data}));
  EXPECT_EQ(raw_value(k, "multi").second, saved[1].second.data);
}

TEST_F(RegistryTest, CreatingAnExistingKeyKeepsItsValues) {
  registry_->create_key(root_, KeyAccess::all_access)->set_string("kept", "yes");
  // The second create_key must open the existing key, not replace it with an empty one.
  auto again = registry_->create_key(root_, KeyAccess::all_access);
  EXPECT_EQ(again->value_name_at(0), "kept");
}

// Both hives read only: the values by name, nothing for a missing key, value or other type.
TEST_F(RegistryTest, OpenedForReadingInEitherHive) {
  for (const HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const bool machine = hive == HKEY_LOCAL_MACHINE;
    SCOPED_TRACE(machine ? "HKLM" : "HKCU");
    const std::string subkey = root_ + "\\Read";
    HKEY raw = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(hive, to_wide(subkey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &raw, nullptr),
              ERROR_SUCCESS);
    const std::wstring text = to_wide("MU\xC3\x91OZ \"JOS\xC3\x89\" \xE2\x82\xAC");
    ::RegSetValueExW(raw, L"1", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    // Stored without its terminator, as some tools write it.
    const std::wstring bare = L"sin fin";
    ::RegSetValueExW(raw, L"2", 0, REG_SZ, reinterpret_cast<const BYTE*>(bare.c_str()),
                     static_cast<DWORD>(bare.size() * sizeof(wchar_t)));
    const DWORD five = 5;
    ::RegSetValueExW(raw, L"3", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&five), sizeof five);
    // 40000 characters take 80002 bytes with the terminator, so reading them needs a buffer that
    // grows to the value's size.
    const std::wstring big(40000, L'x');
    ::RegSetValueExW(raw, L"4", 0, REG_SZ, reinterpret_cast<const BYTE*>(big.c_str()),
                     static_cast<DWORD>((big.size() + 1) * sizeof(wchar_t)));
    const std::wstring expand = L"%TEMP%\\x";
    ::RegSetValueExW(raw, L"5", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand.c_str()),
                     static_cast<DWORD>((expand.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(raw);

    const Hive h = machine ? Hive::local_machine : Hive::current_user;
    auto key = registry_->open_key(h, subkey);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->get_string("1"), "MU\xC3\x91OZ \"JOS\xC3\x89\" \xE2\x82\xAC");
    EXPECT_EQ(key->get_string("2"), "sin fin");
    // Value "3" is a REG_DWORD, and get_string does not turn the number into text.
    EXPECT_EQ(key->get_string("3"), std::nullopt);
    EXPECT_EQ(key->get_string("4"), std::string(40000, 'x'));
    EXPECT_EQ(key->get_string("9"), std::nullopt);
    // The names were written in ascending order, so index 0 is "1" whether the keys list by
    // creation or by name.
    EXPECT_EQ(key->value_name_at(0), "1");
    EXPECT_EQ(key->get_string("5"), "%TEMP%\\x");  // as stored, not expanded
    EXPECT_EQ(key->value_name_at(4), "5");
    EXPECT_EQ(key->value_name_at(5), std::nullopt);
    EXPECT_THROW(key->set_string("6", "x"), std::system_error);
    EXPECT_THROW(key->delete_value("1"), std::system_error);
    key->close();
    // Opening a missing key yields null and no exception, unlike create_key, which would make it.
    EXPECT_EQ(registry_->open_key(h, root_ + "\\Missing"), nullptr);
    // TearDown clears only HKEY_CURRENT_USER, so the machine hive's copy is deleted here.
    if (machine) ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, to_wide(root_).c_str());
  }
}

}  // namespace
}  // namespace oblenta::platform::win32
