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
      {"https://[*.]30.40", "30.0.0.40"},  // what earlier versions wrote for 10.20.30.40
      {"https://[*.][::1]", "[::1]"},
      // Every site, or a whole public suffix, in any spelling the browsers read the same.
      {"https://[*.]", nullptr},
      {"https://[*.]es", nullptr},
      {"https://[*.]ES.", nullptr},
      {"https://[*.]es..", nullptr},
      {"https://[*.]gob.es", nullptr},
      {"https://[*.]com.es", nullptr},
      {"https://[*.]github.io", nullptr},
      {"https://[*.]ｅｓ", nullptr},         // full-width letters
      {"https://[*.]gob。es", nullptr},      // ideographic full stop
      {"https://[*.]ejemplo。es", nullptr},  // as written one label: a top-level name
      {"https://[*.]intranet", nullptr},     // a top-level label the list does not know
      {"https://[*.]s3.amazonaws.com", nullptr},
      // Above a public suffix of the list's private part: the rule would cover names that
      // others register below it ("evil.s3.amazonaws.com").
      {"https://[*.]amazonaws.com", nullptr},
      {"https://[*.]AmazonAWS.com.", nullptr},
      {"https://[*.]compute.amazonaws.com", nullptr},  // "*.compute.amazonaws.com" below it
      {"https://[*.]scw.cloud", nullptr},
      {"https://[*.]fastly.net", nullptr},
      {"https://[*.]platform.sh", nullptr},
      {"https://[*.]bucket.s3.amazonaws.com", "bucket.s3.amazonaws.com"},
      {"https://[*.]blog.github.io", "blog.github.io"},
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
      EXPECT_FALSE(is_safe_site_pattern(Json(c.pattern)));
    } else {
      EXPECT_EQ(domain, c.domain);
      EXPECT_TRUE(is_safe_site_pattern(Json(c.pattern)));
    }
  }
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

TEST(PublicSuffix, NamesAboveASuffix) {
  struct Case {
    const char* domain;
    bool above;
  } cases[] = {
      {"amazonaws.com", true},
      {"amazonaws.com.", true},
      {"s3.amazonaws.com", false},  // a suffix itself, nothing registered below it is one
      {"compute.amazonaws.com", true},
      {"scw.cloud", true},
      {"fr-par.scw.cloud", true},
      {"es", true},
      {"no", true},
      {"xn--mre-og-romsdal-qqb.no", true},  // "herøy.møre-..."
      {"gob.es", false},
      {"agenciatributaria.gob.es", false},
      {"gencat.cat", false},
      {"bucket.s3.amazonaws.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(base::is_above_public_suffix(c.domain), c.above);
  }
}

TEST(PublicSuffix, RegistrableDomainByTheWholeList) {
  struct Case {
    const char* host;
    const char* registrable;  // nullptr: the host is a suffix itself
  } cases[] = {
      {"sede.agenciatributaria.gob.es", "agenciatributaria.gob.es"},
      {"agenciatributaria.gob.es", "agenciatributaria.gob.es"},
      {"www.boe.es", "boe.es"},
      {"bucket.s3.amazonaws.com", "bucket.s3.amazonaws.com"},
      {"x.y.bucket.s3.amazonaws.com", "bucket.s3.amazonaws.com"},
      {"www.amazonaws.com", "amazonaws.com"},
      {"a.b.compute.amazonaws.com", "a.b.compute.amazonaws.com"},  // "*.compute..."
      {"blog.github.io", "blog.github.io"},
      {"www.empresa.co.uk", "empresa.co.uk"},
      {"sede.gencat.cat.", "gencat.cat"},
      {"s3.amazonaws.com", nullptr},
      {"gob.es", nullptr},
      {"es", nullptr},
      {"intranet", nullptr},
      {"a..b.es", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const auto got = base::registrable_domain(c.host);
    if (c.registrable == nullptr) {
      EXPECT_EQ(got, std::nullopt);
    } else {
      EXPECT_EQ(got, c.registrable);
    }
  }
}

}  // namespace
}  // namespace oblenta::lists
