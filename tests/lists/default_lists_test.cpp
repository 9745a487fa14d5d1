/*
 * Checks the built-in site and access lists against facts written out by hand: the shape of the
 * site patterns, the fixed order of the accesses, and the JSON files kept under app/defaults. The
 * access table points into the site list by row number, so moving a site pattern can break an
 * access row that did not change itself. The last test compares the files with the lists byte for
 * byte, so an edit to a list has to be made in both places.
 */
#include "oblenta/default_lists.h"

#include <gtest/gtest.h>

#include <set>

#include "base/file.h"
#include "tests/lists/list_test_support.h"

namespace oblenta::lists {
namespace {

namespace fs = std::filesystem;

const std::string kPrefix = "https://[*.]";

std::string domain_of_pattern(const std::string& pattern) {
  return pattern.substr(kPrefix.size());
}

TEST(DefaultSites, HoldsThirtyTwoDistinctPatterns) {
  const Json& sites = DEFAULT_SITES();
  ASSERT_TRUE(sites.is_array());
  ASSERT_EQ(sites.size(), 32u);
  std::set<std::string> seen;
  for (const Json& s : sites) {
    SCOPED_TRACE(s.dump());
    ASSERT_TRUE(s.is_string());
    const std::string p = s.get<std::string>();
    ASSERT_TRUE(p.starts_with(kPrefix));
    const std::string domain = domain_of_pattern(p);
    EXPECT_NE(domain.find('.'), std::string::npos);
    EXPECT_EQ(domain.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-"),
              std::string::npos);
    // The second member of insert's result is false when the domain was already there, which turns
    // a duplicate into a failure.
    EXPECT_TRUE(seen.insert(domain).second);
  }
}

TEST(DefaultAccesses, FollowTheTableInOrder) {
  const struct {
    const char* name;
    int site_row;            // 1-based row of DEFAULT_SITES that covers the host
    const char* path_query;  // what follows the host
  } rows[] = {
      {"AEAT - Sede Electrónica", 5, ""},
      {"AEAT - Acceso con certificado", 5,
       "/wlpl/OVCT-CXEW/DialogoRepresentacion?ref=%2Fwlpl%2FBUGC-JDIT%2FMdcAcceso"},
      {"Seguridad Social - Sede", 7, ""},
      {"DEHu - Notificaciones", 2, ""},
      {"SEPE - Sede Electrónica", 10, ""},
      {"Catastro - Sede Electrónica", 12, ""},
      {"Junta Andalucía - Notifica", 21, "/snja/CallAuthenticationServlet"},
      {"Registro Mercantil - Registradores", 19, "/site/mercantil"},
      {"FACe - Factura electrónica", 17, ""},
      {"Mi Carpeta Ciudadana", 18, ""},
  };
  const Json& accesses = DEFAULT_ACCESSES();
  ASSERT_EQ(accesses.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const Json& entry = accesses[i];
    // name, then url, and nothing else.
    ASSERT_EQ(entry.size(), 2u);
    EXPECT_EQ(entry.begin().key(), "name");
    EXPECT_EQ(entry["name"], rows[i].name);
    const std::string url = entry["url"].get<std::string>();
    ASSERT_TRUE(url.starts_with("https://"));
    const std::string rest = url.substr(8);
    // A bare host gives npos here. substr(0, npos) then takes the whole rest, but substr(npos)
    // would throw, hence the test for npos below.
    const size_t host_end = rest.find_first_of("/?");
    const std::string host = rest.substr(0, host_end);
    EXPECT_EQ(host_end == std::string::npos ? "" : rest.substr(host_end), rows[i].path_query);
    const std::string domain =
        domain_of_pattern(DEFAULT_SITES()[rows[i].site_row - 1].get<std::string>());
    EXPECT_TRUE(host == domain || host.ends_with("." + domain)) << host << " / " << domain;
  }
}

TEST(DefaultFiles, HoldTheBuiltInListsInTheFileForm) {
  const fs::path dir = fs::path(OBLENTA_SOURCE_DIR) / "app" / "defaults";
  EXPECT_EQ(base::read_file(dir / "sites.json"), base::to_file_text(DEFAULT_SITES()));
  EXPECT_EQ(base::read_file(dir / "accesos.json"), base::to_file_text(DEFAULT_ACCESSES()));
}

}  // namespace
}  // namespace oblenta::lists
