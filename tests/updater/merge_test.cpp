/*
 * Checks how lists published by the server are merged into the user's local ones. merge_sites
 * works on text patterns and merge_accesos on objects with a url; both return the merged list and
 * the number of entries added. Cases are written as JSON text and go through run_cases, which
 * compares list and count. In these cases local entries stay first and unchanged, and server
 * entries are appended only when their key is not in the local list.
 */
#include <gtest/gtest.h>

#include "app/updater/update.h"

namespace oblenta::updater {
namespace {

// All three lists are JSON text; count is the number of server entries expected to be appended,
// not the length of the result.
struct MergeCase {
  const char* name;
  const char* server;
  const char* local;
  const char* merged;
  int count;
};

// Takes the merge function as a pointer, so both merges, which have the same signature, share one
// loop.
void run_cases(std::pair<Json, int> (*merge)(const Json&, const Json&),
               const std::vector<MergeCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [merged, count] = merge(Json::parse(c.server), Json::parse(c.local));
    // The expected text is parsed and dumped too, so its layout does not matter, but the order of
    // the list and the spaces inside strings do.
    EXPECT_EQ(merged.dump(), Json::parse(c.merged).dump());
    EXPECT_EQ(count, c.count);
  }
}

TEST(MergeSites, AppendsWhatTheLocalListLacksKeyedByTrimmedLowerCase) {
  run_cases(merge_sites,
            {
                {"nothing new", R"([" HTTPS://[*.]A.ES ", "https://[*.]b.es\t"])",
                 R"(["https://[*.]a.es", "https://[*.]B.es"])",
                 R"(["https://[*.]a.es", "https://[*.]B.es"])", 0},
                {"new ones after the local list, in server order, as sent",
                 R"(["https://[*.]z.es", "https://[*.]a.es", " https://[*.]Y.es"])",
                 R"(["https://[*.]a.es"])",
                 R"(["https://[*.]a.es", "https://[*.]z.es", " https://[*.]Y.es"])", 2},
                {"two new entries with one key are both appended",
                 R"(["https://[*.]n.es", " HTTPS://[*.]N.ES  "])", R"([])",
                 R"(["https://[*.]n.es", " HTTPS://[*.]N.ES  "])", 2},
                {"local duplicates stay", R"([])", R"(["x", "x"])", R"(["x", "x"])", 0},
                {"non-ASCII lower case", R"(["https://[*.]ÑANDÚ.es"])",
                 R"(["https://[*.]ñandú.es"])", R"(["https://[*.]ñandú.es"])", 0},
                {"empty server list", R"([])", R"(["a"])", R"(["a"])", 0},
            });
}

// A published pattern that would arm the certificate for every site, a whole public suffix or
// a name above one, is not taken in; the rest of the list is.
TEST(MergeSites, LeavesOutPatternsThatMayNotReachTheRules) {
  run_cases(
      merge_sites,
      {
          {"unsafe among safe ones",
           R"(["https://[*.]", "https://[*.]nueva.es", "https://[*.]es", "https://[*.]gob.es",
                     " HTTPS://[*.]COM.ES ", "https://[*.]x.es/@", "*", "https://[*.]otra.gob.es"])",
           R"(["https://[*.]local.es"])",
           R"(["https://[*.]local.es", "https://[*.]nueva.es", "https://[*.]otra.gob.es"])", 2},
          {"only unsafe ones", R"(["https://[*.]", "https://[*.]cat"])",
           R"(["https://[*.]local.es"])", R"(["https://[*.]local.es"])", 0},
          {"a local unsafe one stays in the file", R"(["https://[*.]es"])", R"(["https://[*.]es"])",
           R"(["https://[*.]es"])", 0},
          // Names above a suffix of the list's private part: others' buckets lie below them.
          {"patterns above a shared suffix",
           R"(["https://[*.]amazonaws.com", "https://[*.]s3.amazonaws.com",
               "https://[*.]mio.s3.amazonaws.com", "https://[*.]scw.cloud"])",
           R"(["https://[*.]local.es"])",
           R"(["https://[*.]local.es", "https://[*.]mio.s3.amazonaws.com"])", 1},
      });
}

TEST(MergeAccesos, KeysByUrlAndKeepsServerEntriesWhole) {
  run_cases(
      merge_accesos,
      {
          {"local entry kept even with another name",
           R"([{"name":"Nuevo nombre","url":" HTTPS://SEDE.A.ES "}])",
           R"([{"name":"Mio","url":"https://sede.a.es","extra":1}])",
           R"([{"name":"Mio","url":"https://sede.a.es","extra":1}])", 0},
          {"new entry appended with all its members",
           R"([{"name":"B","url":"https://b.es","icon":"x","orden":2}])",
           R"([{"name":"A","url":"https://a.es"}])",
           R"([{"name":"A","url":"https://a.es"},{"name":"B","url":"https://b.es","icon":"x","orden":2}])",
           1},
          {"entry without url appended when no local url is empty", R"([{"name":"Sin url"}])",
           R"([{"name":"A","url":"https://a.es"}])",
           R"([{"name":"A","url":"https://a.es"},{"name":"Sin url"}])", 1},
          {"entry without url not appended beside a local entry without url",
           R"([{"name":"Sin url"}])", R"([{"name":"Otra"}])", R"([{"name":"Otra"}])", 0},
          {"entry without url not appended beside a local blank url", R"([{"name":"Sin url"}])",
           R"([{"name":"Otra","url":"  "}])", R"([{"name":"Otra","url":"  "}])", 0},
          {"two server entries with one url both appended",
           R"([{"name":"1","url":"https://n.es"},{"name":"2","url":"https://N.ES "}])", R"([])",
           R"([{"name":"1","url":"https://n.es"},{"name":"2","url":"https://N.ES "}])", 2},
      });
}

TEST(Merge, AnElementOfTheWrongKindFails) {
  // Both arguments are checked even when there is nothing to merge: a local [null] fails against
  // an empty server list, and an empty object is not accepted as an empty list. One wrong entry
  // after a good one, as in ["a", 5], fails the whole merge.
  struct Case {
    const char* name;
    std::pair<Json, int> (*merge)(const Json&, const Json&);
    const char* server;
    const char* local;
  } cases[] = {
      {"site: server entry not text", merge_sites, R"(["a", 5])", R"([])"},
      {"site: local entry not text", merge_sites, R"(["a"])", R"([{"url":"a"}])"},
      {"site: server not a list", merge_sites, R"({"a":1})", R"([])"},
      {"site: local not a list", merge_sites, R"([])", R"("a")"},
      {"access: server entry not an object", merge_accesos, R"(["https://a.es"])", R"([])"},
      {"access: local entry not an object", merge_accesos, R"([])", R"([null])"},
      {"access: local not a list", merge_accesos, R"([])", R"({})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.merge(Json::parse(c.server), Json::parse(c.local)), std::invalid_argument);
  }
}

}  // namespace
}  // namespace oblenta::updater
