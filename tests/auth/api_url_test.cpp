/*
 * Checks the client's two address helpers against tables of inputs and wanted texts: one joins a
 * base and an endpoint, the other encodes a single path segment. No server is involved.
 */
#include <gtest/gtest.h>

#include "app/auth/client.h"

namespace oblenta::auth {
namespace {

// Slashes where the two parts meet collapse into one, so "v1///" with "///" gives "v1/". An empty
// endpoint still leaves that slash.
TEST(ApiUrl, JoinsWithExactlyOneSlash) {
  struct Case {
    const char* base;
    const char* endpoint;
    const char* want;
  } cases[] = {
      {"https://s.example/api/v1", "tickets", "https://s.example/api/v1/tickets"},
      {"https://s.example/api/v1", "/tickets", "https://s.example/api/v1/tickets"},
      {"https://s.example/api/v1/", "tickets", "https://s.example/api/v1/tickets"},
      {"https://s.example/api/v1/", "/tickets", "https://s.example/api/v1/tickets"},
      {"https://s.example/api/v1//", "tickets", "https://s.example/api/v1/tickets"},
      {"https://s.example/api/v1//", "/tickets", "https://s.example/api/v1/tickets"},
      {"https://s.example/api/v1", "", "https://s.example/api/v1/"},
      {"https://s.example/api/v1///", "///", "https://s.example/api/v1/"},
      {"https://s.example/api/v1", "//tickets/7/messages",
       "https://s.example/api/v1/tickets/7/messages"},
      // Nothing else is normalised.
      {"https://s.example/api/v1", "tickets//7/", "https://s.example/api/v1/tickets//7/"},
      {"", "tickets", "/tickets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.endpoint);
    EXPECT_EQ(_api_url(c.base, c.endpoint), c.want);
  }
}

// The dot is encoded although it is an unreserved character, because a plain ".." would be
// resolved as the parent folder. The percent sign is encoded as well, so "%41" becomes "%2541" and
// cannot turn into "A".
TEST(PathSegment, EncodesEverythingButUnreservedCharacters) {
  struct Case {
    const char* id;
    const char* want;
  } cases[] = {
      {"42", "42"},     {"abc-_~XYZ", "abc-_~XYZ"},
      {"a b", "a%20b"}, {"../unread", "%2E%2E%2Funread"},
      {"..", "%2E%2E"}, {"7?x=1#y", "7%3Fx%3D1%23y"},
      {"%41", "%2541"}, {"\xC3\xB1", "%C3%B1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(path_segment(c.id), c.want);
  }
}

}  // namespace
}  // namespace oblenta::auth
