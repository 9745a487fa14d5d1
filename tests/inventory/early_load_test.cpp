/*
 * Checks a loader that starts its function at once and gives that run's result, or its exception,
 * to the first call, while later calls run the function again. The functions under test count
 * their runs or wait on a flag, and both are atomic because the early run overlaps with the test's
 * own thread.
 */
#include "oblenta/inventory/early_load.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace oblenta::inventory {
namespace {

TEST(StartEarly, RunsAtOnceAndTheFirstCallTakesThatRun) {
  std::atomic<int> runs{0};
  auto get = start_early<int>([&runs] { return ++runs; });
  // The run has begun before anyone asks for it.
  for (int i = 0; i < 2000 && runs.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(get(), 1);
  EXPECT_EQ(get(), 2);  // later calls run it again
  EXPECT_EQ(get(), 3);
}

TEST(StartEarly, TheEarlyRunsFailureReachesTheFirstCallOnly) {
  std::atomic<int> runs{0};
  auto get = start_early<int>([&runs]() -> int {
    // Only run 1 throws, so a second call that returned the stored failure again would be noticed.
    if (++runs == 1) throw std::runtime_error("PowerShell error: x");
    return runs;
  });
  EXPECT_THROW(get(), std::runtime_error);
  EXPECT_EQ(get(), 2);
}

TEST(StartEarly, TheFirstCallWaitsForARunStillGoing) {
  std::atomic<bool> release{false};
  auto get = start_early<int>([&release] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 7;
  });
  // The opener starts only after start_early has returned, so a start_early that waited for its
  // function would hang here.
  std::thread opener([&release] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
  });
  EXPECT_EQ(get(), 7);
  opener.join();
}

}  // namespace
}  // namespace oblenta::inventory
