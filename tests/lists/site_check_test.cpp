/*
 * Tests which site patterns are accepted and which domain is taken from them, then the public
 * suffix check on its own. An accepted pattern yields its domain in one normal form: lower case,
 * punycode, no final dot. One that covers a whole public suffix, or that could be read as more
 * than a host name, yields nullopt. The built-in patterns must pass the same check.
 */
#include "oblenta/site_check.h"

#include <gtest/gtest.h>

#include "base/public_suffix.h"
#include "oblenta/default_lists.h"

namespace oblenta::lists {
namespace {

TEST(SiteCheck, PatternsThatMayReachTheRules) {
  struct Case {
    const char* pattern;
    const char* domain;  // nullptr: left out
  } cases[] = {
      {"https://[*.]agenciatributaria.gob.es", "agenciatributaria.gob.es"},
      {" HTTPS://[*.]Sede.Seg-Social.ES\t", "sede.seg-social.es"},
      {"https://[*.]ñandú.es", "xn--and-6ma2c.es"},
      {"https://[*.]xn--and-6ma2c.es", "xn--and-6ma2c.es"},
      {"https://[*.]ejemplo.es.", "ejemplo.es"},
      {"https://[*.]comunidad.madrid", "comunidad.madrid"},
      {"https://[*.]30.40", "30.0.0.40"},  // an address's pattern for 10.20.30.40
      {"https://[*.][::1]", "[::1]"},
      // Every site, or a whole public suffix, in any spelling the browsers read the same.
      {"https://[*.]", nullptr},
      {"https://[*.]es", nullptr},
      {"https://[*.]ES.", nullptr},
      {"https://[*.]es..", nullptr},
      {"https://[*.]gob.es", nullptr},
      {"https://[*.]com.es", nullptr},
      {"https://[*.]github.io", nullptr},
      {"https://[*.]ｅｓ", nullptr},      // full-width letters
      {"https://[*.]gob。es", nullptr},   // ideographic full stop
      {"https://[*.]intranet", nullptr},  // a top-level label the list does not know
      // Anything a pattern reader could take for more than a host name.
      {"https://[*.]%65s", nullptr},
      {"https://[*.]evil.example/x.gob.es", nullptr},
      {"https://[*.]evil.example\\x.gob.es", nullptr},
      {"https://[*.]evil.example:443", nullptr},
      {"https://[*.]a@b.gob.es", nullptr},
      {"https://[*.]a b.es", nullptr},
      {"https://[*.]*.es", nullptr},
      {"https://[*.]a..b.es", nullptr},
      {"https://[*.].b.es", nullptr},
      {"https://[*.][0:0::1]", nullptr},  // not in the form the browsers write
      {"https://[*.][::1", nullptr},
      {"https://*", nullptr},
      {"*", nullptr},
      {"[*.]ejemplo.es", nullptr},
      {"http://[*.]ejemplo.es", nullptr},
      {"https://ejemplo.es", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto domain = safe_pattern_domain(c.pattern);
    if (c.domain == nullptr) {
      EXPECT_EQ(domain, std::nullopt);
      // The yes-or-no check must agree with the extraction on the same text, or callers of the two
      // would treat one pattern differently.
      EXPECT_FALSE(is_safe_site_pattern(Json(c.pattern)));
    } else {
      // An optional without a value compares unequal to the expected text, so a wrongly refused
      // pattern fails here without being dereferenced.
      EXPECT_EQ(domain, c.domain);
      EXPECT_TRUE(is_safe_site_pattern(Json(c.pattern)));
    }
  }
  // JSON of another type is refused and does not throw, so entries of a list can be passed in
  // without a check of their type.
  EXPECT_FALSE(is_safe_site_pattern(Json(7)));
  EXPECT_FALSE(is_safe_site_pattern(Json::object()));
}

TEST(SiteCheck, EveryBuiltInPatternPasses) {
  for (const Json& p : DEFAULT_SITES()) {
    SCOPED_TRACE(p.dump());
    EXPECT_TRUE(is_safe_site_pattern(p));
  }
}

TEST(PublicSuffix, TheBuiltInList) {
  // Unknown single labels, the empty string and a name with a final dot also count as suffixes, so
  // a name in doubt is refused.
  for (const char* s : {"es", "cat", "madrid", "gob.es", "com.es", "co.uk", "github.io",
                        "xn--90a3ac", "intranet", "", "es."}) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(base::is_public_suffix(s));
  }
  for (const char* s :
       {"agenciatributaria.gob.es", "gencat.cat", "comunidad.madrid", "boe.es", "blog.github.io"}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(base::is_public_suffix(s));
  }
  // The length of 8 takes in the zero byte and the x after it. Cut at the zero byte, the name
  // would be "boe.es", which the loop above expects not to be a suffix.
  EXPECT_TRUE(base::is_public_suffix(std::string_view("boe.es\0x", 8)));
}

}  // namespace
}  // namespace oblenta::lists
