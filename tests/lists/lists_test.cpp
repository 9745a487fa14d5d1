/*
 * Runs loading and saving of both lists against real files in a temporary folder. A load returns
 * whatever parses and leaves the file alone; a missing or unparsable file gives way to the
 * built-in list, and unparsable bytes are kept beside it under an added .invalid. Errors from the
 * file system are not treated as bad content: they reach the caller as std::system_error. Each
 * table row gets its own folder, so no row sees what another left behind.
 */
#include "oblenta/lists.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "oblenta/default_lists.h"
#include "tests/lists/list_test_support.h"

namespace oblenta::lists {
namespace {

namespace fs = std::filesystem;
using test_support::config_in;
using test_support::fixture;
using test_support::names_in;
using test_support::put_file;
using test_support::TempDir;
using test_support::utf16_with_bom;

// The two lists behave alike; every load case runs for both.
struct Kind {
  const char* name;
  Json (*load)(const config::Config&);
  void (*save)(const config::Config&, const Json&);
  // A pointer to the member of Config that holds the path. It is applied as cfg.*kind.file,
  // because the folder, and so the configuration, is new for each case.
  fs::path config::Config::*file;
  // Returns a reference to the shared list, so a test that wants a snapshot must copy it.
  const Json& (*builtin)();
};

const Kind kKinds[] = {
    {"sites", load_sites, save_sites, &config::Config::SITES_FILE, DEFAULT_SITES},
    {"accesos", load_accesses, save_accesses, &config::Config::ACCESSES_FILE, DEFAULT_ACCESSES},
};

struct LoadCase {
  const char* what;
  std::optional<std::string> bytes;  // nullopt: no file
  // Expected: the parsed value returned and the file left alone, or (nullopt) the built-in
  // list written and returned.
  std::optional<Json> kept;
};

// Validity here means that the text parses, not that it has the shape of a list: an object such as
// {"a": 1} comes back as it is. One leading byte-order mark is accepted, while a second one makes
// the text invalid.
TEST(LoadList, ReturnsValidJsonUnchangedAndRestoresTheRest) {
  const LoadCase cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"empty list", "[]", Json::array()},
      {"odd formatting, duplicates and extra members kept",
       "[ {\"url\":\"u\",\"name\":\"n\",\"x\":1},\n{\"url\":\"u\",\"name\":\"n\",\"x\":1} ]\n",
       Json::array({Json{{"url", "u"}, {"name", "n"}, {"x", 1}},
                    Json{{"url", "u"}, {"name", "n"}, {"x", 1}}})},
      {"blanks kept", "[\" https://[*.]A.es \"]", Json::array({" https://[*.]A.es "})},
      {"another shape is returned as it is", "{\"a\": 1}", Json{{"a", 1}}},
      {"non-ASCII", "[\"\xC3\x91\"]", Json::array({"\xC3\x91"})},
      {"empty file", "", std::nullopt},
      {"blank file", " \r\n", std::nullopt},
      {"typo", "[\"a\",]", std::nullopt},
      {"cut short", "[\"https://[*.]a.es\"", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF[\"\xC3\x91\"]", Json::array({"\xC3\x91"})},
      {"byte-order mark before invalid text", "\xEF\xBB\xBF[\"a\",]", std::nullopt},
      {"byte-order mark alone", "\xEF\xBB\xBF", std::nullopt},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF[]", std::nullopt},
      {"byte-order mark in UTF-16", "\xFF\xFE[\0]\0", std::nullopt},  // cut at the NUL: "\xFF\xFE["
      // Windows PowerShell 5.1's Out-File and ">": UTF-16 with a mark, read as the text it is.
      {"UTF-16 LE with a mark", utf16_with_bom(u"[\"https://[*.]a.es\", \"\u00D1\"]"),
       Json::array({"https://[*.]a.es", "\xC3\x91"})},
      {"UTF-16 BE with a mark", utf16_with_bom(u"[{\"name\": \"\u00D1\", \"url\": \"u\"}]", true),
       Json::array({Json{{"name", "\xC3\x91"}, {"url", "u"}}})},
      {"UTF-16 with a surrogate pair", utf16_with_bom(u"[\"\U0001F600\"]"),
       Json::array({"\xF0\x9F\x98\x80"})},
      {"UTF-16 with a lone surrogate", utf16_with_bom(u"[\"\xD83D\"]"), std::nullopt},
      {"UTF-16 of an odd length", utf16_with_bom(u"[]") + "\x20", std::nullopt},
      {"UTF-16 that is not valid JSON", utf16_with_bom(u"[\"a\",]"), std::nullopt},
      {"UTF-16 with a second mark", utf16_with_bom(u"\xFEFF[]"), std::nullopt},
      {"UTF-16 mark alone", utf16_with_bom(u""), std::nullopt},
      {"ill-formed UTF-8", "[\"\xFF\"]", std::nullopt},
      {"two values", "[] []", std::nullopt},
  };
  for (const auto& kind : kKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.what);
      TempDir tmp;
      const config::Config cfg = config_in(tmp);
      const fs::path file = cfg.*kind.file;
      fs::path invalid = file;
      // Appends to the whole name, extension included: sites.json becomes sites.json.invalid.
      invalid += ".invalid";
      if (c.bytes) put_file(file, *c.bytes);

      const Json loaded = kind.load(cfg);
      if (c.kept) {
        EXPECT_EQ(loaded, *c.kept);
        // Reading must not normalise the file: marks, UTF-16 and odd spacing stay on disk until
        // something saves the list.
        EXPECT_EQ(base::read_file(file), *c.bytes);
        EXPECT_FALSE(fs::exists(invalid));
      } else {
        EXPECT_EQ(loaded, kind.builtin());
        EXPECT_EQ(base::read_file(file), base::to_file_text(kind.builtin()));
        // Asks whether there was a file, not whether it had content, so an empty file also leaves
        // a copy, itself empty.
        if (c.bytes) {
          EXPECT_EQ(base::read_file(invalid), *c.bytes);
        } else {
          EXPECT_FALSE(fs::exists(invalid));
        }
      }
      // No temporary file stays behind.
      const size_t expected_files = (c.bytes && !c.kept) ? 2 : 1;
      // The list itself, plus the .invalid copy if a file was there and did not parse: 2 for
      // "typo", 1 for "missing" and for "empty list".
      EXPECT_EQ(names_in(cfg.DATA_DIR).size(), expected_files);
    }
  }
}

TEST(LoadList, ReplacesAnEarlierInvalidCopy) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    TempDir tmp;
    const config::Config cfg = config_in(tmp);
    fs::path invalid = cfg.*kind.file;
    invalid += ".invalid";
    // Only the latest bad text is kept, so an older copy must neither block the load nor survive
    // it.
    put_file(invalid, "older broken text");
    put_file(cfg.*kind.file, "{broken");
    kind.load(cfg);
    EXPECT_EQ(base::read_file(invalid), "{broken");
  }
}

TEST(LoadList, UnreadableFileReachesTheCallerAndStays) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    TempDir tmp;
    const config::Config cfg = config_in(tmp);
    // A folder under the list's name makes reading fail for a reason other than content. Restoring
    // the built-in list here would push aside something that was never shown to be broken.
    fs::create_directory(cfg.*kind.file);
    put_file(cfg.*kind.file / "inside", "x");
    EXPECT_THROW(kind.load(cfg), std::system_error);
    EXPECT_TRUE(fs::is_directory(cfg.*kind.file));
    EXPECT_EQ(base::read_file(cfg.*kind.file / "inside"), "x");
    // Just the folder: no .invalid copy, no temporary file and no built-in list.
    EXPECT_EQ(names_in(cfg.DATA_DIR).size(), 1u);
  }
}

TEST(LoadList, HandsOutItsOwnCopy) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    TempDir tmp;
    const config::Config cfg = config_in(tmp);
    // A copy, not a reference: a reference would change along with the built-in list and the
    // comparison below would always hold.
    const Json before = kind.builtin();
    Json first = kind.load(cfg);
    first.clear();
    EXPECT_EQ(kind.builtin(), before);
    // The first load found no file and wrote one, so this load parses that file and also shows
    // that the built-in list survives the round trip.
    EXPECT_EQ(kind.load(cfg), before);
  }
}

TEST(SaveList, WritesTheFileFormByteForByte) {
  // The first name is split into two literals because a hex escape takes in every hex digit that
  // follows: unsplit, the "a" after \xB1 would become part of the escape.
  const Json enye = Json::array({
      Json{{"name",
            "Ayuntamiento de Espa\xC3\xB1"
            "a \xC3\x91"},
           {"url", "https://sede.aeat.es"}},
      Json{{"name", "Otro"}, {"url", "https://b.es"}},
  });
  const Json sites = Json::array({"https://[*.]a.es", "https://[*.]A.es "});
  const struct {
    const char* what;
    void (*save)(const config::Config&, const Json&);
    Json (*load)(const config::Config&);
    fs::path config::Config::*file;
    Json value;
    // Name of the file under tests/lists/fixtures that holds the exact bytes expected.
    const char* fixture;
  } cases[] = {
      {"accesses with an N with tilde", save_accesses, load_accesses,
       &config::Config::ACCESSES_FILE, enye, "accesses_enye.json"},
      {"empty access list", save_accesses, load_accesses, &config::Config::ACCESSES_FILE,
       Json::array(), "empty.json"},
      {"empty site list", save_sites, load_sites, &config::Config::SITES_FILE, Json::array(),
       "empty.json"},
      {"sites that differ only in case and blanks", save_sites, load_sites,
       &config::Config::SITES_FILE, sites, "sites_two.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const config::Config cfg = config_in(tmp);
    // A save that wrote in place without truncating would leave the tail of this text behind.
    // Being no JSON, it also shows that saving does not set the old content aside as a load would.
    put_file(cfg.*c.file, "old text that is longer than the new one, and not JSON at all");
    c.save(cfg, c.value);
    // Compared with stored bytes and not with to_file_text, so a change in that function's output
    // cannot go unnoticed.
    EXPECT_EQ(base::read_file(cfg.*c.file), base::read_file(fixture(c.fixture)));
    EXPECT_EQ(c.load(cfg), c.value);
    EXPECT_EQ(names_in(cfg.DATA_DIR).size(), 1u);
  }
}

TEST(SaveList, FailureReachesTheCaller) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    TempDir tmp;
    config::Config cfg = config_in(tmp);
    // Takes away the data folder that config_in made, which is still empty. Neither function may
    // create it again in silence.
    fs::remove(cfg.DATA_DIR);
    EXPECT_THROW(kind.save(cfg, Json::array()), std::system_error);
    // Loading fails too, instead of returning a built-in list that could not be stored.
    EXPECT_THROW(kind.load(cfg), std::system_error);
  }
}

}  // namespace
}  // namespace oblenta::lists
