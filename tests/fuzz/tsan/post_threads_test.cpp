// Results posted to the GUI thread from many workers at once, while the GUI thread runs its
// event loop: each runs once, on the GUI thread, in posting order per worker, and a worker that
// posts after the window it reports to has gone changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tk/interp.h"

namespace oblenta {
namespace {

constexpr int kThreads = 8;
constexpr int kEach = 400;

tk::Interp& tcl() {
  static tk::Interp* interp = new tk::Interp("OblentaTsanTest");
  return *interp;
}

TEST(PostThreads, EveryPostRunsOnceOnTheGuiThreadInOrderPerWorker) {
  tk::Interp& gui_interp = tcl();  // made here: the GUI thread is the one that creates it
  const auto gui = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> total{0}, off_thread{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        gui_interp.post([&, t, i] {
          if (std::this_thread::get_id() != gui) ++off_thread;
          seen[t].push_back(i);  // GUI thread only: no lock
          ++total;
        });
      }
    });
  }
  // The GUI thread keeps pumping while the workers post.
  while (total < kThreads * kEach) tcl().update();
  for (auto& w : workers) w.join();
  tcl().update();
  EXPECT_EQ(total, kThreads * kEach);
  EXPECT_EQ(off_thread, 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

// A window as the workers see it: a weak reference that is gone once the window closed.
struct Window {
  int results = 0;
};

TEST(PostThreads, ResultsForAClosedWindowDoNothing) {
  tk::Interp& gui_interp = tcl();
  auto window = std::make_shared<Window>();
  std::weak_ptr<Window> weak = window;
  std::atomic<int> posted{0};
  int delivered = 0, dropped = 0;  // GUI thread only
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        gui_interp.post([weak, &delivered, &dropped] {
          ++delivered;
          if (const auto w = weak.lock()) {
            ++w->results;
          } else {
            ++dropped;
          }
        });
        ++posted;
      }
    });
  }
  // The window closes (on the GUI thread) while results are still arriving.
  while (posted < kThreads * kEach / 2) tcl().update();
  const int before_close = window->results;
  window.reset();
  for (auto& w : workers) w.join();
  while (delivered < kThreads * kEach) tcl().update();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(before_close + dropped, kThreads * kEach);
}

}  // namespace
}  // namespace oblenta
