#include "oblenta/ui/native_context.h"

#include <chrono>
#include <thread>

#include "base/text.h"
#include "oblenta/inventory/store.h"
#include "platform/process.h"
#include "tk/window.h"

namespace oblenta::ui {

std::shared_ptr<base::Log> program_log(const config::Config& cfg) {
  return std::make_shared<base::Log>(cfg.DATA_DIR / "oblenta.log");
}

std::function<std::vector<inventory::Record>()> native_store_query(
    inventory::StoreReader reader, platform::NativeServices& services,
    std::shared_ptr<base::Log> log) {
  return [reader, native = services.certificates.get(), runner = services.processes.get(),
          env = services.env.get(), log = std::move(log)] {
    auto load = inventory::load_store(reader, native, *runner, *env, inventory::read_clock());
    if (!load.native_error.empty()) {
      note_failure(
          log, "Almac\u00E9n de certificados",
          "se ley\u00F3 con PowerShell; el lector nativo fall\u00F3: " + load.native_error);
    }
    return std::move(load.records);
  };
}

void use_native_services(AppContext& ctx, const config::Config& cfg,
                         platform::NativeServices& services, tk::Interp& tcl,
                         std::shared_ptr<base::Log> log, inventory::StoreReader reader) {
  ctx.tcl = &tcl;
  ctx.log = log;
  tcl.on_background_error([log](const std::string& text) { note_failure(log, "Tcl", text); });
  ctx.cfg = cfg;
  ctx.env = services.env.get();
  ctx.registry = services.registry.get();
  ctx.processes = services.processes.get();
  ctx.signatures = services.signatures.get();
  ctx.policy_access = services.policy_access.get();
  ctx.importer = services.importer.get();
  ctx.client.base_url = cfg.API_BASE_URL;
  ctx.client.ca_bundle = base::path_to_utf8(cfg.ca_bundle);
  ctx.client.credentials = services.credentials.get();
  ctx.load_certificates = native_store_query(reader, services, log);
  ctx.redirect_page = browser::redirect_page_path(*ctx.env);
  ctx.installer_file = ctx.env->temp_dir() / "OblentaSetup.exe";
  ctx.installer_pause = [] { std::this_thread::sleep_for(std::chrono::seconds(2)); };
  ctx.exit_process = [](int status) { platform::exit_immediately(status); };
}

void show_on_later_starts(platform::SingleInstance& instance, tk::Interp& tcl,
                          const std::string& window) {
  instance.listen([&tcl, window] {
    tcl.post([&tcl, window] {
      try {
        tk::bring_to_front(tcl, window);
      } catch (const tk::TclError&) {
        // The window is on its way out.
      }
    });
  });
}

}  // namespace oblenta::ui
