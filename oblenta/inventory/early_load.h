#pragma once
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace oblenta::inventory {

// Starts load at once on a thread of its own and returns a function that gives that run's
// result (or failure) on its first call, waiting only if it is still running, and runs load
// afresh on every later call. The program starts the store query this way before it builds the
// window (on Windows before the interpreter too), whose first list load then takes the result. The
// returned function may be called from any thread; the early thread is never joined by it.
template <typename T>
std::function<T()> start_early(std::function<T()> load) {
  struct State {
    std::future<T> early;
    std::atomic<bool> taken{false};
  };
  auto state = std::make_shared<State>();
  state->early = std::async(std::launch::async, load);
  return [state, load = std::move(load)]() -> T {
    if (!state->taken.exchange(true)) return state->early.get();
    return load();
  };
}

}  // namespace oblenta::inventory
