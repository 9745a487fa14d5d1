#pragma once
// The main window's context over fakes in a temporary folder, for the benchmarks: loads are
// answered by `load` on a worker, no message box, no service checks during a run.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/config/config.h"
#include "base/json.h"
#include "oblenta/ui/app_context.h"
#include "tests/base/test_files.h"
#include "tests/fakes/fake_environment.h"
#include "tests/fakes/fake_process.h"
#include "tests/fakes/fake_registry.h"
#include "tk/interp.h"

namespace oblenta::bench {

struct BenchContext {
  BenchContext(tk::Interp& tcl, decltype(ui::AppContext::load_certificates) load) {
    env.temp = dir.path();
    env.path["msedge"] = "/opt/edge/msedge.exe";
    ctx.tcl = &tcl;
    ctx.cfg = config::make_config(true, dir.path() / "appdata", dir.path() / "bundle",
                                  dir.path() / "src");
    std::filesystem::create_directories(ctx.cfg.DATA_DIR);
    ctx.env = &env;
    ctx.registry = &registry;
    ctx.processes = &processes;
    ctx.load_certificates = std::move(load);
    ctx.show_message = [](const std::string&, const std::string&, const std::string&) {};
    ctx.unread_poll_ms = 3600000;
    ctx.update_check_ms = 3600000;
  }
  test_support::TempDir dir;
  fakes::FakeEnvironment env;
  fakes::FakeRegistry registry;
  fakes::FakeProcessRunner processes;
  ui::AppContext ctx;
};

}  // namespace oblenta::bench
