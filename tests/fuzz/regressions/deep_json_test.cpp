// JSON from outside that nests far deeper than any document of the program: copying, comparing
// or writing such a value recursed once per level and overflowed the stack. Each reader now
// treats it as text that is not valid JSON, as it does text holding a NUL byte (which the JSON
// reader took as the end of the text, so "[]" followed by a NUL and anything passed as "[]").
#include <gtest/gtest.h>

#include <string>

#include "app/config/config.h"
#include "app/updater/update.h"
#include "base/file.h"
#include "base/json.h"
#include "oblenta/autoselect/rules.h"
#include "oblenta/default_lists.h"
#include "oblenta/list_file.h"
#include "oblenta/lists.h"
#include "tests/base/test_files.h"

namespace oblenta {
namespace {

using test_support::put_file;
using test_support::TempDir;

// Arrays nested depth levels deep.
std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

constexpr size_t kDeep = 200000;

struct DeepJson : ::testing::Test {
  TempDir tmp;
  config::Config cfg = config::make_config(false, tmp / "appdata", tmp.path(), tmp.path());
};

TEST(ParseJson, RejectsTextNestedDeeperThanTheLimitOrHoldingANulByte) {
  const std::string escaped_quote_and_brackets = R"(["\"[[[[{{{{", "\\"])";
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {nested(base::kMaxJsonDepth), true},
      {nested(base::kMaxJsonDepth + 1), false},
      {R"({"a": )" + nested(base::kMaxJsonDepth - 1) + "}", true},
      {R"({"a": )" + nested(base::kMaxJsonDepth) + "}", false},
      // Brackets inside strings, escaped quotes among them, do not count.
      {"[\"" + std::string(1000, '[') + "\"]", true},
      {escaped_quote_and_brackets, true},
      {nested(kDeep), false},
      {"[1, 2", false},
      // A NUL byte ends the text for the JSON reader, so "[]" and whatever follows it passed.
      {std::string("[]\0{{{", 6), false},
      {std::string("\0", 1), false},
      {R"(["a\u0000b"])", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    const Json quiet = base::parse_json(c.text, /*allow_exceptions=*/false);
    EXPECT_EQ(!quiet.is_discarded(), c.valid);
    if (c.valid) {
      EXPECT_EQ(base::parse_json(c.text), Json::parse(c.text));
    } else {
      EXPECT_THROW(base::parse_json(c.text), Json::parse_error);
    }
  }
}

TEST_F(DeepJson, PolicyReadBackGivesNoActiveRule) {
  put_file(cfg.POLICIES_FILE,
           R"([{"filter": {"SUBJECT": {"CN": "ANA"}, "x": )" + nested(kDeep) + "}}]");
  EXPECT_EQ(autoselect::read_active_subject_cn(cfg), std::nullopt);
}

TEST_F(DeepJson, UpdateStateCountsAsTheDefaultAndIsReplaced) {
  put_file(cfg.UPDATE_STATE_FILE, R"({"sites_hash": "a", "x": )" + nested(kDeep) + "}");
  const Json fresh = Json{{"sites_hash", ""}, {"accesos_hash", ""}};
  EXPECT_EQ(updater::_load_update_state(cfg), fresh);
  // The merge run (no session: nothing fetched) writes the state back.
  updater::apply_data_updates(auth::ClientSettings{}, cfg, Json::object());
  EXPECT_EQ(Json::parse(base::read_file(cfg.UPDATE_STATE_FILE)), fresh);
}

TEST_F(DeepJson, ListFileIsReplacedByTheBuiltInListWithItsTextKept) {
  const std::string deep = nested(kDeep);
  put_file(cfg.SITES_FILE, deep);
  EXPECT_EQ(lists::load_sites(cfg), lists::DEFAULT_SITES());
  EXPECT_EQ(base::read_file(cfg.SITES_FILE.string() + ".invalid"), deep);
}

TEST_F(DeepJson, ListFileWithANulByteIsNotTakenForWhatComesBeforeIt) {
  const std::string text("[]\0[1]", 6);
  put_file(cfg.SITES_FILE, text);
  EXPECT_EQ(lists::load_sites(cfg), lists::DEFAULT_SITES());
  EXPECT_EQ(base::read_file(cfg.SITES_FILE.string() + ".invalid"), text);
}

TEST_F(DeepJson, UpdateMergeSkipsTheListAndLeavesTheFileAlone) {
  // The access dialog's save and the data list update read the file through this helper.
  const std::string deep = "[" + nested(kDeep) + "]";
  put_file(cfg.ACCESSES_FILE, deep);
  bool saw_unreadable = false;
  lists::update_list_file(cfg.ACCESSES_FILE, [&](const std::optional<Json>& current) {
    saw_unreadable = !current.has_value();
    return std::optional<Json>();
  });
  EXPECT_TRUE(saw_unreadable);
  EXPECT_EQ(base::read_file(cfg.ACCESSES_FILE), deep);
}

}  // namespace
}  // namespace oblenta
