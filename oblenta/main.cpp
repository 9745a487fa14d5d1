// The entry point: configuration, the data directory, the real services and the main window.
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/config/config.h"
#include "app/updater/installer.h"
#include "base/failure.h"
#include "oblenta/inventory/early_load.h"
#include "oblenta/inventory/store.h"
#include "oblenta/ui/app_context.h"
#include "oblenta/ui/native_context.h"
#include "oblenta/ui/oblenta_app.h"
#include "platform/fatal.h"
#include "platform/native.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "tk/interp.h"

namespace {

using namespace oblenta;

// A start-up failure before the main window exists: in Tk's error box when Tk can start, else
// in the system's (on Windows a message box; a GUI program has no console to print to).
[[noreturn]] void fail_start(const std::string& message, tk::Interp* tcl = nullptr) {
  try {
    // Never destroyed: the process ends right after.
    if (tcl == nullptr) tcl = new tk::Interp("Oblenta");
    tcl->call({"wm", "withdraw", "."});
    tcl->call(
        {"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "Error", "-message", message});
  } catch (...) {
    platform::show_fatal_error("Oblenta", message);
  }
  platform::exit_immediately(1);
}

// The store reader named by "--store NAME" or "--store=NAME"; automatic when not given.
std::optional<inventory::StoreReader> store_reader_option(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--store")
      return i + 1 < argc ? inventory::parse_store_reader(argv[i + 1]) : std::nullopt;
    if (arg.starts_with("--store=")) return inventory::parse_store_reader(arg.substr(8));
  }
  return inventory::StoreReader::automatic;
}

// One window per user: a later start brings the first one's window forward and ends. The first
// copy may still be building its window, so the request waits for it a while.
std::unique_ptr<platform::SingleInstance> claim_single_window() {
  std::filesystem::path runtime_dir;
  try {
    runtime_dir = platform::make_native_environment()->temp_dir();
  } catch (const std::exception&) {
    // No private folder (POSIX only): no claim, rather than no window.
  }
  auto instance = platform::make_single_instance("Oblenta", runtime_dir);
  if (!instance->claim()) {
    instance->wake_first(std::chrono::seconds(10));
    platform::exit_immediately(0);
  }
  return instance;
}

}  // namespace

int main(int argc, char** argv) {
  const auto instance = claim_single_window();
  platform::announce_running();
  const auto store_reader = store_reader_option(argc, argv);
  if (!store_reader) {
    fail_start("Opción --store no válida: los valores posibles son auto, native y powershell.");
  }
  config::Config cfg;
  try {
    const auto env = platform::make_native_environment();
    cfg = config::compute_config(*env);
    config::ensure_data_dir(cfg);
  } catch (const std::exception&) {
    fail_start(std::string("No se pudo preparar la carpeta de datos de Oblenta:\n\n") +
               base::failure_text(std::current_exception()));
  }

  // The services, the interpreter and the context live until the process ends: main never
  // returns (exit_immediately runs no destructors), so workers still running may use them.
  std::optional<platform::NativeServices> services_holder;
  try {
    services_holder =
        platform::make_native_services({cfg.registry_file, cfg.token_file, cfg.ca_bundle,
                                        cfg.credential_target, cfg.demo_store_file});
  } catch (const std::exception&) {
    fail_start(std::string("No se pudieron preparar los servicios del sistema:\n\n") +
               base::failure_text(std::current_exception()));
  }
  auto* services = &*services_holder;
  const auto log = ui::program_log(cfg);
  // The store query starts before the window is built, on Windows before the interpreter too;
  // the window's first list load takes its result.
  std::function<std::vector<inventory::Record>()> load_certificates;
  const auto start_query = [&] {
    load_certificates = inventory::start_early<std::vector<inventory::Record>>(
        ui::native_store_query(*store_reader, *services, log));
  };
  if (!platform::threads_slow_toolkit_start()) start_query();
  tk::Interp* tcl = nullptr;
  try {
    tcl = new tk::Interp("Oblenta");
  } catch (const std::exception& e) {
    platform::show_fatal_error(
        "Oblenta", std::string("No se pudo iniciar la interfaz de Oblenta:\n\n") + e.what());
    platform::exit_immediately(1);
  }
  if (!load_certificates) start_query();

  ui::AppContext ctx_holder;
  auto* ctx = &ctx_holder;
  ui::use_native_services(*ctx, cfg, *services, *tcl, log, *store_reader);
  // A setup that an earlier run left behind (after an update, or a cut download) goes now.
  updater::remove_leftover_installer(ctx->installer_file);
  // The list's loads: the one started above first, then the chosen reader afresh.
  ctx->load_certificates = std::move(load_certificates);

  std::shared_ptr<ui::OblentaApp> app;
  try {
    app = ui::OblentaApp::create(*ctx, ".");
  } catch (const std::exception&) {
    fail_start(std::string("No se pudo abrir la ventana de Oblenta:\n\n") +
                   base::failure_text(std::current_exception()),
               tcl);
  }
  ui::show_on_later_starts(*instance, *tcl, app->path());
  tcl->mainloop();
  platform::exit_immediately(0);
}
