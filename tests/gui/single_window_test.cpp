// One window per user: the first copy holds the claim, a later one is refused it and brings the
// first one's window forward. Runs on both builds (the POSIX lock and socket, the Windows mutex
// and message-only window).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "oblenta/ui/native_context.h"
#include "oblenta/ui/oblenta_app.h"
#include "platform/single_instance.h"
#include "tests/gui/gui_test_util.h"

namespace oblenta::gui_test {
namespace {

// A name of this test run's own, so parallel runs and the real program never meet.
std::string unique_name() {
  std::random_device rd;
  return "OblentaTest" + std::to_string(rd()) + std::to_string(rd());
}

class SingleWindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (app) screenshot_on_failure(app->path());
    app.reset();
    g.join_workers();
    pump();
  }

  std::unique_ptr<platform::SingleInstance> instance() {
    return platform::make_single_instance(name_, g.dir.path());
  }
  std::string call(std::initializer_list<std::string_view> words) { return interp().call(words); }

  GuiContext g;
  std::shared_ptr<ui::OblentaApp> app;
  const std::string name_ = unique_name();
};

TEST_F(SingleWindowTest, OnlyTheFirstStartHoldsTheClaimUntilItEnds) {
  auto first = instance();
  ASSERT_TRUE(first->claim());
  EXPECT_FALSE(instance()->claim());
  EXPECT_FALSE(instance()->claim());
  first.reset();
  EXPECT_TRUE(instance()->claim());
}

TEST_F(SingleWindowTest, ALaterStartBringsTheFirstWindowBack) {
  auto first = instance();
  ASSERT_TRUE(first->claim());
  app = ui::OblentaApp::create(g.ctx, ".single");
  g.join_workers();
  pump();
  ui::show_on_later_starts(*first, interp(), app->path());
  // Put away (with no window manager on the test display an icon never comes about).
  call({"wm", "withdraw", app->path()});
  ASSERT_EQ(call({"wm", "state", app->path()}), "withdrawn");

  auto second = instance();
  ASSERT_FALSE(second->claim());
  ASSERT_TRUE(second->wake_first(std::chrono::seconds(10)));
  EXPECT_TRUE(wait_until([&] { return call({"wm", "state", app->path()}) == "normal"; }));
  // The keyboard lands where it was: the search field (read as Tk records it for the window:
  // other test programs on the display may hold the keyboard). Wine without a window manager
  // never hands a test program's window the focus, so there is nothing to read there.
#ifndef _WIN32
  EXPECT_EQ(call({"focus", "-lastfor", app->path()}), app->widgets().search_entry);
#endif
}

// A later start that finds nobody listening (the first copy still building its window, or gone
// without a word) gives up after its wait instead of hanging.
TEST_F(SingleWindowTest, AWakeThatNobodyAnswersGivesUp) {
  auto first = instance();
  ASSERT_TRUE(first->claim());
  auto second = instance();
  ASSERT_FALSE(second->claim());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(second->wake_first(std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace oblenta::gui_test
