// recientes.json: the certificate remembered per access, read and written like the other lists.
#include "oblenta/recents.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "tests/base/test_files.h"

namespace oblenta::lists {
namespace {

using test_support::put_file;
using test_support::TempDir;
namespace fs = std::filesystem;

// Filled by position: thumbprint, issuer, subject, expiry. RememberWritesTheListFileFormat spells
// these values out byte for byte, so a change here must be repeated there.
const RecentCertificate kAna{"3F1C", "AC DEMO PERSONAS", "GARCIA LOPEZ ANA - 00000000T",
                             "2027-05-14T09:13:02.0000000+02:00"};

struct LoadCase {
  const char* what;
  const char* bytes;  // nullptr: no file
  const char* expected;
  // True where the bytes cannot be taken as a list: they are set aside in recientes.json.invalid
  // and an empty list takes their place.
  bool kept_invalid;
};

// A missing file is an ordinary empty list, but an existing file of zero bytes counts as invalid.
// One byte-order mark is skipped; a second one is left in the text and makes it unreadable as
// JSON.
const LoadCase kLoadCases[] = {
    {"missing file", nullptr, "[]", false},
    {"empty list", "[]", "[]", false},
    {"one entry", "[{\"name\": \"AEAT\", \"Thumbprint\": \"AB\"}]",
     "[{\"name\":\"AEAT\",\"Thumbprint\":\"AB\"}]", false},
    {"byte-order mark read through", "\xEF\xBB\xBF[{\"name\": \"Ñ\"}]", "[{\"name\":\"Ñ\"}]",
     false},
    {"not JSON", "[{\"name\": ", "[]", true},
    {"empty file", "", "[]", true},
    {"JSON of another shape", "{\"name\": \"AEAT\"}", "[]", true},
    {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF[]", "[]", true},
};

TEST(Recents, LoadTable) {
  for (const LoadCase& c : kLoadCases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so that an .invalid file left by one cannot be mistaken for the
    // result of the next.
    TempDir tmp;
    const fs::path file = tmp / "recientes.json";
    if (c.bytes != nullptr) put_file(file, c.bytes);
    std::optional<fs::path> invalid;
    EXPECT_EQ(load_recents(file, invalid), Json::parse(c.expected));
    EXPECT_EQ(invalid.has_value(), c.kept_invalid);
    if (c.kept_invalid) {
      EXPECT_EQ(*invalid, fs::path(file.string() + ".invalid"));
      EXPECT_EQ(base::read_file(*invalid), c.bytes);  // the old bytes, whole
      // The file itself is rewritten as an empty list, so the next load finds valid content.
      EXPECT_EQ(base::read_file(file), "[]");
    } else if (c.bytes == nullptr) {
      EXPECT_FALSE(fs::exists(file));  // nothing is written for a missing file
    } else {
      EXPECT_EQ(base::read_file(file), c.bytes);  // a valid file is left as it is
    }
  }
}

TEST(Recents, AnUnreadableFileThrowsAndStays) {
  TempDir tmp;
  const fs::path file = tmp / "recientes.json";
  // A folder under the file's name exists but cannot be read as a file, whatever rights the test
  // runs with.
  fs::create_directory(file);
  std::optional<fs::path> invalid;
  // A failed read is kept apart from bad content: it throws instead of giving an empty list, which
  // a later save would write over the user's entries.
  EXPECT_THROW(load_recents(file, invalid), std::system_error);
  EXPECT_TRUE(fs::is_directory(file));
}

TEST(Recents, RememberWritesTheListFileFormat) {
  TempDir tmp;
  const fs::path file = tmp / "recientes.json";
  std::optional<fs::path> invalid;
  remember_certificate(file, "AEAT - Sede Electrónica", "https://sede.example", kAna, invalid);
  // Compared as raw bytes because the format itself is the rule: CRLF line ends, two spaces per
  // level, this member order, accented letters as themselves and no line break at the end.
  EXPECT_EQ(base::read_file(file),
            "[\r\n  {\r\n    \"name\": \"AEAT - Sede Electrónica\",\r\n    \"url\": "
            "\"https://sede.example\",\r\n    \"Thumbprint\": \"3F1C\",\r\n    \"issuer_cn\": \"AC "
            "DEMO PERSONAS\",\r\n    \"subject_cn\": \"GARCIA LOPEZ ANA - 00000000T\",\r\n    "
            "\"NotAfter\": \"2027-05-14T09:13:02.0000000+02:00\"\r\n  }\r\n]");
  EXPECT_FALSE(invalid);
}

TEST(Recents, RememberReplacesTheAccessEntryAndKeepsTheOthers) {
  TempDir tmp;
  const fs::path file = tmp / "recientes.json";
  std::optional<fs::path> invalid;
  remember_certificate(file, "A", "https://a", kAna, invalid);
  remember_certificate(file, "B", "https://b", kAna, invalid);
  RecentCertificate other = kAna;
  other.thumbprint = "99";
  // Entries are matched by access name: the third save has the name of the first, so the list
  // holds two entries and A carries thumbprint 99.
  const Json saved = remember_certificate(file, "A", "https://a", other, invalid);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0]["name"], "A");
  EXPECT_EQ(saved[0]["Thumbprint"], "99");
  EXPECT_EQ(saved[1]["name"], "B");
  // The returned list equals what a fresh load reads, so a caller can go on with it without
  // opening the file again.
  EXPECT_EQ(load_recents(file, invalid), saved);
  ASSERT_NE(recent_for(saved, "B"), nullptr);
  EXPECT_EQ(recent_for(saved, "C"), nullptr);
}

TEST(Recents, RememberOverAnInvalidFileKeepsItsBytes) {
  TempDir tmp;
  const fs::path file = tmp / "recientes.json";
  put_file(file, "no json");
  std::optional<fs::path> invalid;
  // Saving loads the list first, so bad content is set aside as in a plain load and the new entry
  // starts a list of one.
  const Json saved = remember_certificate(file, "A", "https://a", kAna, invalid);
  EXPECT_EQ(saved.size(), 1u);
  ASSERT_TRUE(invalid);
  EXPECT_EQ(base::read_file(*invalid), "no json");
}

struct CarryCase {
  const char* what;
  const char* before;  // access lists
  const char* after;
  const char* expected_names;  // names of the carried entries, in order, as a JSON array
};

// The recents hold entries for "A" (https://a) and "B" (https://b).
const CarryCase kCarryCases[] = {
    {"nothing changed", R"([{"name":"A","url":"https://a"},{"name":"B","url":"https://b"}])",
     R"([{"name":"A","url":"https://a"},{"name":"B","url":"https://b"}])", R"(["A","B"])"},
    {"B deleted", R"([{"name":"A","url":"https://a"},{"name":"B","url":"https://b"}])",
     R"([{"name":"A","url":"https://a"}])", R"(["A"])"},
    {"A renamed (removed and added with its address)",
     R"([{"name":"A","url":"https://a"},{"name":"B","url":"https://b"}])",
     R"([{"name":"B","url":"https://b"},{"name":"A2","url":"https://a"}])", R"(["A2","B"])"},
    {"A removed, two new names with its address: no guess",
     R"([{"name":"A","url":"https://a"},{"name":"B","url":"https://b"}])",
     R"([{"name":"B","url":"https://b"},{"name":"X","url":"https://a"},{"name":"Y","url":"https://a"}])",
     R"(["B"])"},
    {"A's address moved to an old name: not a rename",
     R"([{"name":"A","url":"https://a"},{"name":"B","url":"https://b"},{"name":"C","url":"https://c"}])",
     R"([{"name":"B","url":"https://b"},{"name":"C","url":"https://a"}])", R"(["B"])"},
    {"everything removed", R"([{"name":"A","url":"https://a"},{"name":"B","url":"https://b"}])",
     "[]", "[]"},
};

TEST(Recents, CarryTable) {
  const Json recents = Json::parse(R"([
    {"name":"A","url":"https://a","Thumbprint":"AA"},
    {"name":"B","url":"https://b","Thumbprint":"BB"}])");
  for (const CarryCase& c : kCarryCases) {
    SCOPED_TRACE(c.what);
    const Json carried = carry_recents(recents, Json::parse(c.before), Json::parse(c.after));
    Json names = Json::array();
    for (const Json& e : carried) names.push_back(e["name"]);
    // The order is that of the recents, not of the access list: after the rename the accesses are
    // B, A2 and the carried names A2, B.
    EXPECT_EQ(names, Json::parse(c.expected_names));
    for (const Json& e : carried) EXPECT_FALSE(text_of(e, "Thumbprint").empty());
  }
}

TEST(Recents, CarryOnTheFileWritesOnlyWhenSomethingChanged) {
  TempDir tmp;
  const fs::path file = tmp / "recientes.json";
  std::optional<fs::path> invalid;
  const Json accesses = Json::parse(R"([{"name":"A","url":"https://a"}])");
  // The same list before and after, and no file yet: nothing to carry, so no file may appear.
  EXPECT_EQ(carry_recents_file(file, accesses, accesses, invalid), Json::array());
  EXPECT_FALSE(fs::exists(file));
  remember_certificate(file, "A", "https://a", kAna, invalid);
  // Dropping the last entry leaves an empty list in the file; the file is not deleted.
  carry_recents_file(file, accesses, Json::array(), invalid);
  EXPECT_EQ(base::read_file(file), "[]");
}

}  // namespace
}  // namespace oblenta::lists
