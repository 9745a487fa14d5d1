// The development build's import: real PKCS#12 files (made by make-pfx-fixtures.sh) into the
// demo store file, then read back through the stand-in powershell as the list load reads it.
#include "platform/posix/cert_import_demo.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/file.h"
#include "base/json.h"
#include "oblenta/inventory/cert_import.h"
#include "oblenta/inventory/classify.h"
#include "oblenta/inventory/store.h"
#include "platform/posix/process_posix.h"
#include "tests/base/test_files.h"

namespace oblenta::platform::posix {
namespace {

namespace fs = std::filesystem;
using F = inventory::Record::Field;

fs::path fixture(const std::string& name) {
  return fs::path(OBLENTA_PFX_FIXTURES) / name;
}

// Takes the name without extension. The line break at the end of the .sha1 file is cut off, since
// it would make the comparison with an imported thumbprint fail.
std::string thumbprint_of(const std::string& name) {
  std::string s = base::read_file(fixture(name + ".sha1"));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Read without trimming, unlike the thumbprint: a line break at the end of this file would become
// part of the password.
std::string password() {
  return base::read_file(fixture("personal.password"));
}

struct Case {
  const char* file;
  const char* password;  // nullptr: the fixtures' password
  // Empty when the import must succeed and return the thumbprint.
  std::optional<ImportFailure> failure;
};

// The order matters, because all rows share one store: personal.pfx has to go in before the two
// rows that expect already_in_store. The three rows without a failure are the records read back at
// the end.
const Case kCases[] = {
    {"notpkcs12.pfx", nullptr, ImportFailure::not_pkcs12},
    {"personal.pfx", "otra", ImportFailure::wrong_password},
    {"personal.pfx", "", ImportFailure::wrong_password},
    {"nokey.pfx", nullptr, ImportFailure::no_private_key},
    {"personal.pfx", nullptr, std::nullopt},
    {"personal.pfx", nullptr, ImportFailure::already_in_store},
    {"legacy.pfx", nullptr, ImportFailure::already_in_store},  // the same certificate
    {"renewal.pfx", nullptr, std::nullopt},
    {"nopass.pfx", "", std::nullopt},
};

TEST(DemoImport, EachFileIntoTheDemoStore) {
  test_support::TempDir tmp;
  // The state folder does not exist yet, so the first successful import has to create it.
  const fs::path store = tmp / "state" / "demo_store.json";
  auto importer = make_demo_importer(store);
  std::vector<std::string> imported;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " / " + (c.password ? c.password : "(its password)"));
    // A missing store counts as empty text, so a refusal before the first success is also caught
    // if it writes an entry.
    const std::string before = fs::exists(store) ? base::read_file(store) : "";
    try {
      const std::string t = inventory::import_certificate_file(
          *importer, fixture(c.file), base::SecretText(c.password ? c.password : password()),
          false);
      EXPECT_FALSE(c.failure) << "imported";
      // The stem links the two fixtures: personal.pfx is checked against personal.sha1.
      EXPECT_EQ(t, thumbprint_of(fs::path(c.file).stem().string()));
      imported.push_back(t);
    } catch (const ImportError& e) {
      // An assertion rather than an expectation, because the next check dereferences the optional.
      ASSERT_TRUE(c.failure) << "refused: " << static_cast<int>(e.failure());
      EXPECT_EQ(e.failure(), *c.failure);
      // Nothing added.
      EXPECT_EQ(fs::exists(store) ? base::read_file(store) : "", before);
    }
  }
  // One each from personal.pfx, renewal.pfx and nopass.pfx.
  ASSERT_EQ(imported.size(), 3u);

  // What the stand-in powershell prints: its sample, then the imported ones, classified.
  setenv("OBLENTA_DEMO_STORE_FILE", store.c_str(), 1);
  auto runner = make_posix_process_runner();
  const auto out = runner->run(fs::path(OBLENTA_SOURCE_DIR) / "tools" / "demo" / "powershell",
                               {"-NoProfile", "-Command", "x"});
  // Removed again so that later tests in this process do not inherit a path into a temporary
  // folder that is gone by then.
  unsetenv("OBLENTA_DEMO_STORE_FILE");
  ASSERT_EQ(out.exit_code, 0) << out.err;
  // The status "valido" expected below is worked out for the time passed here, so the fixture
  // certificate must be in date when the test runs.
  const auto records = inventory::records_from_store_output(out.out, inventory::read_clock());
  ASSERT_GE(records.size(), 3u);
  // Counted from the end, since the sample comes first and its length is not fixed here: third
  // from last is personal, then renewal, then nopass. The size check above keeps the unsigned
  // subtraction from wrapping round.
  const auto& ana = records[records.size() - 3];
  EXPECT_EQ(ana.text(F::Thumbprint), thumbprint_of("personal"));
  EXPECT_EQ(ana.text(F::Subject),
            "CN=PRUEBA IMPORTAR ANA - 99999999R, SERIALNUMBER=IDCES-99999999R, G=ANA, "
            "SN=PRUEBA IMPORTAR, C=ES");
  EXPECT_EQ(ana.text(F::issuer_cn), "AC IMPORTACION OBLENTA");
  EXPECT_EQ(ana.text(F::display_name), "ANA PRUEBA IMPORTAR");
  EXPECT_EQ(ana.text(F::dni), "99999999R");
  EXPECT_EQ(ana.text(F::FriendlyName), "Ana importada");
  EXPECT_EQ(ana.kind(F::HasPrivateKey), inventory::Record::Kind::yes);
  EXPECT_EQ(ana.text(F::EnhancedKeyUsage), "Autenticación del cliente, Correo seguro");
  EXPECT_EQ(ana.text(F::status), "valido");
  // The renewal shares its subject name with the first certificate and is still stored as a
  // separate record, whereas legacy.pfx, the same certificate again, was refused.
  EXPECT_EQ(records[records.size() - 2].text(F::subject_cn), ana.text(F::subject_cn));
  EXPECT_EQ(records.back().text(F::subject_cn), "SIN CONTRASEÑA LUIS - 88888888Y");
}

TEST(DemoImport, AStoreFileThatIsNoListIsLeftAlone) {
  test_support::TempDir tmp;
  const fs::path store = tmp / "demo_store.json";
  test_support::put_file(store, "{roto");
  auto importer = make_demo_importer(store);
  // File and password are the ones that import without trouble above, so the failure comes from
  // the store. Unlike the recents list, a damaged store is neither set aside nor replaced.
  EXPECT_THROW(importer->import_pfx(base::read_file(fixture("personal.pfx")),
                                    base::SecretText(password()), false),
               std::runtime_error);
  EXPECT_EQ(base::read_file(store), "{roto");
}

}  // namespace
}  // namespace oblenta::platform::posix
