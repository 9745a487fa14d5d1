// The personal store read through the CryptoAPI, against certificates this test puts into the
// (Wine) user's own "My" store, compared member by member with what the PowerShell store query
// prints for them. The test runs with TZ=Europe/Madrid (see CMakeLists.txt).
#include "platform/win32/cert_store_win32.h"

// windows.h comes before the other Windows headers.
#include "platform/win32/windows_api.h"

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/file.h"
#include "platform/win32/wide.h"
#include "test_support.h"

namespace oblenta::platform::win32 {
namespace {

using testing::build_path;

struct Added {
  const char* name;         // fixture file stem
  const wchar_t* friendly;  // friendly name property, or none
  bool key_info;            // key provider information attached
};

constexpr Added kAdded[] = {
    {"personal", L"Firma de José", true}, {"representation", nullptr, true},
    {"expired", nullptr, false},          {"elliptic", L"", true},
    {"name_blanks", nullptr, false},      {"name_comma", nullptr, false},
    {"name_quote", nullptr, false},       {"name_leading", nullptr, false},
    {"name_marks", nullptr, false},       {"name_ends", nullptr, false},
};

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string s{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::filesystem::path fixture(const std::string& file) {
  return build_path(OBLENTA_TEST_STORE_FIXTURES) / file;
}

// Puts the fixtures into the user's store and takes them out again afterwards; nothing else in
// the store is touched.
class CertStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HCERTSTORE store = testing::open_personal_store();
    ASSERT_NE(store, nullptr);
    for (const Added& a : kAdded) {
      const std::string der = base::read_file(fixture(std::string(a.name) + ".der"));
      ASSERT_FALSE(der.empty()) << a.name;
      PCCERT_CONTEXT added = testing::add_to_personal_store(store, der);
      ASSERT_NE(added, nullptr) << a.name << " " << ::GetLastError();
      if (a.friendly != nullptr) {
        CRYPT_DATA_BLOB blob{static_cast<DWORD>((std::wcslen(a.friendly) + 1) * sizeof(wchar_t)),
                             reinterpret_cast<BYTE*>(const_cast<wchar_t*>(a.friendly))};
        EXPECT_TRUE(
            ::CertSetCertificateContextProperty(added, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
      }
      if (a.key_info) {
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = const_cast<wchar_t*>(L"oblenta-test-key");
        info.pwszProvName = const_cast<wchar_t*>(MS_ENHANCED_PROV_W);
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = AT_KEYEXCHANGE;
        EXPECT_TRUE(
            ::CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
      }
      ::CertFreeCertificateContext(added);
    }
    ::CertCloseStore(store, 0);
  }

  static void TearDownTestSuite() {
    HCERTSTORE store = testing::open_personal_store();
    if (store == nullptr) return;
    for (const Added& a : kAdded) {
      testing::remove_from_personal_store(store,
                                          base::read_file(fixture(std::string(a.name) + ".der")));
    }
    ::CertCloseStore(store, 0);
  }

  // The store's certificates by thumbprint, and their order.
  static std::vector<StoreCertificate> read() {
    return make_certificate_store()->personal_certificates();
  }
  static std::string thumbprint(const char* name) {
    return read_text(fixture(std::string(name) + ".sha1"));
  }
};

// What the PowerShell query prints for the fixtures on a Windows in English (Wine's names for
// the usages and algorithms), in Madrid's time zone.
struct Expected {
  const char* name;
  const char* subject;
  const char* issuer;  // null: kIssuer
  const char* friendly;
  const char* not_before;
  const char* not_after;
  bool has_private_key;
  const char* serial;
  const char* usages;
  const char* algorithm;
};

constexpr const char* kIssuer =
    "CN=AC PRUEBAS OBLENTA, OU=CERTIFICADOS DE PRUEBA, O=ENTIDAD EMISORA DE PRUEBA, C=ES";

const Expected kExpected[] = {
    {"personal",
     "CN=MUÑOZ PEÑA JOSÉ - 22222222J, SERIALNUMBER=IDCES-22222222J, G=JOSÉ, SN=MUÑOZ PEÑA, C=ES",
     nullptr, "Firma de José", "2025-01-01T09:00:00.0000000+01:00",
     "2055-06-01T12:15:30.0000000+02:00", true, "00F1E2D3C4B5A697",
     "Client Authentication, Secure Email", "sha256RSA"},
    {"representation",
     "CN=00000001R LUCIA FERNANDEZ (R: B11111111), SN=FERNANDEZ, G=LUCIA, "
     "SERIALNUMBER=IDCES-00000001R, OID.2.5.4.97=VATES-B11111111, "
     "O=\"CONSTRUCCIONES DEMO, S.L.\", C=ES",
     nullptr, "", "2024-03-15T01:00:00.0000000+01:00", "2027-03-16T00:59:59.0000000+01:00", true,
     "2233445566778899AABB", "Client Authentication, Secure Email, Code Signing", "sha256RSA"},
    {"expired", "CN=PRUEBA SIN USOS - 44444444A, C=ES", nullptr, "",
     "2020-01-01T01:00:00.0000000+01:00", "2021-01-01T01:00:00.0000000+01:00", false, "05", "",
     "sha1RSA"},
    // Issued by itself, with its own elliptic-curve key.
    {"elliptic", "CN=ÁLVAREZ IBÁÑEZ MARÍA ÁNGELES - 33333333P, C=ES",
     "CN=ÁLVAREZ IBÁÑEZ MARÍA ÁNGELES - 33333333P, C=ES", "", "2023-07-01T14:00:00.0000000+02:00",
     "2033-07-01T14:00:00.0000000+02:00", true, "7F", ", Client Authentication", "sha256ECDSA"},
};

TEST_F(CertStoreTest, ReadsEachMemberAsPowerShellPrintsIt) {
  // The names and times expected are those of Wine in English with TZ=Europe/Madrid.
  if (!testing::running_under_wine()) GTEST_SKIP() << "expects Wine's names and time zone";
  std::map<std::string, StoreCertificate> by_thumbprint;
  for (auto& c : read()) by_thumbprint.emplace(c.thumbprint, c);
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.name);
    const auto it = by_thumbprint.find(thumbprint(e.name));
    ASSERT_NE(it, by_thumbprint.end());
    const StoreCertificate& c = it->second;
    EXPECT_EQ(c.subject, e.subject);
    EXPECT_EQ(c.issuer, e.issuer != nullptr ? e.issuer : kIssuer);
    EXPECT_EQ(c.friendly_name, e.friendly);
    EXPECT_EQ(c.not_before, e.not_before);
    EXPECT_EQ(c.not_after, e.not_after);
    EXPECT_EQ(c.has_private_key, e.has_private_key);
    EXPECT_EQ(c.serial_number, e.serial);
    EXPECT_EQ(c.enhanced_key_usage, e.usages);
    EXPECT_EQ(c.signature_algorithm, std::optional<std::string>(e.algorithm));
  }
}

// The shapes the POSIX demo store prints, which the classification and the list rely on.
TEST_F(CertStoreTest, EveryEntryHasTheDemoStoresShapes) {
  const std::regex hex40("[0-9A-F]{40}");
  const std::regex hex("([0-9A-F]{2})+");
  const std::regex round_trip(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}[+-]\d\d:\d\d)");
  const auto all = read();
  ASSERT_GE(all.size(), std::size(kAdded));
  for (const auto& c : all) {
    SCOPED_TRACE(c.subject);
    EXPECT_TRUE(std::regex_match(c.thumbprint, hex40)) << c.thumbprint;
    EXPECT_TRUE(std::regex_match(c.serial_number, hex)) << c.serial_number;
    EXPECT_TRUE(std::regex_match(c.not_before, round_trip)) << c.not_before;
    EXPECT_TRUE(std::regex_match(c.not_after, round_trip)) << c.not_after;
    EXPECT_FALSE(c.subject.empty());
  }
}

// The reader keeps the store's own enumeration order, as Get-ChildItem does.
TEST_F(CertStoreTest, KeepsTheStoresOrder) {
  std::vector<std::string> order;
  HCERTSTORE store = testing::open_personal_store();
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = ::CertEnumCertificatesInStore(store, cert)) != nullptr) {
    BYTE hash[20];
    DWORD size = sizeof hash;
    ASSERT_TRUE(::CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size));
    char text[41];
    for (int i = 0; i < 20; ++i) std::snprintf(text + 2 * i, 3, "%02X", hash[i]);
    order.emplace_back(text);
  }
  ::CertCloseStore(store, 0);
  std::vector<std::string> got;
  for (const auto& c : read()) got.push_back(c.thumbprint);
  EXPECT_EQ(got, order);
}

// Subjects as Windows writes them, from the decoded name: values with blanks inside stay
// bare, and only the marks and the blanks at the ends call for quotes (Wine's own conversion
// quotes more).
TEST_F(CertStoreTest, WritesNamesAsWindowsDoes) {
  const struct {
    const char* name;
    const char* subject;
  } cases[] = {
      {"name_blanks", "CN=PEDRO SOTO VEGA - 55555555K, O=TALLERES  SOTO  Y  VEGA, C=ES"},
      {"name_comma", "CN=ÍÑIGO NÚÑEZ ÁLVAREZ, O=\"PANADERÍA NÚÑEZ, S.L.\", C=ES"},
      {"name_quote", "CN=\"PEDRO \"\"SOTO VEGA\"\"\", O=\"BAR \"\"EL RINCÓN\"\"\", C=ES"},
      {"name_leading", "CN=ANA  MARÍA, OU=\" UNIDAD CENTRAL\", C=ES"},
      {"name_marks", "CN=\"<X> + Y\", L=\"A=B\", S=\"NORTE#1;SUR\", C=ES"},
      {"name_ends", "CN=ANA\tMARÍA, O=\"TALLER SOTO \", C=ES"},
  };
  std::map<std::string, StoreCertificate> by_thumbprint;
  for (auto& c : read()) by_thumbprint.emplace(c.thumbprint, c);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto it = by_thumbprint.find(thumbprint(c.name));
    ASSERT_NE(it, by_thumbprint.end());
    EXPECT_EQ(it->second.subject, c.subject);
    EXPECT_EQ(it->second.issuer, kIssuer);
  }
}

TEST(X500Value, QuotesOnlyWhereWindowsDoes) {
  const struct {
    const wchar_t* in;
    const wchar_t* want;
  } cases[] = {
      {L"ANA", L"ANA"},
      {L"ANA MARIA", L"ANA MARIA"},
      {L"ANA  MARIA", L"ANA  MARIA"},
      {L"MUÑOZ", L"MUÑOZ"},
      {L"", L"\"\""},
      {L" ANA", L"\" ANA\""},
      {L"ANA ", L"\"ANA \""},
      {L"ANA\t", L"\"ANA\t\""},
      {L"A\tB", L"A\tB"},
      {L"A\rB", L"A\rB"},
      {L"A, B", L"\"A, B\""},
      {L"A+B", L"\"A+B\""},
      {L"A=B", L"\"A=B\""},
      {L"A\"B\"", L"\"A\"\"B\"\"\""},
      {L"A\nB", L"\"A\nB\""},
      {L"<A>", L"\"<A>\""},
      {L"#1", L"\"#1\""},
      {L"A;B", L"\"A;B\""},
      {L"(R: B1)", L"(R: B1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(x500_value(c.in), c.want) << to_utf8(c.in);
}

// The rules read once per year give the system's own conversion for every date: a time of each
// day from 1970 to 2070, and every minute (and around each change, every second) of the days on
// which the offset changes.
TEST(LocalTimes, MatchTheSystemsConversion) {
  constexpr std::uint64_t kSecond = 10'000'000ULL;
  constexpr std::uint64_t kDay = 86400 * kSecond;
  constexpr std::uint64_t k1970 = 116444736000000000ULL;
  LocalTimes fast, system;
  int compared = 0, changes = 0;
  const auto same = [&](std::uint64_t t) {
    ++compared;
    const std::string want = system.round_trip_by_system(t);
    EXPECT_EQ(fast.round_trip(t), want) << t;
    return want.substr(want.size() - 6);
  };
  for (std::uint64_t day = 0; day < 101 * 365 + 25; ++day) {
    const std::uint64_t start = k1970 + day * kDay;
    same(start + (day * 7919 % 86400) * kSecond + day % kSecond);
    if (same(start) == same(start + kDay)) continue;
    std::string before = same(start);
    for (std::uint64_t minute = 1; minute <= 1440; ++minute) {
      const std::uint64_t t = start + minute * 60 * kSecond;
      const std::string now = same(t);
      if (now == before) continue;
      ++changes;
      for (std::uint64_t s = 0; s <= 60; ++s) same(t - s * kSecond);
      before = now;
    }
  }
  if (testing::running_under_wine()) {
    EXPECT_GT(changes, 100);  // Madrid changes twice a year
  }
  SCOPED_TRACE(compared);
}

// Local time with the zone's rules of that date, seven fractional digits and the offset.
TEST(RoundTripLocal, WritesDotNetsRoundTripForm) {
  if (!testing::running_under_wine()) GTEST_SKIP() << "expects TZ=Europe/Madrid under Wine";
  // 100 ns ticks from 1601-01-01 to 1970-01-01.
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
  constexpr std::uint64_t kSecond = 10'000'000ULL;
  const struct {
    std::int64_t unix_seconds;
    std::uint64_t extra_ticks;
    const char* want;
  } cases[] = {
      {0, 0, "1970-01-01T01:00:00.0000000+01:00"},
      {1735718400, 1, "2025-01-01T09:00:00.0000001+01:00"},        // 08:00Z
      {1751371200, 9999999, "2025-07-01T14:00:00.9999999+02:00"},  // summer time
      {1616893199, 0, "2021-03-28T01:59:59.0000000+01:00"},        // just before the change
      {1616893200, 0, "2021-03-28T03:00:00.0000000+02:00"},        // just after it
      {-86400, 1234567, "1969-12-31T01:00:00.1234567+01:00"},
  };
  for (const auto& c : cases) {
    const auto t = static_cast<std::uint64_t>(static_cast<std::int64_t>(kUnixEpoch) +
                                              c.unix_seconds * static_cast<std::int64_t>(kSecond)) +
                   c.extra_ticks;
    EXPECT_EQ(round_trip_local(t), c.want) << c.unix_seconds;
  }
}

}  // namespace
}  // namespace oblenta::platform::win32
