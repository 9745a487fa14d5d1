/*
 * Exercises the read-modify-write cycle of the list files: update_list_file parses the file, hands
 * the value to a callback under that file's lock and writes back what the callback returns. The
 * tests fix what the callback sees for each state of the file, when nothing is written, and that a
 * lock belongs to the file and not to the spelling of its path. merge_dialog_edit is tried first
 * by itself, then inside such a callback while two writers and a reader work on one file.
 */
#include "oblenta/list_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/file.h"
#include "oblenta/lists.h"
#include "tests/lists/list_test_support.h"

namespace oblenta::lists {
namespace {

namespace fs = std::filesystem;
using test_support::config_in;
using test_support::names_in;
using test_support::put_file;
using test_support::TempDir;
using test_support::utf16_with_bom;

TEST(UpdateListFile, HandsOverTheParsedFileAndWritesTheResult) {
  const struct {
    const char* what;
    std::optional<std::string> bytes;
    // What the callback must receive. A missing file and one that does not parse both arrive as
    // nullopt, so a callback that cares has to look at the disk itself.
    std::optional<Json> seen;
  } cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"valid", "[\"a\"]", Json::array({"a"})},
      {"another shape", "7", Json(7)},
      {"invalid", "[\"a\"", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF[\"a\"]", Json::array({"a"})},
      {"byte-order mark before invalid text", "\xEF\xBB\xBF[\"a\"", std::nullopt},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF[\"a\"]", std::nullopt},
      // Read as the text it is; written back as UTF-8 (below).
      {"UTF-16 LE with a mark", utf16_with_bom(u"[\"\u00D1\"]"), Json::array({"\xC3\x91"})},
      {"UTF-16 BE with a mark", utf16_with_bom(u"[\"a\"]", true), Json::array({"a"})},
      {"UTF-16 with a lone surrogate", utf16_with_bom(u"[\"\xDC00\"]"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path file = tmp / "accesos.json";
    if (c.bytes) put_file(file, *c.bytes);
    // Starts as a value no case expects, so a callback that never ran fails even the cases that
    // expect nullopt.
    std::optional<Json> seen = Json("not called");
    update_list_file(file, [&](const std::optional<Json>& current) -> std::optional<Json> {
      seen = current;
      return Json::array({"\xC3\x91"});
    });
    EXPECT_EQ(seen, c.seen);
    // The same bytes whatever the file held before: CRLF line ends, two blanks of indent, no final
    // newline, no byte-order mark, and the letter as raw UTF-8 instead of an escape.
    EXPECT_EQ(base::read_file(file), "[\r\n  \"\xC3\x91\"\r\n]");
    // Invalid input leaves no .invalid copy here, unlike a load through load_accesses; the
    // callback's result simply replaces it.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"accesos.json"});
  }
}

TEST(UpdateListFile, WritesNothingWhenAskedNotToOrOnFailure) {
  TempDir tmp;
  const fs::path file = tmp / "sites.json";
  // An empty optional means "write nothing", so a missing file is not even created.
  update_list_file(file, [](const std::optional<Json>&) { return std::optional<Json>(); });
  EXPECT_FALSE(fs::exists(file));

  put_file(file, "[\"keep\"]");
  // The callback's own exception must come out with its type intact, and the old text must survive
  // it.
  EXPECT_THROW(update_list_file(file,
                                [](const std::optional<Json>&) -> std::optional<Json> {
                                  throw std::runtime_error("abandon");
                                }),
               std::runtime_error);
  EXPECT_EQ(base::read_file(file), "[\"keep\"]");

  // A folder in the file's place is an error, and fn is not asked.
  const fs::path dir = tmp / "dir.json";
  fs::create_directory(dir);
  bool called = false;
  EXPECT_THROW(update_list_file(dir,
                                [&](const std::optional<Json>&) {
                                  called = true;
                                  return std::optional<Json>(Json::array());
                                }),
               std::system_error);
  EXPECT_FALSE(called);
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST(UpdateListFile, FnMayUseTheListFunctionsUnderTheLock) {
  TempDir tmp;
  const config::Config cfg = config_in(tmp);
  update_list_file(cfg.ACCESSES_FILE, [&](const std::optional<Json>& current) {
    EXPECT_FALSE(current);
    // Tells a missing file from an invalid one; the nested load takes the same lock.
    EXPECT_FALSE(fs::exists(cfg.ACCESSES_FILE));
    // With no file there, the nested load writes the ten built-in entries itself and returns them.
    // The outer update then writes its result over that file.
    Json loaded = load_accesses(cfg);
    loaded.push_back(Json{{"name", "x"}, {"url", "https://x.es"}});
    return std::optional<Json>(loaded);
  });
  // Ten built-in entries plus x. A count of 10 would mean that the nested load's write had
  // outlived the outer one.
  EXPECT_EQ(load_accesses(cfg).size(), 11u);
}

// One thread holds a and b together although they share a mutex, so that mutex has to be
// recursive; with a plain one the second call would never return. The list files do not exist yet,
// so locking cannot depend on their presence.
TEST(ListFileLock, EverySpellingOfAFileSharesOneLock) {
  TempDir tmp;
  fs::create_directory(tmp / "sub");
  auto a = lock_list_file(tmp / "sites.json");
  auto b = lock_list_file(tmp / "sub" / ".." / "sites.json");
  auto c = lock_list_file(tmp / "accesos.json");
  EXPECT_EQ(a.mutex(), b.mutex());
  EXPECT_NE(a.mutex(), c.mutex());
}

Json entry(const char* name, const char* url) {
  return Json{{"name", name}, {"url", url}};
}

// The expected result is the edited list followed by the rows of current that base lacks. With
// base {a, b}, edited {b, c} and current {a, b, s, t}, only s and t are new, which gives {b, c, s,
// t}; a is in base, so its absence from the edit counts as a removal.
TEST(MergeDialogEdit, KeepsTheEditAndWhatArrivedMeanwhile) {
  const Json a = entry("A", "https://a.es"), b = entry("B", "https://b.es"),
             c = entry("C", "https://c.es"), s = entry("S", "https://s.es"),
             t = entry("T", "https://t.es");
  const struct {
    const char* what;
    // base is the list as the dialog opened it, edited what the user made of it, and current what
    // the file holds at saving time. A current that is no array adds nothing.
    Json base, edited, current, expected;
  } cases[] = {
      {"nothing arrived", {a, b}, {a, c}, {a, b}, {a, c}},
      {"arrivals follow the edit in file order", {a, b}, {b, c}, {a, b, s, t}, {b, c, s, t}},
      {"a removed row stays removed", {a, b}, {b}, {a, b, s}, {b, s}},
      {"empty edit keeps arrivals", {a}, Json::array(), {a, s}, {s}},
      {"arrived extra members survive",
       {a},
       {a},
       {a, Json{{"name", "S"}, {"url", "u"}, {"x", 1}}},
       {a, Json{{"name", "S"}, {"url", "u"}, {"x", 1}}}},
      {"file gone or invalid", {a}, {a, b}, Json(nullptr), {a, b}},
      {"file not a list", {a}, {a, b}, Json{{"k", 1}}, {a, b}},
      {"duplicates in the edit are kept", {a}, {a, a}, {a}, {a, a}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(merge_dialog_edit(c.base, c.edited, c.current), c.expected);
  }
}

// Two writers, as the dialog's save and the data list update, plus a reader, as the reload.
TEST(UpdateListFile, ConcurrentWritersNeverLoseAnUpdate) {
  TempDir tmp;
  const config::Config cfg = config_in(tmp);
  // An empty list, not a missing file: otherwise the first load would put in the built-in entries
  // and upset both the final count and the reader's check.
  put_file(cfg.ACCESSES_FILE, "[]");
  constexpr int kRounds = 100;
  std::atomic<bool> reader_failed{false};
  std::atomic<bool> done{false};

  auto appender = [&](const std::string& tag) {
    for (int i = 0; i < kRounds; ++i) {
      // Reading and appending happen inside one callback, so no other update can come between
      // them.
      update_list_file(cfg.ACCESSES_FILE, [&](const std::optional<Json>& current) {
        Json list = current.value_or(Json::array());
        list.push_back(entry(tag.c_str(), ("https://" + tag + std::to_string(i)).c_str()));
        return std::optional<Json>(list);
      });
    }
  };
  auto dialog = [&] {
    for (int i = 0; i < kRounds; ++i) {
      // Read outside the update on purpose, as a dialog does while it is open. Rows the other
      // writer adds before the update below are in current but not in base, and the merge has to
      // carry them over.
      const Json base = load_accesses(cfg);
      Json edited = base;
      edited.push_back(entry("D", ("https://d" + std::to_string(i)).c_str()));
      update_list_file(cfg.ACCESSES_FILE, [&](const std::optional<Json>& current) {
        return std::optional<Json>(
            merge_dialog_edit(base, edited, current.value_or(Json::array())));
      });
    }
  };
  std::thread reader([&] {
    // Both writers only add rows, so a list shorter than the last one seen means a lost update.
    size_t last = 0;
    while (!done) {
      const Json seen = load_accesses(cfg);
      // A half-written file would have been replaced by the ten built-in entries.
      if (seen.size() < last ||
          (!seen.empty() && text_of(seen[0], "name") == "AEAT - Sede Electrónica")) {
        reader_failed = true;
      }
      last = seen.size();
      std::this_thread::yield();  // let the writers have the lock now and then
    }
  });
  std::thread w1(appender, "u");
  std::thread w2(dialog);
  w1.join();
  w2.join();
  // Set only after both writers have ended, so the reader watches the whole run, and before its
  // join, which would otherwise wait forever.
  done = true;
  reader.join();

  const Json final_list = load_accesses(cfg);
  EXPECT_FALSE(reader_failed);
  ASSERT_EQ(final_list.size(), 2u * kRounds);
  // The count alone would accept one row stored twice and another lost; distinct addresses rule
  // that out.
  std::set<std::string> urls;
  for (const Json& e : final_list) urls.insert(text_of(e, "url"));
  EXPECT_EQ(urls.size(), 2u * kRounds);
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_TRUE(urls.count("https://u" + std::to_string(i)));
    EXPECT_TRUE(urls.count("https://d" + std::to_string(i)));
  }
}

}  // namespace
}  // namespace oblenta::lists
