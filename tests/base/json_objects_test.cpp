// Json objects keep their members in insertion order and find them through a hash index.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "base/json.h"

namespace oblenta::base {
namespace {

// What every caller relies on, whatever the object type behind Json.
TEST(JsonObjects, KeepInsertionOrderThroughEveryChange) {
  struct Case {
    const char* what;
    const char* text;
    void (*change)(Json&);
    const char* expected;
  } cases[] = {
      {"parse keeps the order of the text", R"({"b":1,"a":2,"c":3})", [](Json&) {},
       R"({"b":1,"a":2,"c":3})"},
      {"a repeated name keeps its first place and its last value", R"({"b":1,"a":2,"b":3})",
       [](Json&) {}, R"({"b":3,"a":2})"},
      {"a new member goes last", R"({"b":1,"a":2})", [](Json& j) { j["0"] = 0; },
       R"({"b":1,"a":2,"0":0})"},
      {"writing an existing member keeps its place", R"({"b":1,"a":2})",
       [](Json& j) { j["b"] = "x"; }, R"({"b":"x","a":2})"},
      {"erasing keeps the order of the rest", R"({"c":1,"b":2,"a":3,"d":4})",
       [](Json& j) { j.erase("b"); }, R"({"c":1,"a":3,"d":4})"},
      {"erasing then adding a name again puts it last", R"({"c":1,"b":2,"a":3})",
       [](Json& j) {
         j.erase("c");
         j["c"] = 5;
       },
       R"({"b":2,"a":3,"c":5})"},
      {"a member changed through the iterator", R"({"a":{"x":1},"b":2})",
       [](Json& j) { j.begin().value()["y"] = 2; }, R"({"a":{"x":1,"y":2},"b":2})"},
      {"update keeps the old places and appends the new", R"({"a":1,"b":2})",
       [](Json& j) { j.update(Json::parse(R"({"c":3,"a":9})")); }, R"({"a":9,"b":2,"c":3})"},
      {"insert takes only names not there", R"({"a":1})",
       [](Json& j) {
         const Json more = Json::parse(R"({"a":2,"z":3})");
         j.insert(more.begin(), more.end());
       },
       R"({"a":1,"z":3})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json j = Json::parse(c.text);
    c.change(j);
    EXPECT_EQ(j.dump(), c.expected);
    // The index follows every change: each member is found where it is.
    for (auto it = j.begin(); it != j.end(); ++it) {
      EXPECT_EQ(j.find(it.key()), it);
      EXPECT_EQ(j.at(std::string_view(it.key())), it.value());
      EXPECT_TRUE(j.contains(it.key()));
    }
    EXPECT_FALSE(j.contains("missing"));
  }
}

// An empty object holds no index at all; every operation still works on it.
TEST(JsonObjects, EmptyObjectsWorkLikeAnyOther) {
  Json empty = Json::object();
  const Json& read = empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_EQ(read.find("a"), read.end());
  EXPECT_FALSE(read.contains("a"));
  EXPECT_EQ(read.count("a"), 0u);
  EXPECT_THROW((void)read.at("a"), Json::out_of_range);
  EXPECT_EQ(empty.erase("a"), 0u);
  EXPECT_EQ(read.value("a", 7), 7);
  EXPECT_EQ(empty, Json::parse("{}"));
  EXPECT_NE(empty, Json::parse(R"({"a":1})"));
  EXPECT_EQ(empty.dump(), "{}");
  Json copy = empty;
  copy["a"] = 1;
  EXPECT_EQ(copy.dump(), R"({"a":1})");
  EXPECT_TRUE(empty.empty());
  copy.erase("a");
  EXPECT_EQ(copy, empty);
  copy["b"] = 2;
  copy.clear();
  EXPECT_EQ(copy.dump(), "{}");
  copy["c"] = 3;
  EXPECT_EQ(copy.dump(), R"({"c":3})");
  Json nested = Json::parse(R"([{}, {"x": {}}])");
  EXPECT_EQ(nested[1]["x"], Json::object());
  nested[0].update(nested[1]);
  EXPECT_EQ(nested.dump(), R"([{"x":{}},{"x":{}}])");
}

TEST(JsonObjects, EqualityCountsOrderAsBefore) {
  EXPECT_EQ(Json::parse(R"({"a":1,"b":[1,{"c":2}]})"), Json::parse(R"({"a":1,"b":[1,{"c":2}]})"));
  EXPECT_NE(Json::parse(R"({"a":1,"b":2})"), Json::parse(R"({"b":2,"a":1})"));
  EXPECT_NE(Json::parse(R"({"a":1})"), Json::parse(R"({"a":2})"));
}

// 200,000 distinct names: with the members in a list searched for each new name, this read
// took 28 s of CPU in a release build (and minutes in this one), so this test ran past its
// time limit; with the index it reads in well under a second (bench/json_bench.cpp).
TEST(JsonObjects, TwoHundredThousandDistinctNamesReadInOrder) {
  constexpr int kNames = 200000;
  std::string text = "{";
  char buf[40];
  for (int i = 0; i < kNames; ++i) {
    std::snprintf(buf, sizeof buf, "%s\"k%07d\": %d", i == 0 ? "" : ", ", i, i);
    text += buf;
  }
  text += R"(, "k0000000": -1})";
  const Json j = parse_json(text);
  ASSERT_EQ(j.size(), static_cast<size_t>(kNames));
  int expected = 0;
  for (auto it = j.begin(); it != j.end(); ++it, ++expected) {
    std::snprintf(buf, sizeof buf, "k%07d", expected);
    ASSERT_EQ(it.key(), buf);
    ASSERT_EQ(it.value(), expected == 0 ? -1 : expected);
  }
  EXPECT_EQ(j["k0123456"], 123456);
}

}  // namespace
}  // namespace oblenta::base
