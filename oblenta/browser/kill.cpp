#include <exception>
#include <string>
#include <vector>

#include "base/text.h"
#include "oblenta/browser/browser.h"

namespace oblenta::browser {

void kill_all_browser(platform::ProcessRunner& processes, const platform::Environment& env,
                      const std::filesystem::path& browser_path, const KillTimings& timings) {
  const std::string image = base::path_to_utf8(browser_path.filename());
  // The second pass catches instances that Startup Boost brought back.
  for (int pass = 0; pass < 2; ++pass) {
    try {
      const auto taskkill = env.system_tool("taskkill");
      processes.run(taskkill, {"/f", "/im", image}, timings.limit);
    } catch (const std::exception&) {
      // No taskkill, or it could not start: nothing more to do in this pass.
    }
    if (timings.sleep) {
      timings.sleep(timings.pause);
    } else {
      std::this_thread::sleep_for(timings.pause);
    }
  }
}

}  // namespace oblenta::browser
