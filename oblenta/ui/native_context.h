#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "app/config/config.h"
#include "base/json.h"
#include "base/log.h"
#include "oblenta/inventory/store.h"
#include "oblenta/ui/app_context.h"
#include "platform/native.h"
#include "platform/single_instance.h"
#include "tk/interp.h"

namespace oblenta::ui {

// The program's log: oblenta.log in the data folder.
std::shared_ptr<base::Log> program_log(const config::Config& cfg);

// The store query as the program runs it: the chosen reader, PowerShell standing in where the
// native read fails (said in the log, with the reason).
std::function<std::vector<inventory::Record>()> native_store_query(
    inventory::StoreReader reader, platform::NativeServices& services,
    std::shared_ptr<base::Log> log);

// Fills ctx as the program runs: the configuration, the system's services, the log (which also
// receives the interpreter's background errors), the store query (native_store_query with
// reader), the temporary files, the update's pause and the immediate exit. The services, the
// interpreter and ctx must outlive every window and worker.
void use_native_services(AppContext& ctx, const config::Config& cfg,
                         platform::NativeServices& services, tk::Interp& tcl,
                         std::shared_ptr<base::Log> log,
                         inventory::StoreReader reader = inventory::StoreReader::automatic);

// The first copy's answer to a later start (see platform::SingleInstance): window comes to the
// front, on the GUI thread. tcl must outlive instance.
void show_on_later_starts(platform::SingleInstance& instance, tk::Interp& tcl,
                          const std::string& window);

}  // namespace oblenta::ui
