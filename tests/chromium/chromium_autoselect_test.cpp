// What a real Chromium does with the rules "Activar y abrir" writes. The rules come from the
// program's own code: the store entry is classified, the patterns are the site list plus the
// address's base domain, and activate_certificate writes them to the (fake) registry; the
// Chrome key's values, in their order, become Chromium's managed policy on Linux.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "oblenta/autoselect/activation_checks.h"
#include "oblenta/autoselect/rules.h"
#include "oblenta/autoselect/site_pattern.h"
#include "oblenta/inventory/classify.h"
#include "tests/base/test_files.h"
#include "tests/chromium/chromium_harness.h"
#include "tests/fakes/fake_registry.h"

namespace oblenta::chromium_test {
namespace {

using namespace std::chrono_literals;
using Kind = Outcome::Kind;

constexpr std::chrono::seconds kDay = 24h;

// Every host a test visits; the sites' certificate names them all.
const std::vector<std::string> kHosts = {
    "sede.gob.es",
    "www.sede.gob.es",
    "xsede.gob.es",
    "tramites.gob.es",
    "portal.tramites.gob.es",
    "gob.es",
    "otro.es",
    // Names under a suffix of the list's private part: anyone may have a bucket there.
    "bucket.s3.amazonaws.com",
    "www.bucket.s3.amazonaws.com",
    "evil.s3.amazonaws.com",
};

const std::string kIssuer = "AC Pruebas Ciudadanía";
const std::string kAna = "MUÑOZ GARCÍA ANA - 12345678Z";
const std::string kLuis = "PÉREZ LÓPEZ LUIS - 87654321X";

const devservice::Validity kValid{-30 * kDay, 335 * kDay};

Outcome presented(const ClientCert& c) {
  return Outcome::presented_cert(c.subject_cn, c.serial);
}

class ChromiumAutoSelect : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = why_it_cannot_run()) GTEST_SKIP() << *why;
    sites_ca_ = devservice::make_ca("Oblenta Sitios de Prueba");
    sites_ca_file_ = devservice::write_key_pair(sites_ca_, dir_.path(), "sites-ca");
    server_.emplace(dir_.path(), sites_ca_, kHosts);
  }

  // A browser with a profile and NSS database of its own, in a fresh subfolder.
  Chromium browser(const std::string& name) {
    const auto d = dir_ / name;
    std::filesystem::create_directories(d);
    return Chromium(d, sites_ca_file_, Waits::from_environment());
  }

  // What "Activar y abrir" writes for cert when the user opens address with the site list
  // sites, taken from the Chrome key in value order and handed to Chromium.
  void activate(Chromium& chromium, const ClientCert& cert, const Json& sites,
                const std::string& address, const Json& more_policies = Json::object()) {
    activate_entry(chromium, store_entry(cert), sites, address, more_policies);
  }

  // The classified store entry of cert; its subject is written as subject_dn when given.
  static Json store_entry(const ClientCert& cert, const std::string& subject_dn = "") {
    Json entry = Json::object();
    entry["Thumbprint"] = cert.serial;
    entry["Subject"] = subject_dn.empty() ? "CN=" + cert.subject_cn : subject_dn;
    entry["Issuer"] = "CN=" + cert.issuer_cn;
    entry["NotBefore"] = cert.not_before_iso;
    entry["NotAfter"] = cert.not_after_iso;
    entry["HasPrivateKey"] = cert.has_key;
    entry["SerialNumber"] = cert.serial;
    inventory::enrich_certificate(entry);
    return entry;
  }

  void activate_entry(Chromium& chromium, const Json& entry, const Json& sites,
                      const std::string& address, const Json& more_policies = Json::object()) {
    config::Config cfg;
    cfg.POLICIES_FILE = dir_ / "policies.json";
    fakes::FakeRegistry registry;
    autoselect::activate_certificate(
        registry, cfg, entry,
        autoselect::patterns_to_activate(sites, autoselect::site_pattern_for(address)));
    std::vector<std::string> rules;
    for (const auto& [name, value] : registry.values(autoselect::REG_PATHS[0])) {
      rules.push_back(value.text);
    }
    ASSERT_FALSE(rules.empty());
    chromium.write_policy(rules, more_policies);
  }

  Outcome visit(Chromium& chromium, const std::string& host) {
    return chromium.visit(*server_, host);
  }

  test_support::TempDir dir_;
  devservice::KeyPair sites_ca_;
  std::filesystem::path sites_ca_file_;
  std::optional<ClientAuthServer> server_;
};

TEST_F(ChromiumAutoSelect, PresentsTheChosenCertificateOnTheListedSitesAndTheBaseDomainOnly) {
  Chromium chromium = browser("chosen");
  const auto ca = devservice::make_ca(kIssuer);
  const ClientCert ana = chromium.add_certificate(ca, kAna, kValid);
  // A second certificate from the same issuer, so that a site without a rule has a choice to
  // offer and Chromium asks.
  chromium.add_certificate(ca, kLuis, kValid);
  activate(chromium, ana, Json::array({"https://[*.]sede.gob.es"}),
           "https://portal.tramites.gob.es/inicio");

  const struct {
    const char* host;
    Outcome expected;
  } cases[] = {
      {"sede.gob.es", presented(ana)},              // a site of the list
      {"www.sede.gob.es", presented(ana)},          // below it
      {"tramites.gob.es", presented(ana)},          // the address's base domain
      {"portal.tramites.gob.es", presented(ana)},   // the address itself
      {"xsede.gob.es", Outcome::of(Kind::prompt)},  // same ending, another label
      {"gob.es", Outcome::of(Kind::prompt)},        // above both
      {"otro.es", Outcome::of(Kind::prompt)},       // unrelated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(visit(chromium, c.host), c.expected);
  }
}

// An address under a suffix that others share (a storage bucket): the rule covers that bucket
// and not its neighbours, even with a pattern above the suffix in the site list. And an IP
// address, IPv4 or IPv6, which Chromium matches only by an exact-host rule.
TEST_F(ChromiumAutoSelect, ARuleCoversTheUsersOwnSiteAndNoneOfOtherPeoples) {
  const auto ca = devservice::make_ca(kIssuer);
  const struct {
    const char* address;
    const char* site;  // in the site list, or nullptr
    std::vector<std::pair<const char*, Kind>> visits;
  } cases[] = {
      {"https://bucket.s3.amazonaws.com/informe",
       "https://[*.]amazonaws.com",  // left out: above the suffix s3.amazonaws.com
       {{"bucket.s3.amazonaws.com", Kind::presented},
        {"www.bucket.s3.amazonaws.com", Kind::presented},
        {"evil.s3.amazonaws.com", Kind::prompt}}},
      {"https://127.0.0.1/", nullptr, {{"127.0.0.1", Kind::presented}}},
      {"https://0x7f.1/", nullptr, {{"127.0.0.1", Kind::presented}}},
      {"https://[0:0::1]:8443/", nullptr, {{"[::1]", Kind::presented}}},
  };
  // The same sites on the IPv6 loopback address.
  std::filesystem::create_directories(dir_ / "v6");
  ClientAuthServer server6(dir_ / "v6", sites_ca_, kHosts, "::1");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    Chromium chromium = browser("others" + std::to_string(++n));
    const ClientCert ana = chromium.add_certificate(ca, kAna, kValid);
    chromium.add_certificate(ca, kLuis, kValid);
    activate(chromium, ana, c.site ? Json::array({c.site}) : Json::array(), c.address);
    for (const auto& [host, kind] : c.visits) {
      SCOPED_TRACE(host);
      EXPECT_EQ(visit(chromium, host),
                kind == Kind::presented ? presented(ana) : Outcome::of(kind));
    }
  }
}

// Two valid certificates matching one rule, typically a renewal beside the old one: Chromium
// presents one of them without asking, the one whose validity ends last, whatever the order in
// which they were imported and whichever of the two was activated.
TEST_F(ChromiumAutoSelect, TwoValidMatchesOfOneRuleAreSettledWithoutAsking) {
  const auto ca = devservice::make_ca(kIssuer);
  const devservice::Validity old_one{-335 * kDay, 30 * kDay};
  const devservice::Validity renewed{-1 * kDay, 730 * kDay};
  const devservice::Validity long_lived{-700 * kDay, 800 * kDay};
  enum class Expect { first, second, either };
  const struct {
    const char* what;
    devservice::Validity first;  // imported first, and the one activated
    devservice::Validity second;
    Expect expected;
  } cases[] = {
      {"old one imported first and activated", old_one, renewed, Expect::second},
      {"renewed one imported first and activated", renewed, old_one, Expect::first},
      {"the older issue ends later", long_lived, renewed, Expect::first},
      {"the same validity", kValid, kValid, Expect::either},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Chromium chromium = browser("two" + std::to_string(++n));
    const ClientCert first = chromium.add_certificate(ca, kAna, c.first);
    const ClientCert second = chromium.add_certificate(ca, kAna, c.second);
    activate(chromium, first, Json::array({"https://[*.]sede.gob.es"}), "https://sede.gob.es");
    const Outcome seen = visit(chromium, "sede.gob.es");
    switch (c.expected) {
      case Expect::first:
        EXPECT_EQ(seen, presented(first));
        break;
      case Expect::second:
        EXPECT_EQ(seen, presented(second));
        break;
      case Expect::either:
        EXPECT_TRUE(seen == presented(first) || seen == presented(second)) << seen;
        break;
    }
  }
}

// For each case of the warnings, the certificate the program says Chrome and Edge will present
// is the one Chromium presents. The program sees the certificates as the store lists them;
// Chromium gets the same ones in its NSS database, and the rule the program writes for the
// chosen one. Each line printed is a row of the README's table.
TEST_F(ChromiumAutoSelect, TheCertificateTheProgramNamesIsTheOneChromiumPresents) {
  const auto ca = devservice::make_ca(kIssuer);
  const auto other_ca = devservice::make_ca("AC Otra Emisora");
  const devservice::Validity old_one{-335 * kDay, 30 * kDay};
  const devservice::Validity renewed{-1 * kDay, 730 * kDay};
  const devservice::Validity expired{-400 * kDay, -2 * kDay};
  const std::string comma = "GARCÍA, ANA - 00000000T";
  const std::string wine_quoted = "PEÑA GÓMEZ MARÍA JOSÉ - 12345678Z";
  struct Cert {
    const devservice::KeyPair* ca;
    std::string cn;
    devservice::Validity validity;
    bool key = true;
    std::string subject_dn = "";  // as the store writes it, when not plain "CN=<cn>"
  };
  const struct {
    const char* what;
    std::vector<Cert> certs;  // the first is chosen
    int presented;            // index of the one the program must name
  } cases[] = {
      {"chosen = the later one", {{&ca, kAna, renewed}, {&ca, kAna, old_one}}, 0},
      {"chosen = the older one", {{&ca, kAna, old_one}, {&ca, kAna, renewed}}, 1},
      {"expired chosen, valid twin", {{&ca, kAna, expired}, {&ca, kAna, old_one}}, 1},
      {"twin without its key", {{&ca, kAna, old_one}, {&ca, kAna, renewed, false}}, 0},
      {"the later one from another issuer", {{&ca, kAna, old_one}, {&other_ca, kAna, renewed}}, 0},
      {"a CN that holds a comma",
       {{&ca, comma, old_one, true, "CN=\"" + comma + "\", C=ES"}, {&ca, kLuis, renewed}},
       0},
      {"a CN that Wine quotes",
       {{&ca, wine_quoted, old_one, true, "CN=\"" + wine_quoted + "\", C=ES"},
        {&ca, kLuis, renewed}},
       0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Chromium chromium = browser("table" + std::to_string(++n));
    std::vector<ClientCert> made;
    autoselect::Records records;
    for (const Cert& cert : c.certs) {
      made.push_back(chromium.add_certificate(*cert.ca, cert.cn, cert.validity, cert.key));
      records.push_back(inventory::Record::from_json(store_entry(made.back(), cert.subject_dn)));
    }
    const inventory::Record& chosen = records.front();
    const auto now = inventory::read_clock();
    const autoselect::BrowserChoice choice =
        autoselect::predict_browser_choice(chosen, records, now);
    ASSERT_NE(choice.presented_cert(), nullptr);
    const std::string predicted = text_of(*choice.presented_cert(), "SerialNumber");
    EXPECT_EQ(predicted, made[static_cast<size_t>(c.presented)].serial);
    const auto warning = autoselect::activation_warning(chosen, records, now);
    EXPECT_EQ(warning.has_value(), c.presented != 0);

    activate_entry(chromium, store_entry(made.front(), c.certs.front().subject_dn),
                   Json::array({"https://[*.]sede.gob.es"}), "https://sede.gob.es");
    const Outcome seen = visit(chromium, "sede.gob.es");
    EXPECT_EQ(seen, presented(made[static_cast<size_t>(c.presented)]));
    const std::string says = warning ? warning->sections.front().second
                                     : "Sin aviso: Chrome y Edge presentarán el elegido.";
    std::cout << "| " << c.what << " | " << says << " | " << seen << " |" << std::endl;
  }
}

// The filter as an earlier build wrote it under Wine, with the DN text's quotes in the subject
// CN, matches no certificate: Chromium asks.
TEST_F(ChromiumAutoSelect, ACommonNameWithTheDnQuotesMatchesNothing) {
  const auto ca = devservice::make_ca(kIssuer);
  Chromium chromium = browser("quoted");
  const std::string name = "PEÑA GÓMEZ MARÍA JOSÉ - 12345678Z";
  chromium.add_certificate(ca, name, kValid);
  chromium.add_certificate(ca, kLuis, kValid);
  Json rule = Json::object();
  rule["pattern"] = "https://[*.]sede.gob.es";
  rule["filter"]["ISSUER"]["CN"] = kIssuer;
  rule["filter"]["SUBJECT"]["CN"] = "\"" + name + "\"";
  chromium.write_policy({rule.dump()});
  EXPECT_EQ(visit(chromium, "sede.gob.es"), Outcome::of(Kind::prompt));
}

// A certificate outside its validity period is never presented, whatever the rule says.
TEST_F(ChromiumAutoSelect, ACertificateOutsideItsValidityIsNotPresented) {
  const auto ca = devservice::make_ca(kIssuer);
  const devservice::Validity expired{-400 * kDay, -2 * kDay};
  const devservice::Validity not_yet{2 * kDay, 400 * kDay};
  const struct {
    const char* what;
    devservice::Validity validity;
    bool another_valid_one;
    Outcome expected;
  } cases[] = {
      // With nothing else to offer, the site gets no certificate at all.
      {"expired, alone", expired, false, Outcome::of(Kind::none)},
      {"not yet valid, alone", not_yet, false, Outcome::of(Kind::none)},
      // With another certificate in the store, Chromium asks.
      {"expired, another valid one beside it", expired, true, Outcome::of(Kind::prompt)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Chromium chromium = browser("invalid" + std::to_string(++n));
    const ClientCert ana = chromium.add_certificate(ca, kAna, c.validity);
    if (c.another_valid_one) chromium.add_certificate(ca, kLuis, kValid);
    activate(chromium, ana, Json::array({"https://[*.]sede.gob.es"}), "https://sede.gob.es");
    EXPECT_EQ(visit(chromium, "sede.gob.es"), c.expected);
  }
}

// The rule's ISSUER names the certificate's immediate issuer, which is what the store reports
// as the issuer and what the program copies; the authority above it does not match.
TEST_F(ChromiumAutoSelect, TheIssuerIsTheImmediateOne) {
  const auto root = devservice::make_ca("Raíz Pruebas Ciudadanía");
  const auto ca = devservice::make_intermediate_ca(root, kIssuer);
  Chromium chromium = browser("chain");
  chromium.add_authority(root);
  chromium.add_authority(ca);
  const ClientCert ana = chromium.add_certificate(ca, kAna, kValid);
  chromium.add_certificate(ca, kLuis, kValid);
  ClientCert named_by_root = ana;
  named_by_root.issuer_cn = "Raíz Pruebas Ciudadanía";
  const struct {
    const char* what;
    const ClientCert& record;
    Outcome expected;
  } cases[] = {
      {"the immediate issuer", ana, presented(ana)},
      {"the root above it", named_by_root, Outcome::of(Kind::prompt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    activate(chromium, c.record, Json::array({"https://[*.]sede.gob.es"}), "https://sede.gob.es");
    EXPECT_EQ(visit(chromium, "sede.gob.es"), c.expected);
  }
}

// Chromium's own policy PromptOnMultipleMatchingCertificates (set by the machine, never by the
// program) turns two matches into a prompt; a single match is still presented.
TEST_F(ChromiumAutoSelect, PromptOnMultipleMatchesAsksOnlyWhenTwoMatch) {
  const auto ca = devservice::make_ca(kIssuer);
  Json prompt_on_multiple = Json::object();
  prompt_on_multiple["PromptOnMultipleMatchingCertificates"] = true;
  const struct {
    const char* what;
    int matching;
    Outcome::Kind expected;
  } cases[] = {
      {"one match", 1, Kind::presented},
      {"two matches", 2, Kind::prompt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Chromium chromium = browser("multiple" + std::to_string(++n));
    const ClientCert ana = chromium.add_certificate(ca, kAna, kValid);
    for (int i = 1; i < c.matching; ++i) chromium.add_certificate(ca, kAna, kValid);
    chromium.add_certificate(ca, kLuis, kValid);
    activate(chromium, ana, Json::array({"https://[*.]sede.gob.es"}), "https://sede.gob.es",
             prompt_on_multiple);
    const Outcome seen = visit(chromium, "sede.gob.es");
    EXPECT_EQ(seen.kind, c.expected) << seen;
    if (c.expected == Kind::presented) {
      EXPECT_EQ(seen, presented(ana));
    }
  }
}

}  // namespace
}  // namespace oblenta::chromium_test
