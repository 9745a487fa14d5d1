#include "oblenta/autoselect/site_pattern.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "base/file.h"
#include "base/public_suffix.h"
#include "base/url_host.h"
#include "oblenta/default_lists.h"

namespace oblenta::autoselect {
namespace {

TEST(SitePattern, AddressCompletion) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"sede.agenciatributaria.gob.es", "https://sede.agenciatributaria.gob.es"},
      {"http://plain.example.com", "http://plain.example.com"},
      {"https://x.es", "https://x.es"},
      // A scheme in any letter case is kept as typed; the browser opens it.
      {"HTTPS://SEDE.AGENCIATRIBUTARIA.GOB.ES", "HTTPS://SEDE.AGENCIATRIBUTARIA.GOB.ES"},
      {"Http://x.es", "Http://x.es"},
      {"https:\\\\x.es", "https:\\\\x.es"},
      {"https:x.es", "https:x.es"},
      // Host names that begin with the letters "http" are no scheme.
      {"httpbin.org/x", "https://httpbin.org/x"},
      {"http2.sede.gob.es", "https://http2.sede.gob.es"},
      {"httpfoo.es", "https://httpfoo.es"},
      {"https.es", "https://https.es"},
      {"httpsx://a.es", "https://httpsx://a.es"},
      {"", "https://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(complete_address(c.in), c.out);
  }
  // What the completion gives reaches the rules as the host itself.
  EXPECT_EQ(site_pattern_for(complete_address("HTTPS://SEDE.AGENCIATRIBUTARIA.GOB.ES")),
            "https://[*.]agenciatributaria.gob.es");
  EXPECT_EQ(site_pattern_for(complete_address("httpfoo.es/x")), "https://[*.]httpfoo.es");
  EXPECT_EQ(site_pattern_for(complete_address("http2.sede.gob.es")), "https://[*.]sede.gob.es");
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
      // An IP address: the exact host, which is all the browsers match for one.
      {"https://10.20.30.40:8443/", "https://10.20.30.40"},
      {"https://127.0.0.1", "https://127.0.0.1"},
      {"https://0x7f.1", "https://127.0.0.1"},
      {"https://[::1]", "https://[::1]"},
      {"https://[0:0::1]:8443/", "https://[::1]"},
      // Never shorter than the registrable domain by the whole public suffix list, private
      // part included.
      {"https://bucket.s3.amazonaws.com", "https://[*.]bucket.s3.amazonaws.com"},
      {"https://x.bucket.s3.amazonaws.com/k", "https://[*.]bucket.s3.amazonaws.com"},
      {"https://app.s3.fr-par.scw.cloud", "https://[*.]app.s3.fr-par.scw.cloud"},
      {"https://blog.github.io", "https://[*.]blog.github.io"},
      // Above a public suffix: that host only.
      {"https://www.amazonaws.com", "https://www.amazonaws.com"},
      {"https://amazonaws.com.", "https://amazonaws.com"},
      {"https://app.fr-par.scw.cloud", "https://app.fr-par.scw.cloud"},
      {"https://user:secret@WWW.Ejemplo.GOB.ES:8443/path?q=1#f", "https://[*.]ejemplo.gob.es"},
      {"http://www.empresa.co.uk", "https://[*.]empresa.co.uk"},
      {"https://a.b.org.es", "https://[*.]b.org.es"},
      {"https://a.edu.b.es", "https://[*.]b.es"},
      {"https://ejemplo.es/con blancos?q=a b", "https://[*.]ejemplo.es"},
      {"https://ÑANDU.es/", "https://[*.]xn--andu-fqa.es"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(site_pattern_for(c.address), c.pattern);
  }
}

// Where the base-domain rule and the registrable domain agree, nothing changed: every shipped
// access, and every host below a shipped site, keeps the pattern of its last labels.
TEST(SitePattern, TheShippedSitesKeepTheirPatterns) {
  for (const Json& entry : lists::DEFAULT_ACCESSES()) {
    const std::string url = entry["url"];
    SCOPED_TRACE(url);
    EXPECT_EQ(site_pattern_for(url), "https://[*.]" + base_domain(url_host(url)));
  }
  for (const Json& site : lists::DEFAULT_SITES()) {
    const std::string pattern = site;
    SCOPED_TRACE(pattern);
    const std::string domain = pattern.substr(std::string("https://[*.]").size());
    EXPECT_EQ(site_pattern_for("https://sede." + domain), "https://[*.]" + base_domain(domain));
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

TEST(SitePattern, RejectedAddressesSaySoInSpanish) {
  struct Case {
    const char* address;
    const char* text;
  } cases[] = {
      {"https://exa mple.com", "La dirección no es válida."},
      {"https://x.com:99999", "La dirección no es válida."},
      {"https://[::1", "La dirección no es válida."},
      {"https://", "La dirección no indica ningún sitio web."},
      {"httpfoo.es", "La dirección no es válida."},
      {"http+x://sede.ejemplo.es", "La dirección debe empezar por http:// o https://."},
      {"https://s3.amazonaws.com",
       "La dirección no indica un sitio concreto: el certificado se presentaría en "
       "todos los sitios terminados en «.s3.amazonaws.com». Escribe la dirección completa de la "
       "sede."},
      {"https://es",
       "La dirección no indica un sitio concreto: el certificado se presentaría en "
       "todos los sitios terminados en «.es». Escribe la dirección completa de la "
       "sede."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    try {
      site_pattern_for(c.address);
      FAIL() << "accepted";
    } catch (const base::AddressError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

// The table of tricky addresses (also in the README): the host a browser visits, checked
// against the URL Standard's own parser by url_hosts_node_test, and the pattern written or why
// the address is refused.
TEST(SitePattern, TrickyAddresses) {
  const Json rows = Json::parse(
      base::read_file(OBLENTA_SOURCE_DIR "/tests/lists/fixtures/tricky_addresses.json"));
  ASSERT_GT(rows.size(), 40u);
  const std::map<std::string, std::string> refusals = {
      {"no_host", "La dirección no indica ningún sitio web."},
      {"invalid", "La dirección no es válida."},
  };
  for (const Json& row : rows) {
    const std::string address = row["address"];
    SCOPED_TRACE(address);
    const Json& browser = row["browser_host"];
    if (row.contains("pattern")) {
      // Written only for hosts the browser visits, built from that very host.
      ASSERT_TRUE(browser.is_string());
      EXPECT_EQ(url_host(address), browser.get<std::string>());
      EXPECT_EQ(site_pattern_for(address), row["pattern"].get<std::string>());
      continue;
    }
    const std::string why = row["refused"];
    if (browser.is_null()) {
      EXPECT_THROW(url_host(address), base::AddressError);
    }
    if (browser.is_string() && why != "invalid") {
      EXPECT_EQ(url_host(address), browser.get<std::string>());
    }
    try {
      site_pattern_for(address);
      ADD_FAILURE() << "accepted";
    } catch (const base::AddressError& e) {
      if (why == "suffix") {
        EXPECT_NE(std::string(e.what()).find("sitio concreto"), std::string::npos) << e.what();
      } else {
        EXPECT_EQ(e.what(), refusals.at(why));
      }
    }
  }
}

// The address's pattern never covers every site or a whole public suffix, whatever was typed.
TEST(SitePattern, NoPatternCoversEverySiteOrATopLevelDomain) {
  const char* typed[] = {"",
                         "es",
                         "gob.es",
                         ".es",
                         "es.",
                         "https:",
                         "https://",
                         "https://@",
                         "https://:443",
                         "https://?x",
                         "\\@",
                         "x\\@es",
                         "@es",
                         "a@b@gob.es",
                         "[::]",
                         "%65s",
                         "ｅｓ",
                         "ES。",
                         "xn--90a3ac",
                         "com.es.",
                         "a.es\\@",
                         "a.gob.es\\@es",
                         "*.es",
                         "[*.]es",
                         "github.io",
                         "s3.amazonaws.com",
                         "x.amazonaws.com",
                         "amazonaws.com",
                         "scw.cloud"};
  for (const char* t : typed) {
    SCOPED_TRACE(t);
    std::string pattern;
    try {
      pattern = site_pattern_for(complete_address(t));
    } catch (const base::AddressError&) {
      continue;
    }
    EXPECT_NE(pattern, "https://[*.]");
    if (!pattern.starts_with("https://[*.]")) continue;  // one host: an IP address
    const std::string domain = pattern.substr(std::string("https://[*.]").size());
    EXPECT_FALSE(base::is_public_suffix(domain) && domain.front() != '[') << pattern;
    EXPECT_FALSE(base::is_above_public_suffix(domain)) << pattern;
  }
}

TEST(SitePattern, UnsafeSitesAreLeftOutOfTheRules) {
  const Json sites = Json::parse(
      R"(["https://[*.]", "https://[*.]a.es", "https://[*.]es", " https://[*.]Gob.ES ",
          "https://[*.]b.es/x", "*", "https://[*.]b.es"])");
  EXPECT_EQ(patterns_to_activate(sites, "https://[*.]c.es"),
            (std::vector<std::string>{"https://[*.]a.es", "https://[*.]b.es", "https://[*.]c.es"}));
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
}  // namespace oblenta::autoselect
