// The window while "Activar y abrir" runs on its worker: it repaints and lays itself out again
// when resized during a stop that takes 3 s, F5 reloads the list meanwhile, and closing it waits
// for the action, which stops before writing anything.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "oblenta/lists.h"
#include "oblenta/ui/theme.h"
#include "tests/gui/main_window_fixture.h"

namespace oblenta::gui_test {
namespace {

using Kind = fakes::FakeProcessRunner::Kind;
using Clock = std::chrono::steady_clock;

// The colour of the pixel in the middle of a BMP file (24 or 32 bits, either row order).
std::optional<std::array<int, 3>> middle_pixel(const std::filesystem::path& bmp) {
  std::ifstream f(bmp, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), {});
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  auto u32 = [&](size_t at) {
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
  };
  const std::uint32_t offset = u32(10);
  const auto width = static_cast<std::int32_t>(u32(18));
  const auto height = static_cast<std::int32_t>(u32(22));
  const int bits = b[28] | b[29] << 8;
  if ((bits != 24 && bits != 32) || width <= 0 || height == 0) return std::nullopt;
  const int rows = std::abs(height);
  const std::size_t row_bytes =
      (static_cast<std::size_t>(width) * (bits / 8) + 3) & ~std::size_t{3};
  const int x = width / 2, y = rows / 2;
  const int stored_row = height > 0 ? rows - 1 - y : y;  // bottom-up when the height is positive
  const std::size_t at = offset + stored_row * row_bytes + static_cast<std::size_t>(x) * (bits / 8);
  if (at + 2 >= b.size()) return std::nullopt;
  return std::array<int, 3>{b[at + 2], b[at + 1], b[at]};
}

std::array<int, 3> rgb(const std::string& hex) {
  return {std::stoi(hex.substr(1, 2), nullptr, 16), std::stoi(hex.substr(3, 2), nullptr, 16),
          std::stoi(hex.substr(5, 2), nullptr, 16)};
}

class ActionRunningTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    lists::save_sites(g.ctx.cfg, Json::parse(R"(["https://[*.]uno.es"])"));
    g.set_certs(sample_certs());
  }

  void start_activation() {
    select_row("AAAA1111");
    set(app->widgets().browser_var, "Edge");
    set(app->widgets().url_var, "https://sede.uno.es");
    call({app->widgets().activate_btn, "invoke"});
  }

  int winfo(const std::string& what, const std::string& widget) {
    return std::stoi(call({"winfo", what, widget}));
  }
};

TEST_F(ActionRunningTest, TheWindowRepaintsAndRelaysOutDuringAThreeSecondStop) {
  // Two real pauses of 1.5 s: the stop takes 3 s, as a slow taskkill would.
  g.ctx.kill_timings.pause = std::chrono::milliseconds(1500);
  g.ctx.kill_timings.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // The test program's own empty main window stays out of the way.
  call({"wm", "withdraw", "."});
  open();
  call({"wm", "geometry", app->path(), "900x560+0+0"});
  pump();
  ASSERT_TRUE(wait_until([&] { return winfo("width", app->path()) == 900; }));
  const int button_y_before = winfo("rooty", app->widgets().activate_btn);

  const auto started = Clock::now();
  start_activation();
  ASSERT_TRUE(
      wait_until([&] { return text(app->widgets().status_label) == "Cerrando Edge\u2026"; }));

  // Resized during the stop: the event loop keeps turning, and the window takes its new size
  // and layout at once.
  call({"wm", "geometry", app->path(), "1100x720+0+0"});
  auto longest_turn = Clock::duration::zero();
  auto last = Clock::now();
  ASSERT_TRUE(wait_until([&] {
    const auto now = Clock::now();
    longest_turn = std::max(longest_turn, now - last);
    last = now;
    return winfo("width", app->path()) == 1100 && winfo("height", app->path()) == 720;
  }));
  pump();
  EXPECT_TRUE(app->action_running());
  EXPECT_LT(longest_turn, std::chrono::milliseconds(500));
  // The bottom rows followed the new bottom edge.
  const int button_y = winfo("rooty", app->widgets().activate_btn);
  EXPECT_EQ(button_y - button_y_before, 160);
  EXPECT_EQ(winfo("width", app->widgets().status_label) > 1000, true);

  // Painted where it now stands: a few pixels inside the button's left edge show its colour.
  const ScreenArea spot{winfo("rootx", app->widgets().activate_btn) + 2,
                        button_y + winfo("height", app->widgets().activate_btn) / 2 - 1, 3, 3};
  const auto file = screenshot_dir() / "during_stop_button.bmp";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pump();
  ASSERT_TRUE(screenshot_screen(file, spot));
  const auto pixel = middle_pixel(file);
  ASSERT_TRUE(pixel.has_value());
  const auto want = rgb(ui::C.at("primary"));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR((*pixel)[i], want[i], 24) << i;
  EXPECT_TRUE(app->action_running()) << "the checks ran after the stop";
  EXPECT_TRUE(screenshot(app->path(), screenshot_dir() / "during_stop.png"));

  finish_action();
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(3000));
  EXPECT_EQ(style(app->widgets().status_label), "StatusOk.TLabel");
  call({"wm", "deiconify", "."});
}

TEST_F(ActionRunningTest, F5DuringTheActionReloadsTheListAndTheButtonsWait) {
  open();
  StopGate gate;
  gate.hold(g);
  start_activation();
  ASSERT_TRUE(gate.wait_for_pauses(1));
  g.set_certs({sample_certs()[0], sample_certs()[1]});
  press_key(app->path(), "<F5>");
  ASSERT_TRUE(wait_until([&] { return rows().size() == 2; }));
  EXPECT_EQ(call({app->widgets().activate_btn, "instate", "disabled"}), "1");
  EXPECT_EQ(call({app->widgets().deactivate_btn, "instate", "disabled"}), "1");
  gate.release();
  finish_action();
  EXPECT_EQ(style(app->widgets().status_label), "StatusOk.TLabel");
  EXPECT_EQ(text(app->widgets().active_label), "Activo: GARCIA LOPEZ ANA - 00000000T");
  EXPECT_EQ(call({app->widgets().activate_btn, "instate", "disabled"}), "0");
}

TEST_F(ActionRunningTest, ClosingWaitsForTheActionWhichStopsBeforeWriting) {
  open();
  StopGate gate;
  gate.hold(g);
  start_activation();
  ASSERT_TRUE(gate.wait_for_pauses(1));
  const std::string path = app->path();
  call({"eval", call({"wm", "protocol", path, "WM_DELETE_WINDOW"})});
  pump();
  // Still there, saying why, until the worker is done.
  ASSERT_TRUE(interp().exists(path));
  EXPECT_EQ(text(app->widgets().status_label),
            "Cerrando cuando termine la acci\u00F3n en curso\u2026");
  gate.release();
  ASSERT_TRUE(wait_until([&] {
    g.join_workers();
    return !interp().exists(path);
  }));
  EXPECT_FALSE(std::filesystem::exists(g.ctx.cfg.POLICIES_FILE));
  EXPECT_FALSE(
      g.registry.has_key("SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls"));
  EXPECT_TRUE(g.processes.calls_of(Kind::start).empty());
}

TEST_F(ActionRunningTest, ClosingWithNoActionClosesAtOnce) {
  open();
  const std::string path = app->path();
  call({"eval", call({"wm", "protocol", path, "WM_DELETE_WINDOW"})});
  pump();
  EXPECT_FALSE(interp().exists(path));
}

}  // namespace
}  // namespace oblenta::gui_test
