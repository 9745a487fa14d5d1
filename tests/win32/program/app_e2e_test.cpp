// The program's window over the real Windows services, under Wine: the store query through a
// stand-in powershell.exe at the system path, the real registry, real taskkill runs, stand-in
// browsers at their install paths, and the service over HTTPS through Schannel. The window is
// wired by the same code as oblenta.exe's (use_native_services) and driven through its own
// widgets. Screenshots go to OBLENTA_E2E_SHOTS when it is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/auth/client.h"
#include "app/config/config.h"
#include "base/file.h"
#include "base/json.h"
#include "oblenta/inventory/store.h"
#include "oblenta/ui/native_context.h"
#include "oblenta/ui/oblenta_app.h"
#include "oblenta/ui/support_dialog.h"
#include "platform/native.h"
#include "platform/win32/wide.h"
#include "platform/win32/windows_api.h"
#include "tests/base/test_files.h"
#include "tests/gui/gui_test_util.h"
#include "tests/win32/test_support.h"

namespace oblenta::program_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gui_test::interp;
using gui_test::wait_until;

const fs::path kStage = OBLENTA_TEST_STAGE;
const fs::path kStandInPowerShell = OBLENTA_TEST_STAND_IN_POWERSHELL;
const fs::path kStandInBrowser = OBLENTA_TEST_STAND_IN_BROWSER;
const fs::path kStore = OBLENTA_TEST_STORE;
const fs::path kStoreFixtures = OBLENTA_TEST_STORE_FIXTURES;

const wchar_t kChromeKey[] = L"Software\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls";
const wchar_t kEdgeKey[] = L"Software\\Policies\\Microsoft\\Edge\\AutoSelectCertificateForUrls";
const wchar_t kEdgePolicies[] = L"Software\\Policies\\Microsoft\\Edge";

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

fs::path system_dir() {
  wchar_t buf[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
  return fs::path(std::wstring(buf, n));
}

fs::path folder_var(const wchar_t* name) {
  wchar_t buf[MAX_PATH];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? fs::path(std::wstring(buf, n)) : fs::path();
}

// The numbered values of a policy key as the browsers read them; empty when the key is absent.
std::vector<std::pair<std::string, std::string>> policy_values(const wchar_t* key) {
  std::vector<std::pair<std::string, std::string>> out;
  HKEY h = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    DWORD name_len = 64, type = 0, size = 0;
    if (::RegEnumValueW(h, i, name, &name_len, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
      break;
    }
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    name_len = 64;
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    ::RegEnumValueW(h, i, name, &name_len, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                    &bytes);
    data.resize(wcsnlen(data.c_str(), data.size()));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << platform::win32::to_utf8(name);
    out.emplace_back(platform::win32::to_utf8(name), platform::win32::to_utf8(data));
  }
  ::RegCloseKey(h);
  // Wine enumerates values by name; the numbers are what count.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
  });
  return out;
}

std::optional<DWORD> dword_value(const wchar_t* key, const wchar_t* name) {
  DWORD v = 0, size = sizeof v;
  if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &v, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return v;
}

void delete_key(const wchar_t* key) {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, key);
}

// Runs every program for real and keeps what it was asked to run.
class RecordingRunner : public platform::ProcessRunner {
 public:
  explicit RecordingRunner(platform::ProcessRunner& real) : real_(real) {}
  struct Call {
    fs::path program;
    std::vector<std::string> args;
    int exit_code;
  };
  platform::RunResult run(const fs::path& program, const std::vector<std::string>& args,
                          std::optional<std::chrono::milliseconds> limit) override {
    platform::RunResult r = real_.run(program, args, limit);
    std::lock_guard lock(mutex_);
    runs_.push_back({program, args, r.exit_code});
    return r;
  }
  void start(const fs::path& program, const std::vector<std::string>& args) override {
    real_.start(program, args);
  }
  void start_detached(const fs::path& program, const std::vector<std::string>& args) override {
    real_.start_detached(program, args);
  }
  std::vector<Call> runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  platform::ProcessRunner& real_;
  std::mutex mutex_;
  std::vector<Call> runs_;
};

class WindowsProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Wine's own powershell.exe prints nothing: the stand-in takes its place.
    const fs::path ps_dir = system_dir() / "WindowsPowerShell" / "v1.0";
    fs::create_directories(ps_dir);
    fs::copy_file(kStandInPowerShell, ps_dir / "powershell.exe",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(kStore, ps_dir / "store.json", fs::copy_options::overwrite_existing);
    // Chrome where its installer puts it, Edge in the 32-bit program folder.
    chrome_dir() = folder_var(L"ProgramFiles") / "Google" / "Chrome" / "Application";
    edge_dir() = folder_var(L"ProgramFiles(x86)") / "Microsoft" / "Edge" / "Application";
    for (const auto& [dir, exe] :
         {std::pair{chrome_dir(), "chrome.exe"}, std::pair{edge_dir(), "msedge.exe"}}) {
      fs::create_directories(dir);
      fs::copy_file(kStandInBrowser, dir / exe, fs::copy_options::overwrite_existing);
      fs::remove(dir / "launches.txt");
    }
  }
  static fs::path& chrome_dir() {
    static fs::path p;
    return p;
  }
  static fs::path& edge_dir() {
    static fs::path p;
    return p;
  }

  void SetUp() override {
    delete_key(kChromeKey);
    delete_key(kEdgeKey);
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kEdgePolicies, L"StartupBoostEnabled");
    // The installed layout, with the data folder in this test's own folder.
    cfg_ = config::compute_config(*platform::make_native_environment());
    config::Config own = config::make_config(true, tmp_ / "appdata", kStage, kStage);
    own.API_BASE_URL = cfg_.API_BASE_URL;
    own.publisher = cfg_.publisher;
    own.credential_target = "Oblenta/Test/E2E";
    cfg_ = own;
    config::ensure_data_dir(cfg_);
    services_ = platform::make_native_services({{}, {}, {}, cfg_.credential_target, {}});
    runner_ = std::make_unique<RecordingRunner>(*services_.processes);

    ui::use_native_services(ctx_, cfg_, services_, interp(), ui::program_log(cfg_));
    ctx_.processes = runner_.get();
    ctx_.load_certificates = [runner = runner_.get(), env = ctx_.env] {
      return inventory::get_certificates_from_store(*runner, *env);
    };
    // Short pauses between the stop passes; the update check waits for the test.
    ctx_.kill_timings.pause = 300ms;
    ctx_.update_check_ms = 600000;
    ctx_.unread_poll_ms = 600000;
    ctx_.show_message = [this](const std::string& icon, const std::string& title,
                               const std::string& text) {
      messages_.push_back(icon + "|" + title + "|" + text);
    };
    ctx_.installer_pause = [] {};
    ctx_.exit_process = [](int) { ADD_FAILURE() << "the program would have ended"; };
  }

  void TearDown() override {
    if (app_) gui_test::screenshot_on_failure(app_->path());
    if (app_ && interp().exists(app_->path())) interp().call({"destroy", app_->path()});
    app_.reset();
    interp().update();
  }

  ui::OblentaApp& open() {
    static int counter = 0;
    app_ = ui::OblentaApp::create(ctx_, ".e2e" + std::to_string(++counter));
    EXPECT_TRUE(wait_until([&] { return !rows().empty(); }, 60s))
        << "no rows came; messages: " << testing::PrintToString(messages_);
    return *app_;
  }

  std::vector<std::string> rows() {
    return interp().call_list({app_->widgets().cert_tree, "children", ""});
  }
  std::string text(const std::string& w) { return interp().call({w, "cget", "-text"}); }

  void shot(const std::string& window, const std::string& name) {
    const std::string dir = env_or_empty("OBLENTA_E2E_SHOTS");
    if (dir.empty()) return;
    interp().update();
    std::this_thread::sleep_for(300ms);
    interp().update();
    EXPECT_TRUE(gui_test::screenshot(window, fs::path(dir) / (name + ".png"))) << name;
  }

  // The warning about a certificate without its private key is open: says why, and goes on.
  void go_on_without_key() {
    const std::string dialog = app_->warning_dialog();
    ASSERT_FALSE(dialog.empty());
    EXPECT_EQ(interp().call({"wm", "title", dialog}), "Certificado sin clave privada");
    shot(dialog, "warning-no-private-key");
    interp().call({dialog + ".buttons.continue_btn", "invoke"});
    interp().update();
  }

  // The toplevel child of parent whose title begins with title.
  std::string dialog_of(const std::string& parent, const std::string& title) {
    for (const std::string& w : interp().call_list({"winfo", "children", parent})) {
      if (interp().call({"winfo", "class", w}) == "Toplevel" &&
          interp().call({"wm", "title", w}).rfind(title, 0) == 0) {
        return w;
      }
    }
    return "";
  }

  // The first widget below root whose path ends in "." + name.
  std::string find_widget(const std::string& root, const std::string& name) {
    for (const std::string& w : interp().call_list({"winfo", "children", root})) {
      if (w.size() > name.size() &&
          w.compare(w.size() - name.size() - 1, std::string::npos, "." + name) == 0) {
        return w;
      }
      const std::string below = find_widget(w, name);
      if (!below.empty()) return below;
    }
    return "";
  }

  test_support::TempDir tmp_;
  config::Config cfg_;
  platform::NativeServices services_;
  std::unique_ptr<RecordingRunner> runner_;
  ui::AppContext ctx_;
  std::shared_ptr<ui::OblentaApp> app_;
  std::vector<std::string> messages_;
};

TEST_F(WindowsProgram, ListSearchActivateOpenAndDeactivate) {
  open();
  const Json store = Json::parse(base::read_file(kStore));
  EXPECT_EQ(rows().size(), store.size());
  const auto query = runner_->runs();
  ASSERT_FALSE(query.empty());
  EXPECT_EQ(query[0].program, system_dir() / "WindowsPowerShell" / "v1.0" / "powershell.exe");
  interp().call({"wm", "geometry", app_->path(), "1020x660"});
  shot(app_->path(), "main-window");

  // Search narrows the list to one holder.
  interp().set_var(app_->widgets().search_var, "sanchez diaz");
  ASSERT_TRUE(wait_until([&] { return !app_->search_timer() && rows().size() == 1; }, 10s))
      << rows().size();
  const std::string row = rows().at(0);
  EXPECT_NE(
      interp().call_list({app_->widgets().cert_tree, "item", row, "-values"}).at(0).find("LUIS"),
      std::string::npos);
  interp().call({app_->widgets().cert_tree, "selection", "set", row});
  interp().set_var(app_->widgets().browser_var, "Chrome");
  interp().set_var(app_->widgets().url_var, "https://sede.agenciatributaria.gob.es");
  interp().call({app_->widgets().activate_btn, "invoke"});
  // The demo's copy without its key: the browsers cannot present it, and the window says so first.
  go_on_without_key();
  ASSERT_TRUE(wait_until([&] { return !app_->action_running(); }, 60s));

  EXPECT_EQ(messages_, std::vector<std::string>{});
  std::string open_dialogs;
  for (const std::string& w : interp().call_list({"winfo", "children", app_->path()})) {
    if (interp().call({"winfo", "class", w}) == "Toplevel") {
      open_dialogs += interp().call({"wm", "title", w}) + "; ";
    }
  }
  ASSERT_NE(text(app_->widgets().status_label).find("Certificado activado"), std::string::npos)
      << "status: " << text(app_->widgets().status_label) << "; dialogs: " << open_dialogs
      << "; state: " << interp().call({app_->widgets().activate_btn, "state"});
  // Both keys hold the same numbered one-line rules, the site list's and the address's.
  const auto chrome = policy_values(kChromeKey);
  const auto edge = policy_values(kEdgeKey);
  ASSERT_FALSE(chrome.empty());
  EXPECT_EQ(chrome, edge);
  for (size_t i = 0; i < chrome.size(); ++i) {
    EXPECT_EQ(chrome[i].first, std::to_string(i + 1));
    EXPECT_EQ(chrome[i].second.find('\n'), std::string::npos);
    const Json rule = Json::parse(chrome[i].second);
    EXPECT_EQ(rule["filter"]["SUBJECT"]["CN"], "SANCHEZ DIAZ LUIS - 55555555K");
  }
  EXPECT_NE(std::find_if(chrome.begin(), chrome.end(),
                         [](const auto& v) {
                           return v.second.find("[*.]agenciatributaria.gob.es") !=
                                  std::string::npos;
                         }),
            chrome.end());
  EXPECT_EQ(dword_value(kEdgePolicies, L"StartupBoostEnabled"), 0u);
  // policies.json in the data folder says the same.
  const Json policies = Json::parse(base::read_file(cfg_.POLICIES_FILE));
  ASSERT_EQ(policies.size(), chrome.size());
  EXPECT_EQ(policies[0]["pattern"], Json::parse(chrome[0].second)["pattern"]);

  // Two real taskkill passes over chrome.exe, from the system folder.
  std::vector<RecordingRunner::Call> kills;
  for (const auto& c : runner_->runs()) {
    if (c.program.filename() == "taskkill.exe") kills.push_back(c);
  }
  ASSERT_EQ(kills.size(), 2u);
  for (const auto& k : kills) {
    EXPECT_EQ(k.program, system_dir() / "taskkill.exe");
    EXPECT_NE(std::find(k.args.begin(), k.args.end(), "chrome.exe"), k.args.end());
  }
  // The stand-in Chrome was started once, private, on the redirect page.
  ASSERT_TRUE(wait_until([&] { return fs::exists(chrome_dir() / "launches.txt"); }, 20s));
  std::this_thread::sleep_for(500ms);
  const std::string launches = base::read_file(chrome_dir() / "launches.txt");
  EXPECT_EQ(std::count(launches.begin(), launches.end(), '\n'), 1) << launches;
  EXPECT_NE(launches.find("--incognito"), std::string::npos) << launches;
  EXPECT_NE(launches.find("oblenta_loading.html"), std::string::npos) << launches;
  EXPECT_FALSE(fs::exists(edge_dir() / "launches.txt"));
  shot(app_->path(), "main-window-activated");

  interp().call({app_->widgets().deactivate_btn, "invoke"});
  ASSERT_TRUE(wait_until([&] { return !app_->action_running(); }, 60s));
  EXPECT_EQ(policy_values(kChromeKey), (std::vector<std::pair<std::string, std::string>>{}));
  EXPECT_EQ(policy_values(kEdgeKey), (std::vector<std::pair<std::string, std::string>>{}));
}

// The program's default reader: certificates put into Wine's own store, read through the
// CryptoAPI, fill the list and make the rules; PowerShell never starts.
TEST_F(WindowsProgram, TheDefaultReaderListsTheStoreAndItsRecordsMakeTheRules) {
  namespace support = platform::win32::testing;
  // The system store writes its additions out only when the handle that made them is closed, so
  // each step opens its own, as the program's reader does.
  struct Added {
    std::vector<std::string> ders;
    ~Added() {
      HCERTSTORE store = support::open_personal_store();
      if (store == nullptr) return;
      for (const auto& der : ders) support::remove_from_personal_store(store, der);
      ::CertCloseStore(store, 0);
    }
  } added;
  {
    HCERTSTORE store = support::open_personal_store();
    ASSERT_NE(store, nullptr);
    for (const char* name : {"personal.der", "representation.der"}) {
      added.ders.push_back(
          base::read_file(support::build_path(kStoreFixtures.string().c_str()) / name));
      PCCERT_CONTEXT c = support::add_to_personal_store(store, added.ders.back());
      EXPECT_NE(c, nullptr) << name << " " << ::GetLastError();
      // Wine's PFX import drops the friendly name; set as a property of the stored certificate,
      // it is kept, so the friendly-name search can be seen working.
      if (c != nullptr && std::string(name) == "personal.der") {
        static const wchar_t kFriendly[] = L"Firma oficina Peñíscola";
        CRYPT_DATA_BLOB blob{sizeof kFriendly,
                             reinterpret_cast<BYTE*>(const_cast<wchar_t*>(kFriendly))};
        EXPECT_TRUE(::CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
      }
      ::CertFreeCertificateContext(c);
    }
    ::CertCloseStore(store, 0);
  }
  // The list holds what the store holds (another test's leftovers too, in a reused prefix).
  std::size_t in_store = 0;
  {
    HCERTSTORE store = support::open_personal_store();
    ASSERT_NE(store, nullptr);
    for (PCCERT_CONTEXT c = nullptr; (c = ::CertEnumCertificatesInStore(store, c));) ++in_store;
    ::CertCloseStore(store, 0);
  }
  ASSERT_GE(in_store, 2u);
  const fs::path ps_args = system_dir() / "WindowsPowerShell" / "v1.0" / "powershell-args.txt";
  fs::remove(ps_args);
  ctx_.load_certificates =
      ui::native_store_query(inventory::StoreReader::automatic, services_, ctx_.log);
  open();
  EXPECT_EQ(rows().size(), in_store);
  EXPECT_FALSE(fs::exists(ps_args)) << "PowerShell ran";
  shot(app_->path(), "main-window-own-reader");

  interp().set_var(app_->widgets().search_var, "22222222J");
  ASSERT_TRUE(wait_until([&] { return !app_->search_timer() && rows().size() == 1; }, 10s))
      << rows().size();
  const auto values =
      interp().call_list({app_->widgets().cert_tree, "item", rows().at(0), "-values"});
  EXPECT_EQ(values.at(0), "JOSÉ MUÑOZ PEÑA");
  // Typed without accents, in any case; and by the friendly name alone, which no column shows.
  for (const char* typed : {"munoz pena", "JOSE munoz", "oficina peniscola"}) {
    SCOPED_TRACE(typed);
    interp().set_var(app_->widgets().search_var, typed);
    ASSERT_TRUE(wait_until([&] { return !app_->search_timer() && rows().size() == 1; }, 10s))
        << rows().size();
    EXPECT_EQ(
        interp().call_list({app_->widgets().cert_tree, "item", rows().at(0), "-values"}).at(0),
        "JOSÉ MUÑOZ PEÑA");
  }
  interp().call({app_->widgets().cert_tree, "selection", "set", rows().at(0)});
  interp().set_var(app_->widgets().browser_var, "Chrome");
  interp().set_var(app_->widgets().url_var, "https://sede.agenciatributaria.gob.es");
  interp().call({app_->widgets().activate_btn, "invoke"});
  // The fixture was put into the store without its key.
  go_on_without_key();
  ASSERT_TRUE(wait_until([&] { return !app_->action_running(); }, 60s));
  EXPECT_EQ(messages_, std::vector<std::string>{});
  ASSERT_NE(text(app_->widgets().status_label).find("Certificado activado"), std::string::npos)
      << text(app_->widgets().status_label);
  // The subject as the CryptoAPI names it is what the browsers match.
  const auto chrome = policy_values(kChromeKey);
  ASSERT_FALSE(chrome.empty());
  for (const auto& [number, rule] : chrome) {
    EXPECT_EQ(Json::parse(rule)["filter"]["SUBJECT"]["CN"], "MUÑOZ PEÑA JOSÉ - 22222222J")
        << number;
  }
  EXPECT_EQ(policy_values(kEdgeKey), chrome);
}

// PowerShell's DN text quotes a value that holds a comma, and Wine 8's CertNameToStr also quotes
// some plain UTF-8 names: the list, the rules and the active label use the values themselves.
TEST_F(WindowsProgram, QuotedNamesInThePowerShellTextGiveTheirValues) {
  const fs::path printed = system_dir() / "WindowsPowerShell" / "v1.0" / "store.json";
  struct PutBack {
    fs::path file;
    ~PutBack() { fs::copy_file(kStore, file, fs::copy_options::overwrite_existing); }
  } put_back{printed};
  auto entry = [](const char* thumb, const std::string& subject) {
    return Json{{"Thumbprint", thumb},
                {"Subject", subject},
                {"Issuer", "CN=\"AC FNMT Usuarios, Pruebas\", O=FNMT-RCM, C=ES"},
                {"FriendlyName", ""},
                {"NotBefore", "2024-01-01T00:00:00.0000000+01:00"},
                {"NotAfter", "2099-01-01T00:00:00.0000000+01:00"},
                {"HasPrivateKey", true},
                {"SerialNumber", std::string("0A") + thumb},
                {"EnhancedKeyUsage", "Autenticación del cliente"},
                {"SignatureAlgorithm", "sha256RSA"}};
  };
  const Json store = Json::array(
      {entry("QQQQ0001",
             "CN=\"PEÑA GÓMEZ MARÍA JOSÉ - 12345678Z\", SERIALNUMBER=IDCES-12345678Z, C=ES"),
       entry("QQQQ0002", "CN=\"GARCÍA, ANA \"\"LA JEFA\"\" - 00000000T\", C=ES")});
  base::write_file_atomic(printed, store.dump());
  open();
  ASSERT_EQ(rows().size(), 2u);
  const struct {
    const char* row;
    const char* name;
    const char* cn;
  } cases[] = {
      {"QQQQ0001", "PEÑA GÓMEZ MARÍA JOSÉ", "PEÑA GÓMEZ MARÍA JOSÉ - 12345678Z"},
      {"QQQQ0002", "GARCÍA, ANA \"LA JEFA\"", "GARCÍA, ANA \"LA JEFA\" - 00000000T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const auto values = interp().call_list({app_->widgets().cert_tree, "item", c.row, "-values"});
    EXPECT_EQ(values.at(0), c.name);
    interp().call({app_->widgets().cert_tree, "selection", "set", c.row});
    interp().set_var(app_->widgets().browser_var, "Chrome");
    interp().set_var(app_->widgets().url_var, "https://sede.agenciatributaria.gob.es");
    interp().call({app_->widgets().activate_btn, "invoke"});
    ASSERT_TRUE(wait_until([&] { return !app_->action_running(); }, 60s));
    ASSERT_NE(text(app_->widgets().status_label).find("Certificado activado"), std::string::npos)
        << text(app_->widgets().status_label);
    const auto chrome = policy_values(kChromeKey);
    ASSERT_FALSE(chrome.empty());
    for (const auto& [number, rule] : chrome) {
      const Json filter = Json::parse(rule)["filter"];
      EXPECT_EQ(filter["SUBJECT"]["CN"], c.cn) << number;
      EXPECT_EQ(filter["ISSUER"]["CN"], "AC FNMT Usuarios, Pruebas") << number;
    }
    EXPECT_EQ(text(app_->widgets().active_label), std::string("Activo: ") + c.cn);
  }
}

TEST_F(WindowsProgram, AccessDialogOpensOverTheWindow) {
  open();
  interp().call({app_->widgets().manage_btn, "invoke"});
  interp().update();
  const std::string dialog = dialog_of(app_->path(), "Gestionar accesos");
  ASSERT_FALSE(dialog.empty());
  EXPECT_EQ(interp().call({"wm", "transient", dialog}), app_->path());
  shot(dialog, "access-dialog");
  interp().call({"destroy", dialog});
}

// The support dialog and the update check against the development service, over HTTPS through
// Schannel with the service's CA as the CA file.
TEST_F(WindowsProgram, SupportAndUpdateCheckOverSchannel) {
  const std::string base = env_or_empty("OBLENTA_E2E_SERVICE");
  if (base.empty()) GTEST_SKIP() << "no development service given (OBLENTA_E2E_SERVICE)";
  ctx_.client.base_url = base;
  ctx_.client.ca_bundle = env_or_empty("OBLENTA_E2E_CA");
  services_.credentials->store_token(env_or_empty("OBLENTA_E2E_TOKEN"));
  open();

  interp().call({app_->widgets().support_btn, "invoke"});
  interp().update();
  const std::string dialog = dialog_of(app_->path(), "Soporte T");
  ASSERT_FALSE(dialog.empty());
  // The ticket list arrives from the service (the development service starts with tickets).
  const std::string tree = find_widget(dialog, "tickets_tree");
  ASSERT_FALSE(tree.empty());
  ASSERT_TRUE(wait_until([&] { return !interp().call_list({tree, "children", ""}).empty(); }, 30s));
  interp().call({find_widget(dialog, "notebook"), "select", find_widget(dialog, "list_tab")});
  shot(dialog, "support-dialog");
  interp().call({"destroy", dialog});

  // The update check: the service offers a newer version, and the bar says so.
  app_->_check_for_updates();
  ASSERT_TRUE(wait_until([&] { return !app_->update_bar().empty(); }, 30s));
  shot(app_->path(), "main-window-update");

  // Another CA: the connection is refused.
  auth::ClientSettings other = ctx_.client;
  other.ca_bundle = env_or_empty("OBLENTA_E2E_OTHER_CA");
  if (other.ca_bundle.empty()) return;
  try {
    auth::_get_authenticated(other, "tickets");
    ADD_FAILURE() << "a server certificate of another CA was accepted";
  } catch (const auth::ServiceError& e) {
    EXPECT_NE(std::string(e.what()).find("No se pudo conectar"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace oblenta::program_test
