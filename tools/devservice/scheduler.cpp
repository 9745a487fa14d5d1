/*
 * Runs delayed calls on one worker thread, which sleeps until the earliest entry of due_ is due or
 * a notification wakes it. mutex_ guards due_ and stopping_.
 */
#include "tools/devservice/scheduler.h"

namespace oblenta::devservice {

// thread_ is declared last, so the members loop uses exist before it starts.
ThreadScheduler::ThreadScheduler() : thread_([this] { loop(); }) {}

ThreadScheduler::~ThreadScheduler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits for a call already running, so what it uses must still be alive.
  thread_.join();
}

void ThreadScheduler::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    due_.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
  }
  wake_.notify_all();
}

void ThreadScheduler::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      wake_.wait(lock);
      continue;
    }
    // Looked up again after every wake-up, as an earlier entry may have arrived meanwhile.
    const auto first = due_.begin()->first;
    if (std::chrono::steady_clock::now() < first) {
      wake_.wait_until(lock, first);
      continue;
    }
    auto fn = std::move(due_.begin()->second);
    due_.erase(due_.begin());
    // Runs unlocked, so fn may itself call after.
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace oblenta::devservice
