// What a worker keeps of the GUI thread: a poster, which outlives the interpreter safely. Its
// own process, because the case ends the process's one interpreter.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "tk/interp.h"

namespace oblenta::tk {
namespace {

TEST(Poster, OutlivesTheInterpreterAndFreesWhatWasQueued) {
  auto* interp = new Interp("OblentaPosterTest");
  const Poster poster = interp->poster();
  const Poster copy = poster;  // copyable: every worker takes its own

  int ran = 0;
  ASSERT_TRUE(copy.post([&ran] { ++ran; }));
  interp->update();
  EXPECT_EQ(ran, 1);

  // Queued, never run: freed when the interpreter goes, with the events that carried them.
  auto held = std::make_shared<int>(7);
  for (int i = 0; i < 3; ++i) {
    std::thread([copy, held] { EXPECT_TRUE(copy.post([held] {})); }).join();
  }
  EXPECT_EQ(held.use_count(), 4);
  delete interp;
  EXPECT_EQ(held.use_count(), 1);

  // A post after the end does nothing and drops what it was given at once.
  std::thread([copy, held] { EXPECT_FALSE(copy.post([held] {})); }).join();
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(Poster().post([] {}));
}

TEST(Interp, BackgroundErrorsAreBoundedAndHandedOn) {
  Interp tcl("OblentaPosterTest");
  std::vector<std::string> handed;
  tcl.on_background_error([&](const std::string& text) { handed.push_back(text); });
  const std::size_t n = Interp::kKeptErrors + 50;
  for (std::size_t i = 0; i < n; ++i) {
    tcl.after(0, [i] { throw std::runtime_error("fallo " + std::to_string(i)); });
  }
  for (int i = 0; i < 2000 && tcl.background_error_count() < n; ++i) tcl.update();
  EXPECT_EQ(tcl.background_error_count(), n);
  EXPECT_EQ(tcl.background_errors().size(), Interp::kKeptErrors);
  EXPECT_EQ(tcl.background_errors().back(), "fallo " + std::to_string(n - 1));
  ASSERT_EQ(handed.size(), n);
  EXPECT_EQ(handed.front(), "fallo 0");
}

}  // namespace
}  // namespace oblenta::tk
