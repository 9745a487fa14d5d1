// The import service over a scripted importer: each refusal's own message, the file's limits,
// and what the status line says after the reload.
#include "oblenta/inventory/cert_import.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/base/test_files.h"
#include "tests/inventory/export_import_support.h"

namespace oblenta::inventory {
namespace {

using platform::ImportError;
using platform::ImportFailure;
using test_support::record_of;

// Runs import_certificate_file on real temporary files with an importer that records each call and
// then either throws a preset failure or returns a fixed thumbprint. The later tests need no
// importer: they give imported_text records built in memory and compare the Spanish sentence and
// the index it reports. Each test builds its own importer, directory and records, so the tests can
// run in any order.
class ScriptedImporter final : public platform::CertificateImporter {
 public:
  std::optional<ImportFailure> fail;
  std::string seen_bytes, seen_password;
  bool seen_exportable = false;
  int calls = 0;
  std::string import_pfx(std::string_view pfx, const base::SecretText& password,
                         bool exportable) override {
    ++calls;
    seen_bytes = pfx;
    seen_password = password.view();
    seen_exportable = exportable;
    // Thrown after the recording above, so a refused call still counts in calls.
    if (fail) throw ImportError(*fail);
    return "ABCD";
  }
};

TEST(CertImport, PassesTheFileThePasswordAndTheExportChoice) {
  oblenta::test_support::TempDir tmp;
  oblenta::test_support::put_file(tmp / "a.pfx", "PFX-BYTES");
  ScriptedImporter importer;
  // The ñ shows that a password beyond ASCII arrives unchanged, and true differs from the initial
  // seen_exportable, so a dropped flag would fail the test.
  EXPECT_EQ(import_certificate_file(importer, tmp / "a.pfx", base::SecretText("clave ñ"), true),
            "ABCD");
  EXPECT_EQ(importer.seen_bytes, "PFX-BYTES");
  EXPECT_EQ(importer.seen_password, "clave ñ");
  EXPECT_TRUE(importer.seen_exportable);
}

TEST(CertImport, EachRefusalHasItsOwnSpanishMessage) {
  const ImportFailure all[] = {ImportFailure::not_pkcs12, ImportFailure::wrong_password,
                               ImportFailure::no_private_key, ImportFailure::already_in_store};
  std::set<std::string> texts;
  oblenta::test_support::TempDir tmp;
  oblenta::test_support::put_file(tmp / "a.pfx", "x");
  for (ImportFailure f : all) {
    SCOPED_TRACE(static_cast<int>(f));
    ScriptedImporter importer;
    importer.fail = f;
    try {
      import_certificate_file(importer, tmp / "a.pfx", base::SecretText("x"), false);
      // Without this, an import that returned normally would skip the catch block and go
      // unnoticed.
      ADD_FAILURE() << "no refusal";
    } catch (const ImportError& e) {
      EXPECT_EQ(e.failure(), f);
    }
    const std::string text = import_failure_text(f);
    EXPECT_FALSE(text.empty());
    texts.insert(text);
  }
  // The set merges equal texts, so two failures sharing a message would leave 3. The number must
  // grow with the list above.
  EXPECT_EQ(texts.size(), 4u);
}

TEST(CertImport, AFileTooLargeIsRefusedUnread) {
  oblenta::test_support::TempDir tmp;
  // One byte over the limit is the smallest size that has to be refused.
  oblenta::test_support::put_file(tmp / "big.pfx", std::string(kMaxPfxBytes + 1, 'x'));
  ScriptedImporter importer;
  try {
    import_certificate_file(importer, tmp / "big.pfx", base::SecretText("x"), false);
    ADD_FAILURE() << "no refusal";
  } catch (const ImportError& e) {
    // Excess size has no failure value of its own here; it is reported as not_pkcs12.
    EXPECT_EQ(e.failure(), ImportFailure::not_pkcs12);
  }
  EXPECT_EQ(importer.calls, 0);
}

TEST(CertImport, AMissingFileIsTheSystemsError) {
  oblenta::test_support::TempDir tmp;
  ScriptedImporter importer;
  EXPECT_THROW(import_certificate_file(importer, tmp / "none.pfx", base::SecretText("x"), false),
               std::system_error);
}

TEST(CertImport, SecretTextIsClearedAndMovesWithoutACopy) {
  base::SecretText a("clave");
  // Taken before the move: finding the same address in b shows that the buffer changed owner. A
  // plain std::string would usually fail this, as it keeps five characters inside the object and
  // copies them on a move.
  const char* buffer = a.view().data();
  base::SecretText b(std::move(a));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.view(), "clave");
  EXPECT_EQ(b.view().data(), buffer);
  b.clear();
  EXPECT_TRUE(b.empty());
}

struct TextCase {
  const char* what;
  std::vector<test_support::CertSpec> store;
  const char* thumbprint;
  const char* expected;
};

// The first row looks up "abcd" against a stored "ABCD", so case must not matter. Its expiry is
// 22:00 on 13 May in UTC, yet the text expects 14/05/2028, the day as written with its offset.
const TextCase kTexts[] = {
    {"a new certificate alone",
     {{"ABCD", "ANA", "AC", "2028-05-14T00:00:00+02:00", "valido"}},
     "abcd",
     "Certificado importado: ANA, caduca el 14/05/2028."},
    {"a renewal of one already there: the new one ends later",
     {{"1111", "ANA", "AC", "2026-05-14T00:00:00+02:00", "valido"},
      {"ABCD", "ANA", "AC", "2028-05-14T00:00:00+02:00", "valido"}},
     "ABCD",
     "Certificado importado: ANA, caduca el 14/05/2028. Ya había otro con los mismos nombres; "
     "los navegadores presentarán el nuevo, el de caducidad más tardía."},
    {"an older copy next to a later one",
     {{"1111", "ANA", "AC", "2029-05-14T00:00:00+02:00", "valido"},
      {"ABCD", "ANA", "AC", "2028-05-14T00:00:00+02:00", "valido"}},
     "ABCD",
     "Certificado importado: ANA, caduca el 14/05/2028. Ya había otro con los mismos nombres; "
     "los navegadores presentarán el que caduca el 14/05/2029, el de caducidad más tardía."},
    {"not in the reloaded list",
     {},
     "ABCD",
     "Certificado importado, pero la lista recargada no lo muestra."},
};

TEST(CertImport, ImportedTextTable) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.what);
    std::vector<Record> records;
    for (const auto& s : c.store) records.push_back(record_of(s));
    // Fresh for each row, so an index left by an earlier row cannot satisfy the check below.
    std::optional<std::size_t> index;
    EXPECT_EQ(imported_text(records, c.thumbprint, index), c.expected);
    // Holds only while every row with a non-empty store also contains its thumbprint.
    EXPECT_EQ(index.has_value(), !c.store.empty());
  }
}

// The window passes the browsers' own order: what it predicts is what the text says.
TEST(CertImport, ImportedTextSaysWhatTheBrowsersPresent) {
  // Both share the same names, which brings in the sentence about the browsers. Index 0 is the
  // older one, index 1 the import.
  const std::vector<Record> records = {
      record_of({"1111", "ANA", "AC", "2026-05-14T00:00:00+02:00", "valido"}),
      record_of({"ABCD", "ANA", "AC", "2028-05-14T00:00:00+02:00", "valido"})};
  const struct {
    const char* what;
    // The callback's answer: an index into records, or nullopt when no certificate would be
    // presented.
    std::optional<std::size_t> presented;
    const char* tail;
  } cases[] = {
      {"the new one, which ends last", 1,
       "los navegadores presentarán el nuevo, el de caducidad "
       "más tardía."},
      {"the older one, for another reason", 0,
       "los navegadores presentarán el que caduca el 14/05/2026."},
      {"none", std::nullopt, "los navegadores no presentarán ninguno: ninguno es válido ahora."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::size_t> index;
    // Not an index of the two records, so a callback that is never called fails the check on
    // asked.
    std::size_t asked = 99;
    const std::string text =
        imported_text(records, "abcd", index, [&](const std::vector<Record>&, std::size_t i) {
          asked = i;
          return c.presented;
        });
    EXPECT_EQ(asked, 1u);
    // For answer 0 the tail names 2026 without claiming the latest expiry, since the import lasts
    // until 2028.
    EXPECT_TRUE(text.ends_with(std::string("; ") + c.tail)) << text;
  }
}

}  // namespace
}  // namespace oblenta::inventory
