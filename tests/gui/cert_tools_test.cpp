// The main window's certificate tools: the expiry notice, "Exportar...", "Importar..." with its
// dialog, and the certificate remembered per access.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <regex>

#include "base/file.h"
#include "base/json.h"
#include "oblenta/inventory/classify.h"
#include "oblenta/inventory/csv_export.h"
#include "oblenta/lists.h"
#include "oblenta/recents.h"
#include "oblenta/ui/accesses_dialog.h"
#include "oblenta/ui/import_dialog.h"
#include "oblenta/ui/tooltip.h"
#include "tests/gui/main_window_fixture.h"

namespace oblenta::gui_test {
namespace {

namespace fs = std::filesystem;
using platform::ImportError;
using platform::ImportFailure;

// Ana's subject, used for the certificate that "arrives" with thumbprint EEEE5555 after an import.
// The window has to take it for a namesake of AAAA1111, so the names here must stay the same as in
// the sample list.
const char* kAnaSubject =
    "CN=GARCIA LOPEZ ANA - 00000000T, SERIALNUMBER=IDCES-00000000T, G=ANA, SN=GARCIA LOPEZ, C=ES";

// Answers as told; records what it was given. Runs on the worker.
class FakeImporter final : public platform::CertificateImporter {
 public:
  // Records its arguments before it decides the outcome, so a refused import still leaves its
  // bytes, password and count behind. The refusal test relies on that when it compares the number
  // of calls.
  std::string import_pfx(std::string_view pfx, const base::SecretText& password,
                         bool exportable) override {
    std::lock_guard lock(mutex);
    // Copies the bytes and the password into the fake's own strings, so that a test can look at
    // them after the worker's call has ended.
    bytes = pfx;
    this->password = password.view();
    this->exportable = exportable;
    ++calls;
    // Throwing here also releases the lock, since the guard is unwound with the call.
    if (failure) throw ImportError(*failure);
    return thumbprint;
  }
  // Held while the worker writes the recorded values; the test thread takes it too before it reads
  // what the dialog passed on.
  std::mutex mutex;
  // Empty means the import succeeds. A value stays in force for later calls until a test replaces
  // it.
  std::optional<ImportFailure> failure;
  // What a successful import returns. A test that expects the new row to be selected must put a
  // certificate with this same thumbprint into the list before the reload.
  std::string thumbprint = "EEEE5555";
  std::string bytes, password;
  bool exportable = false;
  int calls = 0;
};

class CertToolsTest : public MainWindowTest {
 protected:
  // The base fixture goes first. The lists, the certificates and the importer are put in place
  // here, and each test calls open() itself, so it can still change files, registry or context
  // before the window reads them.
  void SetUp() override {
    MainWindowTest::SetUp();
    lists::save_sites(g.ctx.cfg, Json::parse(R"(["https://[*.]uno.es"])"));
    // The second address has no scheme on purpose, so that activating and remembering are also
    // tried with an address that must be completed.
    lists::save_accesses(g.ctx.cfg, Json::parse(R"([
      {"name": "AEAT - Sede Electrónica", "url": "https://sede.agenciatributaria.gob.es"},
      {"name": "Seguridad Social - Sede", "url": "sede.seg-social.es"}])"));
    g.set_certs(sample_certs());
    g.ctx.importer = &importer;
  }

  fs::path recents_file() { return g.ctx.cfg.RECENTS_FILE; }

  // Setting the variable does not make Tk send <<ComboboxSelected>>, so the event is generated by
  // hand, as a user's choice from the list would do.
  void pick_access(const std::string& name) {
    set(app->widgets().access_var, name);
    call({"event", "generate", app->widgets().access_combo, "<<ComboboxSelected>>"});
    pump();
  }
  // Row ids in the tree are thumbprints, so the result can be compared with them directly. It is
  // empty when no row is selected.
  std::vector<std::string> selection() {
    return interp().call_list({app->widgets().cert_tree, "selection"});
  }
  // Row and browser must be chosen before the button is pressed. The access or address is whatever
  // the window holds at that moment, and this decides whether the certificate is remembered.
  void activate(const std::string& row) {
    select_row(row);
    set(app->widgets().browser_var, "Edge");
    call({app->widgets().activate_btn, "invoke"});
    finish_action();
    pump();
  }
  // Writes an entry as an earlier session would have left it, so it belongs before open(). Issuer
  // and address are fixed: even an entry for the Seguridad Social access carries the AEAT address,
  // and picking that access still finds it by name.
  void remember(const std::string& access, const std::string& thumbprint,
                const std::string& subject_cn, const std::string& not_after) {
    std::optional<fs::path> invalid;
    lists::remember_certificate(recents_file(), access, "https://sede.agenciatributaria.gob.es",
                                {thumbprint, "AC FNMT Usuarios", subject_cn, not_after}, invalid);
  }

  FakeImporter importer;
};

TEST_F(CertToolsTest, ExpiryNoticeCountsAndClickedShowsThem) {
  open();
  const std::string notice = app->widgets().expiry_label;
  EXPECT_TRUE(packed(notice));
  EXPECT_EQ(text(notice), "1 certificado caduca en los próximos 30 días");
  call({"event", "generate", notice, "<Button-1>"});
  pump();
  EXPECT_EQ(var(app->widgets().status_var), "por_expirar");
  EXPECT_EQ(rows(), std::vector<std::string>{"DDDD4444"});

  // None about to end (or only without a key): no notice after the reload.
  Json keyless = sample_certs()[3];
  // A certificate without its private key cannot identify anyone, so it must not count as about to
  // end even though its date is still near.
  keyless["HasPrivateKey"] = false;
  g.set_certs({sample_certs()[0], keyless});
  // set_certs changes only what the next load will return; the window keeps its old list until the
  // refresh has finished.
  call({app->widgets().refresh_btn, "invoke"});
  finish_loads();
  EXPECT_FALSE(packed(notice));
}

TEST_F(CertToolsTest, InACrowdedBarTheNoticeTakesItsShortFormWithItsTip) {
  // Keeps the wait for the tooltip short.
  g.ctx.tooltip_delay_ms = 1;
  // A machine list: the note beside the active label takes its room as well.
  g.registry.machine_add_key("SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls");
  open();
  activate("BBBB2222");
  const std::string notice = app->widgets().expiry_label;
  call({"wm", "geometry", app->path(), "850x500"});
  pump();
  EXPECT_EQ(text(notice), "1 caduca en 30 días");
  // Right edge as x plus width. winfo x is relative to the parent, so the comparisons below hold
  // for widgets placed in the same bar: counter, then notice, then policy label, with no overlap.
  auto right = [&](const std::string& w) {
    return std::stoi(call({"winfo", "x", w})) + std::stoi(call({"winfo", "width", w}));
  };
  EXPECT_LE(right(app->widgets().counter_label), std::stoi(call({"winfo", "x", notice})));
  EXPECT_LE(right(notice), std::stoi(call({"winfo", "x", app->widgets().policy_label})));
  call({"event", "generate", notice, "<Enter>", "-x", "4", "-y", "4"});
  // The tip appears from a timer, not within the <Enter> event, so the test has to wait for it.
  ASSERT_TRUE(wait_until([&] { return interp().exists(ui::tooltip_path(notice)); }));
  // Wide again: the whole text comes back.
  call({"wm", "geometry", app->path(), "1280x800"});
  pump();
  EXPECT_EQ(text(notice), "1 certificado caduca en los próximos 30 días");
}

TEST_F(CertToolsTest, ExportWritesTheRowsShownAsCsv) {
  std::string proposed;
  const fs::path target = g.dir.path() / "lista.csv";
  // Stands in for the save dialog: it keeps the proposed name for the check below and answers with
  // a path in the test's own folder.
  g.ctx.ask_export_file = [&](const std::string& name) {
    proposed = name;
    return target.string();
  };
  open();
  search("garcia");
  call({app->widgets().export_btn, "invoke"});
  EXPECT_TRUE(std::regex_match(proposed, std::regex(R"(certificados-\d{4}-\d{2}-\d{2}\.csv)")))
      << proposed;
  const std::string csv = base::read_file(target);
  // The search leaves one row, Ana's, which is index 0 in the full list. The expected text is
  // therefore built from all certificates plus {0}, which shows that hidden rows are left out.
  EXPECT_EQ(csv, inventory::certificates_csv(app->all_certs(), {0}));
  // The leading line break ties the match to the start of a record after the header. It also fixes
  // the CRLF endings, the semicolons and the day/month/year date independently of
  // certificates_csv, which the check above shares with the window.
  EXPECT_NE(csv.find("\r\nANA GARCIA LOPEZ;00000000T;;Personal;Válido;14/05/2099;"),
            std::string::npos)
      << csv;
  EXPECT_EQ(text(app->widgets().status_label),
            "Lista exportada: 1 certificado en " + target.string() + ".");

  // Cancelled: nothing written, nothing said.
  fs::remove(target);
  // An empty path is how the file dialog reports a cancel. The earlier file was removed first, and
  // the status text is cleared next, because leftovers of the successful export would hide a wrong
  // result.
  g.ctx.ask_export_file = [](const std::string&) { return std::string(); };
  call({app->widgets().status_label, "configure", "-text", ""});
  call({app->widgets().export_btn, "invoke"});
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(text(app->widgets().status_label), "");
}

TEST_F(CertToolsTest, ExportIntoAFolderThatIsNotThereSaysSo) {
  g.ctx.ask_export_file = [&](const std::string&) {
    return (g.dir.path() / "no-such-folder" / "x.csv").string();
  };
  open();
  call({app->widgets().export_btn, "invoke"});
  EXPECT_EQ(style(app->widgets().status_label), "StatusErr.TLabel");
  // rfind with position 0 matches only at the very start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(text(app->widgets().status_label).rfind("Error: ", 0), 0u);
}

TEST_F(CertToolsTest, AnAccessRemembersItsCertificateAndPickingItSelectsIt) {
  open();
  EXPECT_EQ(var(app->widgets().access_var), "AEAT - Sede Electrónica");
  activate("AAAA1111");
  const Json saved = Json::parse(base::read_file(recents_file()));
  // Stops the test here if the count is wrong, since the lines below index into the array.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["name"], "AEAT - Sede Electrónica");
  EXPECT_EQ(saved[0]["Thumbprint"], "AAAA1111");
  // The file keeps the CN as it stands in the subject, while the status line shows the reordered
  // "ANA GARCIA LOPEZ (00000000T)". Later look-ups for a renewal need the stored form.
  EXPECT_EQ(saved[0]["subject_cn"], "GARCIA LOPEZ ANA - 00000000T");
  EXPECT_EQ(saved[0]["issuer_cn"], "AC FNMT Usuarios");

  // Another access (an address without scheme, completed as the activation does), another row.
  pick_access("Seguridad Social - Sede");
  activate("BBBB2222");
  // A second access adds its own entry and does not replace the first.
  EXPECT_EQ(Json::parse(base::read_file(recents_file())).size(), 2u);

  // Back to the first, with a search and a filter that hide its certificate: both give way.
  search("pedro");
  set(app->widgets().tipo_var, "Representacion");
  pick_access("AEAT - Sede Electrónica");
  EXPECT_EQ(selection(), std::vector<std::string>{"AAAA1111"});
  EXPECT_EQ(var(app->widgets().search_var), "");
  EXPECT_EQ(var(app->widgets().tipo_var), "all");
  EXPECT_EQ(text(app->widgets().status_label),
            "Certificado de la última vez: ANA GARCIA LOPEZ (00000000T).");
  EXPECT_EQ(style(app->widgets().status_label), "StatusOk.TLabel");
  pick_access("Seguridad Social - Sede");
  EXPECT_EQ(selection(), std::vector<std::string>{"BBBB2222"});
}

// The typed address fits the site pattern [*.]uno.es but is not the address of the access in the
// box. Remembering it would tie the certificate to the wrong access, so the recents file is not
// even created.
TEST_F(CertToolsTest, AnAddressOfItsOwnIsNotRememberedForTheAccess) {
  open();
  set(app->widgets().url_var, "https://otra.uno.es");
  activate("AAAA1111");
  EXPECT_FALSE(fs::exists(recents_file()));
}

// The stored thumbprint matches no certificate. What the entry shares with AAAA1111 is the subject
// CN and the issuer, and AAAA1111 ends later: 14/05/2099 against 2030-01-01. The selection is made
// while the window opens, without any pick.
TEST_F(CertToolsTest, AtStartTheBoxsAccessSelectsItsRenewal) {
  // Remembered: an older copy of Ana's certificate, now gone; AAAA1111 renews it.
  remember("AEAT - Sede Electrónica", "0LD0", "GARCIA LOPEZ ANA - 00000000T",
           "2030-01-01T00:00:00Z");
  open();
  EXPECT_EQ(selection(), std::vector<std::string>{"AAAA1111"});
  EXPECT_EQ(text(app->widgets().status_label),
            "El certificado de la última vez ya no sirve; se ha seleccionado su renovación: ANA "
            "GARCIA LOPEZ (00000000T), caduca el 14/05/2099.");
}

TEST_F(CertToolsTest, NothingFitsSelectsNothingAndSaysSo) {
  // Two different reasons for selecting nothing: the first entry ends in 2030 and has no namesake,
  // so it is reported as gone; the second ended in 2001, so it is reported as expired. Both
  // messages show the CN stored in the entry.
  remember("AEAT - Sede Electrónica", "0LD0", "OTRA PERSONA - 1", "2030-01-01T00:00:00Z");
  remember("Seguridad Social - Sede", "CCCC3333", "SANZ MARTA - 22222222J", "2001-02-03T04:05:06Z");
  open();
  EXPECT_TRUE(selection().empty());
  EXPECT_EQ(text(app->widgets().status_label),
            "El certificado de la última vez (OTRA PERSONA - 1) ya no está en el almacén.");
  pick_access("Seguridad Social - Sede");
  EXPECT_TRUE(selection().empty());
  EXPECT_EQ(text(app->widgets().status_label),
            "El certificado de la última vez (SANZ MARTA - 22222222J) ha caducado y no hay uno "
            "renovado en el almacén.");
  EXPECT_EQ(style(app->widgets().status_label), "StatusErr.TLabel");
}

TEST_F(CertToolsTest, AnInvalidRecentsFileIsKeptAsideWithANotice) {
  // Text that does not parse as JSON. Opening must keep it unchanged under the added ".invalid"
  // suffix and start again with an empty array, so nothing the user had is lost.
  test_support::put_file(recents_file(), "{roto");
  open();
  EXPECT_EQ(base::read_file(recents_file().string() + ".invalid"), "{roto");
  EXPECT_EQ(base::read_file(recents_file()), "[]");
  EXPECT_NE(text(app->widgets().status_label).find("recientes"), std::string::npos)
      << text(app->widgets().status_label);
}

TEST_F(CertToolsTest, RenamingOrDeletingAnAccessCarriesOrDropsItsEntry) {
  remember("AEAT - Sede Electrónica", "AAAA1111", "GARCIA LOPEZ ANA - 00000000T",
           "2099-05-14T10:00:00.0000000+02:00");
  std::optional<fs::path> invalid;
  // Written directly and not through remember(), because this entry needs the address of its own
  // access.
  lists::remember_certificate(recents_file(), "Seguridad Social - Sede", "sede.seg-social.es",
                              {"BBBB2222", "AC Representacion", "x", ""}, invalid);
  open();
  auto dialog = ui::AccessesDialog::open(app);
  pump();
  // Rename the first (remove it, add it again under a new name), delete the second.
  const auto ids = interp().call_list({dialog->tree, "children", ""});
  ASSERT_EQ(ids.size(), 2u);
  call({dialog->tree, "delete", ids[0]});
  call({dialog->tree, "delete", ids[1]});
  call({dialog->name_entry, "insert", "0", "Agencia Tributaria"});
  // The same address as the deleted row. With the name changed, it is the one thing that links the
  // new row to the old entry, so the entry for AAAA1111 is carried over under "Agencia
  // Tributaria".
  call({dialog->url_entry, "insert", "0", "https://sede.agenciatributaria.gob.es"});
  dialog->_add();
  dialog->_save();
  pump();
  const Json saved = Json::parse(base::read_file(recents_file()));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["name"], "Agencia Tributaria");
  EXPECT_EQ(saved[0]["Thumbprint"], "AAAA1111");
  // The window's copy in memory must follow the file, or a later pick would still use the old
  // names.
  EXPECT_EQ(app->recents(), saved);
}

class ImportTest : public CertToolsTest {
 protected:
  // The file holds just the three bytes "PFX"; that is enough because the fake importer does not
  // parse them. The result is null if no dialog opened, so callers assert it first.
  std::shared_ptr<ui::ImportDialog> start_import() {
    test_support::put_file(g.dir.path() / "cliente.pfx", "PFX");
    g.ctx.ask_pfx_file = [this] { return (g.dir.path() / "cliente.pfx").string(); };
    call({app->widgets().import_btn, "invoke"});
    pump();
    return app->import_dialog();
  }
  // Inserts at position 0 without clearing, so it needs an empty password field. The caller's
  // shared_ptr keeps the dialog object alive after a successful import closes it, which lets the
  // test still ask is_open().
  void submit(ui::ImportDialog& d, const std::string& password) {
    call({d.password_entry, "insert", "0", password});
    call({d.import_btn, "invoke"});
    finish_loads();  // the import's worker and its result
    finish_loads();  // the reload it started
  }
};

TEST_F(ImportTest, TheDialogAsksThePasswordMaskedAndImportsOnAWorker) {
  open();
  auto d = start_import();
  ASSERT_TRUE(d);
  EXPECT_EQ(call({"wm", "title", d->path()}), "Importar certificado");
  EXPECT_EQ(text(d->file_label), "cliente.pfx");
  EXPECT_EQ(call({d->password_entry, "cget", "-show"}), "\u2022");
  // No linked Tcl variable, so the password is not held in a second place outside the entry.
  EXPECT_EQ(call({d->password_entry, "cget", "-textvariable"}), "");
  EXPECT_EQ(text(d->exportable_check), "Permitir exportar la clave");
  // The grab makes the dialog modal: the main window takes no input while it is open.
  EXPECT_EQ(call({"grab", "current"}), d->path());

  // The renewal of Ana's certificate arrives with the reload.
  std::vector<Json> after = sample_certs();
  after.push_back(make_cert("EEEE5555", kAnaSubject, "2101-01-01T00:00:00Z"));
  // Must happen before submit(), because the reload that follows the import reads this list.
  g.set_certs(after);
  // One click on the check box and the importer sees true below, so the box starts unchecked and
  // the key is not exportable by default.
  call({d->exportable_check, "invoke"});
  // The ñ checks that a non-ASCII password reaches the importer unchanged.
  submit(*d, "clave ñ");
  {
    std::lock_guard lock(importer.mutex);
    EXPECT_EQ(importer.bytes, "PFX");
    EXPECT_EQ(importer.password, "clave ñ");
    EXPECT_TRUE(importer.exportable);
  }
  EXPECT_FALSE(d->is_open());
  EXPECT_FALSE(app->import_dialog());
  // The new row is selected by the thumbprint the importer returned. Its end, 2101, is later than
  // the 2099 of AAAA1111, hence the sentence about the browsers presenting the new one.
  EXPECT_EQ(selection(), std::vector<std::string>{"EEEE5555"});
  EXPECT_EQ(text(app->widgets().status_label),
            "Certificado importado: ANA GARCIA LOPEZ (00000000T), caduca el 01/01/2101. Ya había "
            "otro con los mismos nombres; los navegadores presentarán el nuevo, el de caducidad "
            "más tardía.");
  EXPECT_EQ(style(app->widgets().status_label), "StatusOk.TLabel");
}

TEST_F(ImportTest, EachRefusalIsShownInTheDialogWhichStaysOpen) {
  struct Case {
    ImportFailure failure;
    const char* text;
  };
  const Case cases[] = {
      {ImportFailure::wrong_password, "La contraseña no es correcta para este archivo."},
      {ImportFailure::not_pkcs12, "El archivo no es un certificado PKCS#12 (.pfx o .p12)."},
      {ImportFailure::no_private_key,
       "El archivo no contiene la clave privada del certificado: sin ella no sirve para "
       "identificarse en las sedes."},
      {ImportFailure::already_in_store, "Este certificado ya está en el almacén personal."},
  };
  open();
  auto d = start_import();
  ASSERT_TRUE(d);
  int calls = 0;
  // The same dialog is used for all cases, so each round also proves that the one before left it
  // ready for another try.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    importer.failure = c.failure;
    submit(*d, "mal");
    EXPECT_TRUE(d->is_open());
    EXPECT_EQ(text(d->message_label), c.text);
    EXPECT_EQ(style(d->message_label), "StatusErr.TLabel");
    EXPECT_EQ(call({d->password_entry, "get"}), "");  // the field was emptied
    // ttk's instate answers "0" when the state does not apply: the button is enabled again.
    EXPECT_EQ(call({d->import_btn, "instate", "disabled"}), "0");
    // Exactly one importer call for each submit, counting 1 to 4 over the cases.
    EXPECT_EQ(importer.calls, ++calls);
  }
  EXPECT_FALSE(app->import_dialog() == nullptr);
  press_key(d->password_entry, "<Escape>");
  pump();
  EXPECT_FALSE(d->is_open());
}

TEST_F(ImportTest, CancellingTheFileChoiceOpensNothing) {
  open();
  // The chooser is asked when the button is pressed, so it can be replaced after open(). The empty
  // path means cancelled.
  g.ctx.ask_pfx_file = [] { return std::string(); };
  call({app->widgets().import_btn, "invoke"});
  pump();
  EXPECT_FALSE(app->import_dialog());
}

}  // namespace
}  // namespace oblenta::gui_test
