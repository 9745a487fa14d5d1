// The PKCS#12 import into the (Wine) user's personal store: real files made by openssl with a
// key (tests/fixtures/make-pfx-fixtures.sh), imported with PFXImportCertStore, then read back by
// the native store reader. Each certificate this test adds is taken out again.
#include "platform/win32/cert_import_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/file.h"
#include "platform/win32/cert_store_win32.h"
#include "test_support.h"

namespace oblenta::platform::win32 {
namespace {

using testing::build_path;

std::filesystem::path fixture(const std::string& file) {
  return build_path(OBLENTA_TEST_PFX_FIXTURES) / file;
}

std::string first_line(const std::string& file) {
  std::string s = base::read_file(fixture(file));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::optional<StoreCertificate> in_store(const std::string& thumbprint) {
  for (auto& c : make_certificate_store()->personal_certificates()) {
    if (c.thumbprint == thumbprint) return c;
  }
  return std::nullopt;
}

// The key containers of the user's RSA provider (where the import puts the keys).
std::size_t key_containers() {
  HCRYPTPROV prov = 0;
  if (!::CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    return 0;
  }
  std::size_t n = 0;
  char name[1024];
  DWORD flags = CRYPT_FIRST;
  for (DWORD size = sizeof name;
       ::CryptGetProvParam(prov, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size, flags);
       size = sizeof name, flags = 0) {
    ++n;
  }
  ::CryptReleaseContext(prov, 0);
  return n;
}

class CertImportTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    HCERTSTORE store = testing::open_personal_store();
    if (store == nullptr) return;
    for (const char* name : {"personal", "renewal", "nopass"}) {
      testing::remove_from_personal_store(store,
                                          base::read_file(fixture(std::string(name) + ".der")));
    }
    ::CertCloseStore(store, 0);
  }
  static void SetUpTestSuite() { TearDownTestSuite(); }
};

struct Case {
  const char* file;
  const char* password;  // nullptr: the fixtures' password
  bool exportable;
  std::optional<ImportFailure> failure;
};

const Case kCases[] = {
    {"notpkcs12.pfx", nullptr, false, ImportFailure::not_pkcs12},
    {"personal.pfx", "otra", false, ImportFailure::wrong_password},
    {"personal.pfx", "", false, ImportFailure::wrong_password},
    {"nokey.pfx", nullptr, false, ImportFailure::no_private_key},
    {"personal.pfx", nullptr, false, std::nullopt},
    {"personal.pfx", nullptr, false, ImportFailure::already_in_store},
    {"legacy.pfx", nullptr, false, ImportFailure::already_in_store},  // the same certificate
    {"renewal.pfx", nullptr, true, std::nullopt},
    {"nopass.pfx", "", false, std::nullopt},
};

TEST_F(CertImportTest, EachFileIntoThePersonalStoreAndBackThroughTheReader) {
  auto importer = make_certificate_importer();
  const std::string password = base::read_file(fixture("personal.password"));
  std::vector<std::string> imported;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " / " + (c.password ? c.password : "(its password)"));
    const std::size_t before = make_certificate_store()->personal_certificates().size();
    const std::size_t keys_before = key_containers();
    try {
      const std::string t =
          importer->import_pfx(base::read_file(fixture(c.file)),
                               base::SecretText(c.password ? c.password : password), c.exportable);
      EXPECT_FALSE(c.failure) << "imported";
      EXPECT_EQ(t, first_line(std::filesystem::path(c.file).stem().string() + ".sha1"));
      imported.push_back(t);
      // Windows gives each imported key a container of its own; Wine puts every one into the
      // user's default container, so only that there is one can be asked here.
      EXPECT_GE(key_containers(), std::max<std::size_t>(keys_before, 1));
    } catch (const ImportError& e) {
      ASSERT_TRUE(c.failure) << "refused: " << static_cast<int>(e.failure());
      EXPECT_EQ(e.failure(), *c.failure);
      EXPECT_EQ(make_certificate_store()->personal_certificates().size(), before)
          << "something was added";
      EXPECT_EQ(key_containers(), keys_before) << "a key was left behind";
    }
  }
  ASSERT_EQ(imported.size(), 3u);
  const auto ana = in_store(first_line("personal.sha1"));
  ASSERT_TRUE(ana);
  EXPECT_TRUE(ana->has_private_key);
  EXPECT_NE(ana->subject.find("PRUEBA IMPORTAR ANA - 99999999R"), std::string::npos)
      << ana->subject;
  EXPECT_NE(ana->issuer.find("CN=AC IMPORTACION OBLENTA"), std::string::npos) << ana->issuer;
  const auto renewal = in_store(first_line("renewal.sha1"));
  ASSERT_TRUE(renewal);
  EXPECT_TRUE(renewal->has_private_key);
  EXPECT_GT(renewal->not_after, ana->not_after);
  const auto luis = in_store(first_line("nopass.sha1"));
  ASSERT_TRUE(luis);
  EXPECT_NE(luis->subject.find("SIN CONTRASEÑA LUIS"), std::string::npos) << luis->subject;
  // The file's CA went nowhere: only the certificate with the key is added.
  const std::string ca_subject = "CN=AC IMPORTACION OBLENTA, O=ENTIDAD EMISORA DE PRUEBA, C=ES";
  for (const auto& c : make_certificate_store()->personal_certificates()) {
    EXPECT_NE(c.subject, ca_subject);
  }
}

}  // namespace
}  // namespace oblenta::platform::win32
