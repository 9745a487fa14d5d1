#pragma once
// Finding the installed browsers, stopping one, and opening an address in a fresh private window
// through a local redirect page.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace oblenta::browser {

// Display name ("Edge", "Chrome", "Firefox", only those found, in that order) to executable.
using Browsers = std::vector<std::pair<std::string, std::filesystem::path>>;

// The installed browsers. Never fails; the result may be empty.
Browsers detect_browsers(const platform::Environment& env);

// Sets Edge's StartupBoostEnabled policy to 0 unless it holds 0 already. Never throws: every
// failure is ignored.
void disable_startup_boost(platform::Registry& registry);

// The waits of kill_all_browser; tests shorten them and replace the pause.
struct KillTimings {
  std::chrono::milliseconds limit{5000};  // per taskkill run
  std::chrono::milliseconds pause{1000};  // after each run
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// Stops every process with the image name of browser_path, in two taskkill passes. Never throws;
// both pauses happen in every case.
void kill_all_browser(platform::ProcessRunner& processes, const platform::Environment& env,
                      const std::filesystem::path& browser_path, const KillTimings& timings = {});

// REDIRECT_PAGE: "oblenta_loading.html" in the user's temporary folder.
std::filesystem::path redirect_page_path(const platform::Environment& env);

// The redirect page for url (CR LF line ends). The address appears only in Base64 form.
std::string redirect_page_html(const std::string& url);

// Writes the redirect page, then starts the browser in a private window on it and returns at
// once. A failure to write the page or to start the browser reaches the caller.
void open_fresh(platform::ProcessRunner& processes, const std::filesystem::path& redirect_page,
                const std::filesystem::path& browser_path, const std::string& url);

}  // namespace oblenta::browser
