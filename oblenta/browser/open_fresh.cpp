/*
 * Writes the redirect page to disk and then starts the chosen browser on it in a private window,
 * with switches picked from the executable's file name. The command line carries the page's path,
 * not the address itself.
 */
#include <string>
#include <vector>

#include "base/file.h"
#include "base/text.h"
#include "oblenta/browser/browser.h"

namespace oblenta::browser {

namespace {

// The private-window switches; the page is passed as a plain path, not a file URL.
std::vector<std::string> private_window_args(const std::filesystem::path& browser_path,
                                             const std::string& page) {
  const std::string name = base::to_lower(base::path_to_utf8(browser_path.filename()));
  // The folder plays no part in the match. Any name without "firefox" or "edge", such as
  // "chrome.exe", ends up with --incognito.
  if (name.find("firefox") != std::string::npos) return {"-private-window", page};
  const char* private_switch =
      name.find("edge") != std::string::npos ? "--inprivate" : "--incognito";
  return {private_switch,
          "--new-window",
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-features=msStartupBoost",
          page};
}

}  // namespace

void open_fresh(platform::ProcessRunner& processes, const std::filesystem::path& redirect_page,
                const std::filesystem::path& browser_path, const std::string& url) {
  // An exception here skips the start, so no browser opens on a page that was not written.
  base::write_file_atomic(redirect_page, redirect_page_html(url));
  processes.start(browser_path,
                  private_window_args(browser_path, base::path_to_utf8(redirect_page)));
}

}  // namespace oblenta::browser
