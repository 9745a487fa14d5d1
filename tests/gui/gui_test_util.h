#pragma once
// Shared helpers of the GUI tests: the one interpreter of the test process, pumping and waiting,
// screenshots, and an AppContext over in-memory fakes rooted in a temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/config/config.h"
#include "base/json.h"
#include "oblenta/inventory/classify.h"
#include "oblenta/ui/app_context.h"
#include "tests/base/test_files.h"
#include "tests/fakes/fake_environment.h"
#include "tests/fakes/fake_process.h"
#include "tests/fakes/fake_registry.h"
#include "tk/interp.h"

namespace oblenta::gui_test {

using namespace std::chrono_literals;

// The one Tk interpreter of the test process (Tk allows one main window per process); it is
// never destroyed, so late posts from workers always find it.
inline tk::Interp& interp() {
  static tk::Interp* tcl = new tk::Interp("OblentaTest");
  return *tcl;
}

// Runs the event loop until nothing is pending.
inline void pump(tk::Interp& tcl = interp()) {
  tcl.update();
}

// Pumps until done() holds or the time-out passes; returns whether it held.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = 10000ms, tk::Interp& tcl = interp()) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    tcl.update();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
}

// Does what a key press in widget does, without depending on which X client holds the keyboard
// focus (several test programs share one X server): runs the script that each of the widget's
// binding tags holds for sequence, in bindtags order, with %W standing for widget. Only %W is
// substituted; the program's own key bindings use no other.
inline void press_key(const std::string& widget, const std::string& sequence,
                      tk::Interp& tcl = interp()) {
  for (const std::string& tag : tcl.call_list({"bindtags", widget})) {
    std::string script = tcl.call({"bind", tag, sequence});
    if (script.empty()) continue;
    for (size_t at = script.find("%W"); at != std::string::npos; at = script.find("%W", at)) {
      script.replace(at, 2, widget);
      at += widget.size();
    }
    try {
      tcl.call({"eval", script});
    } catch (const tk::TclError& e) {
      if (std::string(e.what()).empty()) break;  // "break" from a binding
      throw;
    }
  }
}

// Where the tests put their screenshots: inside the build folder, never in the checkout.
inline std::filesystem::path screenshot_dir() {
  const std::filesystem::path dir = std::filesystem::path(OBLENTA_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  return dir;
}

// A part of the screen, as the user sees it: x, y, width, height.
struct ScreenArea {
  int x = 0, y = 0, w = 0, h = 0;
};

#ifdef _WIN32
// Saves the pixels of the screen in area (the whole screen when empty) as a 24-bit BMP beside
// file (file with .bmp). False when it failed.
inline bool screenshot_screen(const std::filesystem::path& file,
                              std::optional<ScreenArea> area = std::nullopt) {
  interp().update();
  const ScreenArea r =
      area ? *area
           : ScreenArea{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  if (r.w <= 1 || r.h <= 1) return false;
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = r.w;
  bi.bmiHeader.biHeight = r.h;  // bottom-up, as BMP files keep rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = bmp != nullptr;
  if (ok) {
    HGDIOBJ old = ::SelectObject(mem, bmp);
    ok = ::BitBlt(mem, 0, 0, r.w, r.h, screen, r.x, r.y, SRCCOPY) != 0;
    ::GdiFlush();
    ::SelectObject(mem, old);
  }
  if (ok) {
    const uint32_t row = (static_cast<uint32_t>(r.w) * 3 + 3) & ~3u;
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(fh) + sizeof(bi.bmiHeader);
    fh.bfSize = fh.bfOffBits + row * static_cast<uint32_t>(r.h);
    std::filesystem::path out = file;
    out.replace_extension(".bmp");
    std::ofstream f(out, std::ios::binary);
    f.write(reinterpret_cast<const char*>(&fh), sizeof(fh));
    f.write(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof(bi.bmiHeader));
    f.write(static_cast<const char*>(bits), static_cast<std::streamsize>(row) * r.h);
    ok = static_cast<bool>(f);
  }
  if (bmp != nullptr) ::DeleteObject(bmp);
  ::DeleteDC(mem);
  ::ReleaseDC(nullptr, screen);
  return ok;
}

inline void set_env(const char* name, const std::filesystem::path& value) {
  ::_wputenv_s(std::filesystem::path(name).c_str(), value.c_str());
}
#else
// Runs ImageMagick's import with args (its options and the output file); true when it succeeded.
inline bool run_import(std::vector<std::string> args) {
  args.insert(args.begin(), "import");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::execvp("import", argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Saves the screen, or the part of it in area, with ImageMagick's import; false when it failed.
inline bool screenshot_screen(const std::filesystem::path& file,
                              std::optional<ScreenArea> area = std::nullopt) {
  interp().update();
  if (!area) return run_import({"-window", "root", file.string()});
  return run_import({"-window", "root", "-crop",
                     std::to_string(area->w) + "x" + std::to_string(area->h) + "+" +
                         std::to_string(area->x) + "+" + std::to_string(area->y),
                     file.string()});
}

inline void set_env(const char* name, const std::filesystem::path& value) {
  ::setenv(name, value.c_str(), 1);
}
#endif

// Where Tk itself drew window on the screen.
inline ScreenArea area_of(const std::string& window, tk::Interp& tcl = interp()) {
  return {std::stoi(tcl.call({"winfo", "rootx", window})),
          std::stoi(tcl.call({"winfo", "rooty", window})),
          std::stoi(tcl.call({"winfo", "width", window})),
          std::stoi(tcl.call({"winfo", "height", window}))};
}

// Saves a picture of window (a toplevel); false when it failed. On X, of the window itself
// (other test programs' windows may stand over it on a shared display); on Windows, of the
// screen where Tk drew it.
inline bool screenshot(const std::string& window, const std::filesystem::path& file,
                       tk::Interp& tcl = interp()) {
  tcl.call({"raise", window});
  tcl.update();
#ifdef _WIN32
  return screenshot_screen(file, area_of(window, tcl));
#else
  return run_import({"-window", tcl.call({"wm", "frame", window}), file.string()});
#endif
}

// A screenshot of window named after the running test, when it has failed.
inline void screenshot_on_failure(const std::string& window, tk::Interp& tcl = interp()) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr || !::testing::Test::HasFailure() || !tcl.exists(window)) return;
  const auto dir = screenshot_dir() / "failures";
  std::filesystem::create_directories(dir);
  screenshot(window, dir / (std::string(info->test_suite_name()) + "." + info->name() + ".png"),
             tcl);
}

// A store entry as the query prints it, classified as the program would.
inline Json make_cert(const std::string& thumbprint, const std::string& subject,
                      const std::string& not_after,
                      const std::string& issuer = "CN=AC FNMT Usuarios, O=FNMT-RCM, C=ES",
                      const std::string& serial = "0A1B2C", const std::string& friendly = "") {
  Json cert = Json::object();
  cert["Thumbprint"] = thumbprint;
  cert["Subject"] = subject;
  cert["Issuer"] = issuer;
  cert["FriendlyName"] = friendly;
  cert["NotBefore"] = "2023-01-01T00:00:00.0000000+01:00";
  cert["NotAfter"] = not_after;
  cert["HasPrivateKey"] = true;
  cert["SerialNumber"] = serial;
  cert["EnhancedKeyUsage"] = "Autenticacion del cliente";
  cert["SignatureAlgorithm"] = "sha256RSA";
  inventory::enrich_certificate(cert);
  return cert;
}

// Records of JSON records, as the window keeps them.
inline std::vector<inventory::Record> records_of(const std::vector<Json>& certs) {
  std::vector<inventory::Record> records;
  for (const Json& cert : certs) records.push_back(inventory::Record::from_json(cert));
  return records;
}

// Everything a window needs, over fakes, in a fresh temporary folder: HOME, XDG_* and APPDATA
// point into it while it lives, the data directory is <tmp>/appdata/Oblenta, the redirect page
// and the installer go to <tmp>/temp. Edge, Chrome and Firefox are found on the fake search
// path unless the test clears env.path. Message boxes are recorded, not shown. Workers are
// real threads that the destructor joins.
class GuiContext {
 public:
  struct Message {
    std::string icon, title, text;
  };

  GuiContext() {
    const auto root = dir.path();
    for (const char* sub : {"home", "config", "state", "cache", "appdata", "temp", "bin"}) {
      std::filesystem::create_directories(root / sub);
    }
    set_env("HOME", root / "home");
    set_env("XDG_CONFIG_HOME", root / "config");
    set_env("XDG_STATE_HOME", root / "state");
    set_env("XDG_CACHE_HOME", root / "cache");
    set_env("APPDATA", root / "appdata");

    env.vars["APPDATA"] = (root / "appdata").string();
    env.temp = root / "temp";
    env.roaming = root / "config";
    env.program = root / "bin" / "oblenta";
    env.path["msedge"] = "/opt/edge/msedge.exe";
    env.path["chrome"] = "/opt/chrome/chrome.exe";
    env.path["firefox"] = "/opt/firefox/firefox.exe";
    env.tools["taskkill"] = "/fake/system32/taskkill.exe";
    env.tools["powershell"] = "/fake/system32/powershell.exe";

    ctx.tcl = &interp();
    ctx.cfg = config::make_config(true, root / "appdata", root / "bundle", root / "src");
    std::filesystem::create_directories(ctx.cfg.DATA_DIR);
    ctx.log = std::make_shared<base::Log>(ctx.cfg.DATA_DIR / "oblenta.log");
    ctx.env = &env;
    ctx.registry = &registry;
    ctx.processes = &processes;
    ctx.redirect_page = env.temp / "oblenta_loading.html";
    ctx.installer_file = env.temp / "OblentaSetup.exe";
    ctx.kill_timings.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex_);
      pauses.push_back(d);
    };
    ctx.load_certificates = [this] {
      std::function<std::vector<inventory::Record>()> load;
      {
        std::lock_guard lock(mutex_);
        load = loader;
      }
      return load();
    };
    ctx.show_message = [this](const std::string& icon, const std::string& title,
                              const std::string& text) {
      messages.push_back({icon, title, text});
    };
    ctx.installer_pause = [] {};
    ctx.exit_process = [this](int status) { exit_status = status; };
    ctx.start_worker = [this](std::function<void()> fn) {
      std::lock_guard lock(mutex_);
      workers_.emplace_back(std::move(fn));
    };
    // Long intervals: the poll and the update check stay out of the way unless a test wants them.
    ctx.unread_poll_ms = 3600000;
    ctx.update_check_ms = 3600000;
    set_certs({});
  }

  ~GuiContext() { join_workers(); }
  GuiContext(const GuiContext&) = delete;
  GuiContext& operator=(const GuiContext&) = delete;

  // What the next loads return.
  void set_certs(const std::vector<Json>& certs) {
    set_loader([records = records_of(certs)] { return records; });
  }
  // The next loads fail with this text.
  void set_load_error(const std::string& text) {
    set_loader([text]() -> std::vector<inventory::Record> { throw std::runtime_error(text); });
  }
  void set_loader(std::function<std::vector<inventory::Record>()> fn) {
    std::lock_guard lock(mutex_);
    loader = std::move(fn);
  }
  // The same for a loader of JSON records.
  void set_loader(std::function<std::vector<Json>()> fn) {
    set_loader(std::function<std::vector<inventory::Record>()>(
        [fn = std::move(fn)] { return records_of(fn()); }));
  }

  void join_workers() {
    while (true) {
      std::vector<std::thread> running;
      {
        std::lock_guard lock(mutex_);
        running.swap(workers_);
      }
      if (running.empty()) return;
      for (auto& t : running) t.join();
    }
  }

  std::vector<std::chrono::milliseconds> recorded_pauses() {
    std::lock_guard lock(mutex_);
    return pauses;
  }

  test_support::TempDir dir;
  fakes::FakeEnvironment env;
  fakes::FakeRegistry registry;
  fakes::FakeProcessRunner processes;
  ui::AppContext ctx;
  std::vector<Message> messages;
  std::optional<int> exit_status;

 private:
  std::mutex mutex_;
  std::function<std::vector<inventory::Record>()> loader;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::thread> workers_;
};

// Errors that event-loop callbacks raised since `from` (a background_error_count() taken
// before), as far as the interpreter keeps them.
inline std::vector<std::string> background_errors_since(size_t from, tk::Interp& tcl = interp()) {
  const auto& kept = tcl.background_errors();
  const size_t since = tcl.background_error_count() - std::min(from, tcl.background_error_count());
  const size_t shown = std::min(since, kept.size());
  std::vector<std::string> out(kept.end() - static_cast<std::ptrdiff_t>(shown), kept.end());
  if (shown < since) out.insert(out.begin(), std::to_string(since - shown) + " more");
  return out;
}

}  // namespace oblenta::gui_test
