#include "oblenta/ui/site_pattern.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace oblenta::ui {
namespace {

TEST(SitePattern, AddressCompletion) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"sede.agenciatributaria.gob.es", "https://sede.agenciatributaria.gob.es"},
      {"http://plain.example.com", "http://plain.example.com"},
      {"https://x.es", "https://x.es"},
      {"httpfoo.es", "httpfoo.es"},  // begins with "http": left alone
      {"HTTPS://x.es", "https://HTTPS://x.es"},
      {"", "https://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(complete_address(c.in), c.out);
  }
}

TEST(SitePattern, PatternOfTheBaseDomain) {
  struct Case {
    const char* address;
    const char* pattern;
  } cases[] = {
      {"https://www.sede.agenciatributaria.gob.es/x", "https://[*.]agenciatributaria.gob.es"},
      {"https://sede.seg-social.gob.es", "https://[*.]seg-social.gob.es"},
      {"https://ejemplo.com.es", "https://[*.]ejemplo.com.es"},
      {"https://www.ejemplo.es", "https://[*.]ejemplo.es"},
      {"https://ejemplo.es", "https://[*.]ejemplo.es"},
      {"https://intranet", "https://[*.]intranet"},
      {"https://10.20.30.40:8443/", "https://[*.]30.40"},
      {"https://user:secret@WWW.Ejemplo.GOB.ES:8443/path?q=1#f", "https://[*.]ejemplo.gob.es"},
      {"http://www.empresa.co.uk", "https://[*.]empresa.co.uk"},
      {"https://a.b.org.es", "https://[*.]b.org.es"},
      {"https://a.edu.b.es", "https://[*.]b.es"},
      {"https://", "https://[*.]"},
      {"https://ejemplo.es/con blancos?q=a b", "https://[*.]ejemplo.es"},
      {"https://ÑANDU.es/", "https://[*.]ñandu.es"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(site_pattern_for(c.address), c.pattern);
  }
}

TEST(SitePattern, BaseDomainEdges) {
  struct Case {
    const char* host;
    const char* base;
  } cases[] = {
      {"", ""},
      {"one", "one"},
      {"a.b", "a.b"},
      {"a.gob.es", "a.gob.es"},
      {"x.a.gob.es", "a.gob.es"},
      {"gob.es", "gob.es"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(base_domain(c.host), c.base);
  }
}

TEST(SitePattern, RejectedAddressesCarryTheParserText) {
  for (const char* address : {"https://exa mple.com", "https://x.com:99999", "http:foo"}) {
    SCOPED_TRACE(address);
    try {
      site_pattern_for(address);
      FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STRNE(e.what(), "");
    }
  }
}

TEST(SitePattern, UnionTakesEachDistinctPatternOnce) {
  const Json sites =
      Json::parse(R"(["https://[*.]a.es", "https://[*.]b.es", "https://[*.]a.es", 7])");
  EXPECT_EQ(patterns_to_activate(sites, "https://[*.]c.es"),
            (std::vector<std::string>{"https://[*.]a.es", "https://[*.]b.es", "https://[*.]c.es"}));
  EXPECT_EQ(patterns_to_activate(sites, "https://[*.]b.es"),
            (std::vector<std::string>{"https://[*.]a.es", "https://[*.]b.es"}));
  EXPECT_EQ(patterns_to_activate(Json::object(), "https://[*.]c.es"),
            (std::vector<std::string>{"https://[*.]c.es"}));
}

}  // namespace
}  // namespace oblenta::ui
