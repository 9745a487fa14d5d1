#pragma once
#include "app/config/config.h"
#include "oblenta/ui/app_context.h"
#include "platform/native.h"
#include "tk/interp.h"

namespace oblenta::ui {

// Fills ctx as the program runs: the configuration, the system's services, the store query,
// the temporary files, the update's pause and the immediate exit. The services, the interpreter
// and ctx must outlive every window and worker.
void use_native_services(AppContext& ctx, const config::Config& cfg,
                         platform::NativeServices& services, tk::Interp& tcl);

}  // namespace oblenta::ui
