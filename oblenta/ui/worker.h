#pragma once
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/failure.h"
#include "base/json.h"
#include "oblenta/ui/app_context.h"

namespace oblenta::ui {

// Runs fn on a background worker that does not keep the process alive. fn must catch its own
// failures; anything that still escapes is dropped rather than ending the process.
inline void start_worker(const AppContext& ctx, std::function<void()> fn) {
  auto guarded = [fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
    }
  };
  if (ctx.start_worker) {
    ctx.start_worker(std::move(guarded));
  } else {
    std::thread(std::move(guarded)).detach();
  }
}

// The text of a failure caught at the GUI boundary, in Spanish.
using base::failure_text;

// What a service call hands to the GUI thread: the parsed body, or the failure's text.
struct CallResult {
  Json body;
  std::optional<std::string> error;
};

// Runs call on a worker and then done(window, result) on the GUI thread, unless the window has
// been closed by then. call gets nothing of the window: it works on its own copies.
template <typename Window>
void call_in_background(const AppContext& ctx, std::weak_ptr<Window> window,
                        std::function<Json()> call,
                        std::function<void(Window&, const CallResult&)> done) {
  start_worker(ctx, [poster = ctx.tcl->poster(), window = std::move(window), call = std::move(call),
                     done = std::move(done)] {
    CallResult result;
    try {
      result.body = call();
    } catch (...) {
      result.error = failure_text(std::current_exception());
    }
    poster.post([window, done, result = std::move(result)] {
      const auto w = window.lock();
      if (w && w->is_open()) done(*w, result);
    });
  });
}

}  // namespace oblenta::ui
