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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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
// binding tags holds for sequence, in bindtags order, with %W standing for widget and each
// other field of fields (such as {"%A", "a"} and {"%s", "0"}, the character and the modifier
// state) standing for its value, as one Tcl word.
inline void press_key(const std::string& widget, const std::string& sequence,
                      std::vector<std::pair<std::string, std::string>> fields = {},
                      tk::Interp& tcl = interp()) {
  fields.insert(fields.begin(), {"%W", widget});
  for (const std::string& tag : tcl.call_list({"bindtags", widget})) {
    std::string script = tcl.call({"bind", tag, sequence});
    if (script.empty()) continue;
    for (const auto& [field, value] : fields) {
      const std::string word = tk::Obj::list({value}).text();
      for (size_t at = script.find(field); at != std::string::npos; at = script.find(field, at)) {
        script.replace(at, field.size(), word);
        at += word.size();
      }
    }
    try {
      tcl.call({"eval", script});
    } catch (const tk::TclError& e) {
      const std::string what = e.what();
      if (what.empty() || what == "invoked \"break\" outside of a loop") break;  // from a binding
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

// Where Tk itself drew window on the screen.
inline ScreenArea area_of(const std::string& window, tk::Interp& tcl = interp()) {
  return {std::stoi(tcl.call({"winfo", "rootx", window})),
          std::stoi(tcl.call({"winfo", "rooty", window})),
          std::stoi(tcl.call({"winfo", "width", window})),
          std::stoi(tcl.call({"winfo", "height", window}))};
}

// Why a saved picture is no evidence ("" when it is): not the size it should have, or all one
// colour (a window not drawn, drawn off the screen, or black).
inline std::string picture_fault(int w, int h, bool one_colour, int want_w, int want_h) {
  if (w != want_w || h != want_h) {
    return "picture of " + std::to_string(w) + "x" + std::to_string(h) + ", window of " +
           std::to_string(want_w) + "x" + std::to_string(want_h);
  }
  // A few pixels are a probe of one spot's colour, not a picture of a window.
  if (one_colour && w * h > 64) return "picture all one colour";
  return "";
}

// Takes a picture with shoot (which gives "" or why it is no evidence) until it is evidence,
// pumping the event loop between tries: a window just mapped or resized is drawn once the X
// server's or Windows' expose events have come back, which under a sanitizer on a loaded machine
// took more than 3 s. Says the last fault on standard error.
inline bool shoot_until_evidence(const std::filesystem::path& file,
                                 const std::function<std::string()>& shoot,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    interp().update();
    const std::string fault = shoot();
    if (fault.empty()) return true;
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "screenshot %s: %s\n", file.string().c_str(), fault.c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

#ifdef _WIN32
// 24-bit pixels, rows bottom-up and padded to four bytes, as a BMP file keeps them.
struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> bits;
  size_t row() const { return (static_cast<size_t>(w) * 3 + 3) & ~size_t{3}; }
  unsigned char* at(int x, int y) {  // y from the top
    return bits.data() + static_cast<size_t>(h - 1 - y) * row() + static_cast<size_t>(x) * 3;
  }
  bool one_colour() {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (std::memcmp(at(x, y), at(0, 0), 3) != 0) return false;
      }
    }
    return true;
  }
};

// The pixels of one window, w by h, from its own device context: Wine keeps each top-level
// window's pixels in a surface of its own, so windows that stand over it do not show. Where
// that gives one colour, the window is asked to paint itself into the picture (PrintWindow).
// hwnd null: the screen's pixels at x, y.
inline std::optional<Picture> capture_window(HWND hwnd, int w, int h, int x = 0, int y = 0) {
  if (w <= 1 || h <= 1) return std::nullopt;
  Picture pic;
  pic.w = w;
  pic.h = h;
  HDC own = ::GetDC(hwnd);
  HDC mem = ::CreateCompatibleDC(own);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;  // bottom-up
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = ::CreateDIBSection(own, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = bmp != nullptr;
  if (ok) {
    HGDIOBJ old = ::SelectObject(mem, bmp);
    ok = ::BitBlt(mem, 0, 0, w, h, own, x, y, SRCCOPY) != 0;
    ::GdiFlush();
    pic.bits.assign(static_cast<unsigned char*>(bits),
                    static_cast<unsigned char*>(bits) + pic.row() * static_cast<size_t>(h));
    if (hwnd != nullptr && (!ok || pic.one_colour())) {
      ok = ::PrintWindow(hwnd, mem, PW_CLIENTONLY) != 0;
      ::GdiFlush();
      pic.bits.assign(static_cast<unsigned char*>(bits),
                      static_cast<unsigned char*>(bits) + pic.row() * static_cast<size_t>(h));
    }
    ::SelectObject(mem, old);
    ::DeleteObject(bmp);
  }
  ::DeleteDC(mem);
  ::ReleaseDC(hwnd, own);
  if (!ok) return std::nullopt;
  return pic;
}

// The window's own pixels, as Tk laid it out (its client area, the size it was given).
inline std::optional<Picture> capture_window(const std::string& window, tk::Interp& tcl) {
  const auto hwnd =
      reinterpret_cast<HWND>(std::stoull(tcl.call({"winfo", "id", window}), nullptr, 16));
  const ScreenArea a = area_of(window, tcl);
  return capture_window(hwnd, a.w, a.h);
}

inline bool write_bmp(Picture& pic, const std::filesystem::path& file) {
  BITMAPINFOHEADER ih{};
  ih.biSize = sizeof ih;
  ih.biWidth = pic.w;
  ih.biHeight = pic.h;
  ih.biPlanes = 1;
  ih.biBitCount = 24;
  ih.biCompression = BI_RGB;
  BITMAPFILEHEADER fh{};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof(fh) + sizeof(ih);
  fh.bfSize = fh.bfOffBits + static_cast<DWORD>(pic.bits.size());
  std::filesystem::path out = file;
  out.replace_extension(".bmp");
  std::ofstream f(out, std::ios::binary);
  f.write(reinterpret_cast<const char*>(&fh), sizeof(fh));
  f.write(reinterpret_cast<const char*>(&ih), sizeof(ih));
  f.write(reinterpret_cast<const char*>(pic.bits.data()),
          static_cast<std::streamsize>(pic.bits.size()));
  return static_cast<bool>(f);
}

// A picture of window with every toplevel of its own that is mapped over it (dialogs, tips,
// drop-down lists) drawn in, each from its own pixels, in stacking order; saved as a BMP beside
// file. False, with the reason on standard error, when it is no evidence.
// Draws each toplevel of stack (lowest first) from its own pixels into pic, which shows the
// screen's area where.
inline void draw_toplevels(Picture& pic, const ScreenArea& where,
                           const std::vector<std::string>& stack, tk::Interp& tcl) {
  for (const std::string& top : stack) {
    auto over = capture_window(top, tcl);
    if (!over) continue;
    const ScreenArea a = area_of(top, tcl);
    for (int y = 0; y < over->h; ++y) {
      const int by = a.y - where.y + y;
      if (by < 0 || by >= pic.h) continue;
      for (int x = 0; x < over->w; ++x) {
        const int bx = a.x - where.x + x;
        if (bx >= 0 && bx < pic.w) std::memcpy(pic.at(bx, by), over->at(x, y), 3);
      }
    }
  }
}

inline bool screenshot_stack(const std::string& window, const std::filesystem::path& file,
                             tk::Interp& tcl = interp()) {
  return shoot_until_evidence(file, [&]() -> std::string {
    auto base = capture_window(window, tcl);
    const ScreenArea where = area_of(window, tcl);
    if (!base) return "no picture of " + window;
    // Every mapped toplevel of the program above window (its dialogs, tips, drop-down lists).
    std::vector<std::string> stack = tcl.call_list({"wm", "stackorder", "."});
    auto at = std::find(stack.begin(), stack.end(), window);
    if (at == stack.end()) {
      stack = tcl.call_list({"wm", "stackorder", window});
      at = std::find(stack.begin(), stack.end(), window);
    }
    if (at != stack.end()) stack.erase(stack.begin(), at + 1);
    draw_toplevels(*base, where, stack, tcl);
    std::string fault = picture_fault(base->w, base->h, base->one_colour(), where.w, where.h);
    if (fault.empty() && !write_bmp(*base, file)) fault = "cannot write it";
    return fault;
  });
}

// Saves the screen in area (the whole screen when empty) as this program draws it, as a BMP
// beside file: the screen's pixels with each of the program's toplevels drawn in from its own,
// so that other programs' windows on the shared screen do not show. False when it failed or is
// no evidence.
inline bool screenshot_screen(const std::filesystem::path& file,
                              std::optional<ScreenArea> area = std::nullopt) {
  const ScreenArea a =
      area ? *area
           : ScreenArea{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  return shoot_until_evidence(file, [&]() -> std::string {
    auto pic = capture_window(nullptr, a.w, a.h, a.x, a.y);
    if (!pic) return "no picture of the screen";
    draw_toplevels(*pic, a, interp().call_list({"wm", "stackorder", "."}), interp());
    std::string fault = picture_fault(pic->w, pic->h, pic->one_colour(), a.w, a.h);
    if (fault.empty() && !write_bmp(*pic, file)) fault = "cannot write it";
    return fault;
  });
}

// Saves a picture of window (a toplevel) alone, from its own pixels; false when it failed or
// is no evidence.
inline bool screenshot(const std::string& window, const std::filesystem::path& file,
                       tk::Interp& tcl = interp()) {
  return shoot_until_evidence(file, [&]() -> std::string {
    auto pic = capture_window(window, tcl);
    const ScreenArea where = area_of(window, tcl);
    if (!pic) return "no picture of " + window;
    std::string fault = picture_fault(pic->w, pic->h, pic->one_colour(), where.w, where.h);
    if (fault.empty() && !write_bmp(*pic, file)) fault = "cannot write it";
    return fault;
  });
}

inline void set_env(const char* name, const std::filesystem::path& value) {
  ::_wputenv_s(std::filesystem::path(name).c_str(), value.c_str());
}
#else
// Runs a program with args; true when it exited with status 0. Its standard output goes to
// *out when given.
inline bool run_tool(std::vector<std::string> args, std::string* out = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (out != nullptr && ::pipe(fds) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (out != nullptr) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (out != nullptr) {
    ::close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs ImageMagick's import with args (its options and the output file); true when it succeeded.
inline bool run_import(std::vector<std::string> args) {
  args.insert(args.begin(), "import");
  return run_tool(std::move(args));
}

// Why a saved picture is no evidence, read with ImageMagick's identify ("" when it is).
inline std::string saved_picture_fault(const std::filesystem::path& file, int want_w, int want_h) {
  std::string out;
  if (!run_tool({"identify", "-format", "%w %h %k", file.string()}, &out)) return "unreadable";
  int w = 0, h = 0, colours = 0;
  if (std::sscanf(out.c_str(), "%d %d %d", &w, &h, &colours) != 3) return "unreadable";
  return picture_fault(w, h, colours <= 1, want_w, want_h);
}

// Saves the screen, or the part of it in area, with ImageMagick's import; false when it failed
// or is no evidence.
inline bool screenshot_screen(const std::filesystem::path& file,
                              std::optional<ScreenArea> area = std::nullopt) {
  const ScreenArea a =
      area ? *area
           : ScreenArea{0, 0, std::stoi(interp().call({"winfo", "screenwidth", "."})),
                        std::stoi(interp().call({"winfo", "screenheight", "."}))};
  std::vector<std::string> args = {"-window", "root"};
  if (area) {
    args.insert(args.end(), {"-crop", std::to_string(a.w) + "x" + std::to_string(a.h) + "+" +
                                          std::to_string(a.x) + "+" + std::to_string(a.y)});
  }
  args.push_back(file.string());
  return shoot_until_evidence(file, [&]() -> std::string {
    if (!run_import(args)) return "import failed";
    return saved_picture_fault(file, a.w, a.h);
  });
}

// Saves a picture of window (a toplevel) from the X window itself (other test programs'
// windows may stand over it on a shared display); false when it failed or is no evidence.
inline bool screenshot(const std::string& window, const std::filesystem::path& file,
                       tk::Interp& tcl = interp()) {
  tcl.call({"raise", window});
  return shoot_until_evidence(file, [&]() -> std::string {
    const ScreenArea where = area_of(window, tcl);
    if (!run_import({"-window", tcl.call({"wm", "frame", window}), file.string()})) {
      return "import failed";
    }
    return saved_picture_fault(file, where.w, where.h);
  });
}

// A picture of window with what stands over it (its dialogs, tips), as the screen shows it.
inline bool screenshot_stack(const std::string& window, const std::filesystem::path& file,
                             tk::Interp& tcl = interp()) {
  tcl.update();
  return screenshot_screen(file, area_of(window, tcl));
}

inline void set_env(const char* name, const std::filesystem::path& value) {
  ::setenv(name, value.c_str(), 1);
}
#endif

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
