/*
 * Exercises a registry kept in one JSON file, where each key is a member named by its full path,
 * hive included, and holds its values as type and data. The tests change values through keys
 * obtained from the registry and then parse the file on their own to see what reached the disk. A
 * created key is written at once; value changes must be there after a flush, or at the latest when
 * the registry is destroyed. Some tests open a second registry on the same file to play another
 * writer. The rest covers access rights, names that ignore case, and content that must be refused
 * without being touched.
 */
#include "platform/posix/registry_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "tests/base/test_files.h"

namespace oblenta::platform::posix {
namespace {

// The subkey as callers pass it. kFull is the same key as the file names it, because create_key
// works in the user's hive.
const std::string kKey = "SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls";
const std::string kFull = "HKEY_CURRENT_USER\\" + kKey;

// GoogleTest builds a new object for each test, so no test sees another's file or registry.
class RegistryFile : public ::testing::Test {
 protected:
  // Reads the disk on each call and does not go through reg, so it shows what was written and not
  // what the registry holds in memory.
  Json file_doc() const { return Json::parse(base::read_file(file)); }
  // Asks for index 0, 1, 2 and so on until there is no name. The key needs the right to enumerate;
  // with KeyAccess::write the first call throws.
  std::vector<std::string> names(RegistryKey& key) {
    std::vector<std::string> out;
    for (std::uint32_t i = 0;; ++i) {
      auto n = key.value_name_at(i);
      if (!n) return out;
      out.push_back(*n);
    }
  }

  // The declaration order is needed: file is built from dir, and reg from file. Destruction runs
  // backwards, so a registry that still has changes to write goes before its folder is removed.
  test_support::TempDir dir;
  std::filesystem::path file = dir / "state" / "oblenta" / "registry.json";
  std::unique_ptr<Registry> reg = make_file_registry(file);
};

TEST_F(RegistryFile, LayoutWithValuesInOrder) {
  auto key = reg->create_key(kKey, KeyAccess::all_access);
  // "2" is set before "1" so that the order of creation differs from the sorted one.
  key->set_string("2", "dos");
  key->set_string("1", "{\"pattern\": \"MU\xC3\x91OZ\"}");
  key->set_dword("StartupBoostEnabled", 0);
  key->flush();
  key->close();
  const Json expected = Json::parse(
      R"({"HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls": {
      "2": {"type": "REG_SZ", "data": "dos"},
      "1": {"type": "REG_SZ", "data": "{\"pattern\": \"MU\u00d1OZ\"}"},
      "StartupBoostEnabled": {"type": "REG_DWORD", "data": 0}}})");
  // Parsed documents compare equal whether the letter is escaped or not, which is why the raw
  // bytes are searched as well.
  EXPECT_EQ(file_doc(), expected);
  // Non-ASCII is written as itself.
  EXPECT_NE(base::read_file(file).find("MU\xC3\x91OZ"), std::string::npos);
  // The folder holds nothing else, so writing leaves no temporary file behind.
  EXPECT_EQ(test_support::names_in(file.parent_path()),
            (std::vector<std::string>{"registry.json"}));
}

TEST_F(RegistryFile, CreatingAKeyWritesItAtOnce) {
  auto key = reg->create_key(kKey, KeyAccess::all_access);
  // No flush has been called: the key is already in the file, as an empty object.
  EXPECT_EQ(file_doc(),
            Json::parse("{\"" +
                        std::string("HKEY_CURRENT_USER\\\\SOFTWARE\\\\Policies\\\\Google"
                                    "\\\\Chrome\\\\AutoSelectCertificateForUrls") +
                        "\": {}}"));
  EXPECT_EQ(key->value_name_at(0), std::nullopt);
}

TEST_F(RegistryFile, EnumerateDeleteAndReplace) {
  auto key = reg->create_key(kKey, KeyAccess::all_access);
  for (const char* n : {"a", "b", "c"}) key->set_string(n, n);
  key->set_string("B", "again");  // same value: keeps its name and place
  EXPECT_EQ(names(*key), (std::vector<std::string>{"a", "b", "c"}));
  // Deleting ignores case too. The later values move up, so index 0 is now "b"; a caller that
  // deletes while it enumerates has to allow for that.
  key->delete_value("A");
  EXPECT_EQ(names(*key), (std::vector<std::string>{"b", "c"}));
  EXPECT_THROW(key->delete_value("missing"), std::system_error);
  // Called a second time to look at the error code, since EXPECT_THROW checks just the type.
  // Callers can tell a missing value from other failures by it.
  try {
    key->delete_value("missing");
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  key->flush();
  EXPECT_EQ(file_doc()[kFull]["b"]["data"], "again");
  // Three values were set and one deleted; "B" replaced the data of "b" and added no member.
  EXPECT_EQ(file_doc()[kFull].size(), 2u);
}

// Values of any type, hand-written ones included, come back as they were stored.
TEST_F(RegistryFile, ValuesReadAsStoredArePutBackUnchanged) {
  const std::string full = "HKEY_CURRENT_USER\\SOFTWARE\\X";
  std::filesystem::create_directories(file.parent_path());
  base::write_file_atomic(
      file,
      R"({"HKEY_CURRENT_USER\\SOFTWARE\\X": {"bin": {"type": "REG_BINARY", "data": [0, 255]}}})");
  {
    auto key = reg->create_key("SOFTWARE\\X", KeyAccess::all_access);
    key->set_string("s", "Ñandú");
    key->set_dword("d", 7);
    const auto bin = key->get_value("bin");
    const auto str = key->get_value("S");
    const auto dw = key->get_value("d");
    ASSERT_TRUE(bin && str && dw);
    // 1 and 4 are the Windows numbers of REG_SZ and REG_DWORD. REG_BINARY gives 0 here, not its
    // Windows number 3, so the type number alone does not say what was stored.
    EXPECT_EQ(bin->type, 0u);
    EXPECT_EQ(str->type, 1u);
    EXPECT_EQ(dw->type, 4u);
    EXPECT_EQ(key->get_value("absent"), std::nullopt);
    // "s" and "d" have not been flushed at this point, so below they are checked against literals
    // and only "bin" against this copy.
    const Json before = file_doc();
    for (const char* n : {"bin", "s", "d"}) key->delete_value(n);
    key->put_value("bin", *bin);
    key->put_value("s", *str);
    key->put_value("d", *dw);
    // The second member of a RegistryValue must be JSON text; anything else is refused when it is
    // put back.
    EXPECT_THROW(key->put_value("x", RegistryValue{1, "not json"}), std::system_error);
    key->flush();
    const Json after = file_doc();
    EXPECT_EQ(after[full]["bin"], before[full]["bin"]);
    EXPECT_EQ(after[full]["s"]["data"], "Ñandú");
    EXPECT_EQ(after[full]["d"]["data"], 7);
  }
}

TEST_F(RegistryFile, KeyNamesIgnoreCase) {
  // The key is a temporary, gone at the end of the statement without flush or close. Its value
  // must still be visible to the next key of the same registry.
  reg->create_key(kKey, KeyAccess::all_access)->set_string("1", "x");
  auto again = reg->create_key("software\\POLICIES\\google\\chrome\\autoselectcertificateforurls",
                               KeyAccess::all_access);
  EXPECT_EQ(again->value_name_at(0), "1");
  again->flush();
  // The second spelling found the existing key; a second member would mean that the two had been
  // kept apart.
  EXPECT_EQ(file_doc().size(), 1u);
}

TEST_F(RegistryFile, WriteAccessCannotEnumerate) {
  auto key = reg->create_key("SOFTWARE\\Policies\\Microsoft\\Edge", KeyAccess::write);
  key->set_dword("StartupBoostEnabled", 0);
  EXPECT_THROW(key->value_name_at(0), std::system_error);
  key->flush();
  EXPECT_EQ(file_doc()["HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Microsoft\\Edge"]
                      ["StartupBoostEnabled"]["type"],
            "REG_DWORD");
}

TEST_F(RegistryFile, DwordsReadBackOnlyAsDwords) {
  auto key = reg->create_key(kKey, KeyAccess::values);
  key->set_dword("zero", 0);
  // The largest DWORD: it has to come back unsigned, not as -1.
  key->set_dword("big", 0xFFFFFFFFu);
  key->set_string("text", "0");
  EXPECT_EQ(key->get_dword("zero"), 0u);
  EXPECT_EQ(key->get_dword("big"), 0xFFFFFFFFu);
  // Text that looks like a number is not converted; a value of another type reads like a missing
  // one.
  EXPECT_EQ(key->get_dword("text"), std::nullopt);
  EXPECT_EQ(key->get_dword("missing"), std::nullopt);
  key->flush();
  EXPECT_EQ(reg->open_key(Hive::current_user, kKey)->get_dword("zero"), 0u);
  // Lack of read access throws instead of giving an empty result, which a caller would take for a
  // missing value.
  EXPECT_THROW(reg->create_key(kKey, KeyAccess::write)->get_dword("zero"), std::system_error);
}

TEST_F(RegistryFile, ClosedKeyRefusesAndClosingTwiceIsHarmless) {
  auto key = reg->create_key(kKey, KeyAccess::all_access);
  key->close();
  EXPECT_NO_THROW(key->close());
  EXPECT_THROW(key->set_string("1", "x"), std::system_error);
  EXPECT_THROW(key->value_name_at(0), std::system_error);
  EXPECT_THROW(key->flush(), std::system_error);
}

TEST_F(RegistryFile, BadKeyNamesRefused) {
  // Each of these has an empty part between, before or after the separators, or is empty
  // altogether.
  for (const char* bad : {"", "\\SOFTWARE", "SOFTWARE\\", "SOFTWARE\\\\X"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(reg->create_key(bad, KeyAccess::all_access), std::system_error);
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(RegistryFile, ReadAgainOnCreateKey) {
  reg->create_key(kKey, KeyAccess::all_access)->flush();
  // Another writer (a second instance, or the user) changes the file.
  auto other = make_file_registry(file);
  auto o = other->create_key(kKey, KeyAccess::all_access);
  o->set_string("foreign", "x");
  o->flush();
  // reg has read the file before, so finding "foreign" shows that create_key reads it again and
  // does not rely on what it remembers.
  auto key = reg->create_key(kKey, KeyAccess::all_access);
  EXPECT_EQ(key->value_name_at(0), "foreign");
}

TEST_F(RegistryFile, FlushKeepsOtherWritersKeys) {
  auto mine = reg->create_key(kKey, KeyAccess::all_access);
  auto other = make_file_registry(file);
  auto theirs = other->create_key("SOFTWARE\\Other", KeyAccess::all_access);
  theirs->set_string("v", "1");
  theirs->flush();
  mine->set_string("1", "rule");
  // This registry last read the file before SOFTWARE\Other was written. Flushing that older copy
  // as it stands would erase the other writer's key, so its own changes have to be merged into the
  // current file.
  mine->flush();
  const Json doc = file_doc();
  EXPECT_EQ(doc["HKEY_CURRENT_USER\\SOFTWARE\\Other"]["v"]["data"], "1");
  EXPECT_EQ(doc[kFull]["1"]["data"], "rule");
}

TEST_F(RegistryFile, UnflushedChangesAreNotLost) {
  {
    auto a = reg->create_key("SOFTWARE\\A", KeyAccess::all_access);
    auto b = reg->create_key("SOFTWARE\\B", KeyAccess::all_access);
    a->set_string("a", "1");
    b->set_string("b", "2");
    b->flush();  // writes A's change as well
    EXPECT_EQ(file_doc()["HKEY_CURRENT_USER\\SOFTWARE\\A"]["a"]["data"], "1");
    // Both keys go out of scope with this change unflushed, and it must still be on disk once reg
    // is gone.
    a->set_string("late", "3");
  }
  reg.reset();  // the registry goes away with a change never flushed
  EXPECT_EQ(file_doc()["HKEY_CURRENT_USER\\SOFTWARE\\A"]["late"]["data"], "3");
}

TEST_F(RegistryFile, DamagedFileRefusedAndKept) {
  // Empty, not JSON, a list at the top, a key that holds a list, a key name without a hive, and
  // text that is cut off.
  const char* contents[] = {
      "",        "not json", "[]", "{\"HKEY_CURRENT_USER\\\\X\": []}", "{\"SOFTWARE\\\\X\": {}}",
      "{\"HKEY",
  };
  std::filesystem::create_directories(file.parent_path());
  for (const std::string c : contents) {
    SCOPED_TRACE(c);
    test_support::put_file(file, c);
    EXPECT_THROW(reg->create_key(kKey, KeyAccess::all_access), std::system_error);
    // Refusing leaves the bytes as they were, so content that may be repairable by hand is not
    // lost.
    EXPECT_EQ(base::read_file(file), c);
  }
}

// Read with the depth-limited reader (before: the whole nest was taken in, and copying and
// writing it back recursed once per level until the stack ran out).
TEST_F(RegistryFile, DeeplyNestedFileRefusedAndKept) {
  const std::string deep =
      "{\"HKEY_CURRENT_USER\\\\SOFTWARE\\\\A\": {\"1\": " + std::string(20000, '[') +
      std::string(20000, ']') + "}}";
  std::filesystem::create_directories(file.parent_path());
  test_support::put_file(file, deep);
  // The second attempt shows that the first refusal left nothing in memory that would let the key
  // be created.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(reg->create_key(kKey, KeyAccess::all_access), std::system_error);
  }
  EXPECT_EQ(base::read_file(file), deep);
}

TEST_F(RegistryFile, FolderThatCannotBeCreated) {
  // A plain file named "state" stands where the registry needs a folder, so the path below it
  // cannot be made.
  test_support::put_file(dir / "state", "a file where the folder should be");
  EXPECT_THROW(reg->create_key(kKey, KeyAccess::all_access), std::system_error);
  // The failed creation left nothing behind to be written later.
  std::filesystem::remove(dir / "state");
  auto key = reg->create_key("SOFTWARE\\Other", KeyAccess::all_access);
  // One member, SOFTWARE\Other: the key whose creation failed has not come back with this write.
  EXPECT_EQ(file_doc().size(), 1u);
}

// Two threads of one process, each with its own key, flushing all the time.
TEST_F(RegistryFile, TwoThreads) {
  constexpr int kRounds = 25;
  // Both threads share reg, and each writes to its own subkey. The key created again in each round
  // makes the registry reread the file while the other thread may be flushing.
  auto work = [&](const std::string& subkey) {
    auto key = reg->create_key(subkey, KeyAccess::all_access);
    for (int i = 0; i < kRounds; ++i) {
      key->set_string(std::to_string(i), subkey);
      key->flush();
      reg->create_key(subkey, KeyAccess::all_access)->value_name_at(0);
    }
  };
  std::thread a(work, "SOFTWARE\\A");
  std::thread b(work, "SOFTWARE\\B");
  a.join();
  b.join();
  const Json doc = file_doc();
  // Values "0" to "24" under each key. A flush that overwrote the other thread's work with an
  // older copy could leave fewer than 25.
  EXPECT_EQ(doc["HKEY_CURRENT_USER\\SOFTWARE\\A"].size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(doc["HKEY_CURRENT_USER\\SOFTWARE\\B"].size(), static_cast<std::size_t>(kRounds));
}

TEST_F(RegistryFile, TheMachinesSectionIsReadOnly) {
  std::filesystem::create_directories(file.parent_path());
  // The same subkey stands in both hives with different data, so the text read shows which section
  // answered.
  base::write_file_atomic(file, R"({
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls": {
      "1": {"type": "REG_SZ", "data": "regla uno"},
      "2": {"type": "REG_DWORD", "data": 5}},
    "HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls": {
      "1": {"type": "REG_SZ", "data": "del usuario"}}})");
  const std::string before = base::read_file(file);
  const struct {
    Hive hive;
    std::string subkey;
    bool exists;
    std::vector<std::string> names;
    // What get_string("1") gives; empty when the key has no such value.
    std::optional<std::string> first;
  } cases[] = {
      {Hive::local_machine, kKey, true, {"1", "2"}, "regla uno"},
      {Hive::local_machine,
       "software\\policies\\GOOGLE\\chrome\\autoselectcertificateforurls",
       true,
       {"1", "2"},
       "regla uno"},
      {Hive::current_user, kKey, true, {"1"}, "del usuario"},
      {Hive::local_machine, "SOFTWARE\\Policies\\Google", true, {}, std::nullopt},  // a parent
      {Hive::local_machine, "SOFTWARE\\Policies\\Microsoft\\Edge", false, {}, std::nullopt},
      {Hive::current_user, "SOFTWARE\\Nada", false, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subkey);
    auto key = reg->open_key(c.hive, c.subkey);
    // A key that does not exist gives a null pointer, not an error. A parent such as
    // SOFTWARE\Policies\Google has no member of its own but exists through the longer path below
    // it, and opens without values.
    ASSERT_EQ(key != nullptr, c.exists);
    if (!key) continue;
    EXPECT_EQ(names(*key), c.names);
    EXPECT_EQ(key->get_string("1"), c.first);
    EXPECT_EQ(key->get_string("2"), std::nullopt);  // a DWORD, or missing
    EXPECT_EQ(key->get_string("9"), std::nullopt);
    // Keys from open_key refuse changes in either hive; the row for the user's hive goes through
    // here too.
    EXPECT_THROW(key->set_string("3", "x"), std::system_error);
    EXPECT_THROW(key->delete_value("1"), std::system_error);
    // Flushing a read-only key is allowed and writes nothing, as the comparison with the earlier
    // bytes confirms after the loop.
    key->flush();
    key->close();
  }
  // A malformed name throws, unlike a well-formed name that is simply not there.
  EXPECT_THROW(reg->open_key(Hive::local_machine, "\\SOFTWARE"), std::system_error);
  // Reading changed nothing, and a write to the user's hive keeps the machine's section.
  EXPECT_EQ(base::read_file(file), before);
  auto user = reg->create_key(kKey, KeyAccess::all_access);
  user->set_string("2", "otra");
  user->flush();
  EXPECT_EQ(file_doc()["HKEY_LOCAL_MACHINE\\" + kKey]["1"]["data"], "regla uno");
  EXPECT_EQ(user->get_string("2"), "otra");
}

}  // namespace
}  // namespace oblenta::platform::posix
