#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/auth/client.h"
#include "app/config/config.h"
#include "base/json.h"
#include "base/log.h"
#include "oblenta/browser/browser.h"
#include "oblenta/inventory/record.h"
#include "platform/cert_import.h"
#include "platform/environment.h"
#include "platform/policy_access.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/signature.h"
#include "tk/interp.h"

namespace oblenta::ui {

// Everything the windows take from outside. main() fills it with the real services; tests fill
// it with fakes and short intervals. It must outlive every window and worker thread: workers copy
// what they use (ClientSettings is a value) and the pointed-to services live for the process.
struct AppContext {
  tk::Interp* tcl = nullptr;
  config::Config cfg;
  platform::Environment* env = nullptr;
  platform::Registry* registry = nullptr;
  platform::ProcessRunner* processes = nullptr;
  platform::SignatureChecker* signatures = nullptr;
  platform::PolicyAccess* policy_access = nullptr;  // none: access denied is only reported
  auth::ClientSettings client;
  // Imports a .pfx/.p12 into the personal store ("Importar..."); none: the button says so.
  platform::CertificateImporter* importer = nullptr;

  // The certificate store query (runs on a worker thread).
  std::function<std::vector<inventory::Record>()> load_certificates;

  std::filesystem::path redirect_page;   // REDIRECT_PAGE
  std::filesystem::path installer_file;  // temp folder / "OblentaSetup.exe"
  browser::KillTimings kill_timings;

  // Message boxes: icon "error" or "info", title, text. Default: tk_messageBox.
  std::function<void(const std::string& icon, const std::string& title, const std::string& message)>
      show_message;
  // A question box with "Sí" and "No": title, text; true for yes. Default: tk_messageBox.
  std::function<bool(const std::string& title, const std::string& message)> ask_yes_no;
  // The native file dialogs: a .pfx/.p12 to open, and where to save the export (the proposed
  // file name given). "" when the user cancels. Default: tk_getOpenFile and tk_getSaveFile.
  std::function<std::string()> ask_pfx_file;
  std::function<std::string(const std::string& proposed_name)> ask_export_file;

  // The application update's last steps: the 2 s pause, then the immediate exit.
  std::function<void()> installer_pause;
  std::function<void(int)> exit_process;

  // The bounded log in the data folder (oblenta.log); none: nothing is kept. Workers copy it.
  std::shared_ptr<base::Log> log;

  // Starts a background worker; empty means a detached std::thread. Tests put in one that keeps
  // the threads so they can wait for them to finish.
  std::function<void(std::function<void()>)> start_worker;

  // Timer intervals in ms (fixed in the product, shortened by tests).
  int search_debounce_ms = 150;
  // How long the pointer rests on a shortened text before its whole text shows.
  int tooltip_delay_ms = 500;
  int unread_poll_ms = 60000;
  int unread_extra_check_ms = 500;
  int update_check_ms = 2000;
  int installer_launch_ms = 1500;
};

// Puts a failure that the window does not keep on screen into the log, with where it happened
// ("Actualizaciones", "Tickets sin leer"...) and the text shown, if any. Any thread.
inline void note_failure(const std::shared_ptr<base::Log>& log, std::string_view where,
                         std::string_view text) {
  if (log) log->write(where, text);
}

}  // namespace oblenta::ui
