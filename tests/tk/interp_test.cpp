/*
 * Exercises the Tcl/Tk wrapper and the window helpers against a live interpreter. The cases share
 * one instance, so a widget made in a case is destroyed there, and counters are compared with
 * their earlier values. Timers, posted functions and events run only while the event loop is
 * driven, either directly by update() or through pump_until, which polls for a condition.
 */
#include "tk/interp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tk/window.h"

namespace oblenta::tk {
namespace {

// One interpreter per process, shared by the cases.
Interp& tcl() {
  // Never deleted, so no interpreter teardown happens during static destruction at process exit.
  static Interp* interp = new Interp("OblentaTest");
  return *interp;
}

// Gives up silently after 2000 rounds of at least 1 ms each, so callers must assert the condition
// themselves afterwards. If it already holds, no event is processed.
void pump_until(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    tcl().update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(Interp, WordsAreNeverParsedAsScript) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tk_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string marker = (dir / "INJECTED").string();
  // Each text means something to a Tcl parser: command substitution, variable substitution, an
  // open brace, a quote with a command separator, and a backslash escape. Had the first one been
  // evaluated, it would have created the marker file.
  const std::vector<std::string> hostile = {"[exec touch " + marker + "]", "$env(HOME)",
                                            "{unbalanced", "\"quoted\\\" ; exit", "a\\nb"};
  for (const auto& text : hostile) {
    SCOPED_TRACE(text);
    const std::string var = tcl().new_var("v");
    tcl().call({"set", var, text});
    EXPECT_EQ(tcl().get_var(var), text);
    tcl().call({"ttk::label", ".l", "-text", text});
    EXPECT_EQ(tcl().call({".l", "cget", "-text"}), text);
    // The next round creates .l again, which Tk refuses while the path exists.
    tcl().call({"destroy", ".l"});
  }
  // Has to come before remove_all, which would delete the evidence.
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::filesystem::remove_all(dir);
}

// A list built as a list reaches the command as one: its elements come back exactly, and Tcl
// never had to write it as text (no string form was made, so none was parsed again).
TEST(Interp, ListValuesReachCommandsAsListsNeverAsText) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL, making that element three characters long; a plain
  // literal would end at "x".
  const std::vector<std::string> items = {"a b", "{", "}", "\\", "[exit]", "x\0y"s, "", "\"q"};
  const Obj list =
      Obj::list({items[0], items[1], items[2], items[3], items[4], items[5], items[6], items[7]});
  const Obj llength("llength"), lindex("lindex");
  EXPECT_EQ(tcl().call_objs({llength.get(), list.get()}).text(), "8");
  for (size_t i = 0; i < items.size(); ++i) {
    const Obj index(std::to_string(i));
    EXPECT_EQ(tcl().call_objs({lindex.get(), list.get(), index.get()}).text(), items[i]) << i;
  }
  // A Tcl object with null `bytes` has no string form, so llength and lindex worked on the list
  // representation alone.
  EXPECT_EQ(list.get()->bytes, nullptr);
  // Tk keeps the value it is given: a treeview row's values are the very object.
  tcl().call({"ttk::treeview", ".objs", "-columns", "a b c d e f g h"});
  const Obj tree(".objs"), insert("insert"), root(""), end("end"), values("-values"), item("row");
  const Obj id_opt("-id");
  tcl().call_objs({tree.get(), insert.get(), root.get(), end.get(), id_opt.get(), item.get(),
                   values.get(), list.get()});
  EXPECT_EQ(tcl().call_list({".objs", "item", "row", "-values"}), items);
  tcl().call({"destroy", ".objs"});
  // lindex without a list is a usage error, which shows that call_objs reports failures the same
  // way as call.
  EXPECT_THROW(tcl().call_objs({lindex.get()}), TclError);
}

TEST(Interp, ErrorsBecomeExceptionsWithTheResult) {
  try {
    tcl().call({"nosuchcommand", "x"});
    // Reached only if nothing was thrown; without it the case would pass with no exception at all.
    FAIL();
  } catch (const TclError& e) {
    EXPECT_NE(std::string(e.what()).find("nosuchcommand"), std::string::npos);
  }
}

TEST(Interp, CommandExceptionsStayOnTheCppSide) {
  const std::string ok = tcl().command_args([](const std::vector<std::string>& args) {
    // A failed ASSERT returns from this callback only, not from the test around it.
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "a b");
    EXPECT_EQ(args[1], "[c]");
  });
  tcl().call({ok, "a b", "[c]"});
  // The exception may not unwind through Tcl's C frames. It has to become a Tcl error and come
  // back out of call() as a TclError with the same text.
  const std::string bad = tcl().command([] { throw std::runtime_error("boom"); });
  try {
    tcl().call({bad});
    FAIL();
  } catch (const TclError& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  tcl().delete_command(bad);
  EXPECT_THROW(tcl().call({bad}), TclError);
}

TEST(Interp, AfterRunsOnceAndCancelStopsIt) {
  int ran = 0, cancelled = 0;
  tcl().after(1, [&] { ++ran; });
  const std::string id = tcl().after(1, [&] { ++cancelled; });
  tcl().after_cancel(id);
  tcl().after_cancel(id);  // twice is harmless
  pump_until([&] { return ran > 0; });
  // Both timers are due after 1 ms, so this pause and one more update give a cancelled timer, or a
  // second run of the first, the chance to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  tcl().update();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(cancelled, 0);
}

TEST(Interp, AfterIdleRunsOnceTheEventsAlreadyWaitingAreHandled) {
  std::vector<std::string> order;
  const std::string note = tcl().command_args(
      [&](const std::vector<std::string>& args) { order.push_back(args.at(0)); });
  tcl().call({"toplevel", ".idle_probe"});
  // The binding script is the command's name plus one word, so the callback receives "event" as
  // args[0].
  tcl().call({"bind", ".idle_probe", "<<Probe>>", note + " event"});
  tcl().update();  // mapped, so events reach it
  tcl().after_idle([&] { order.push_back("idle"); });
  for (int i = 0; i < 3; ++i) {
    // With -when tail the event is queued rather than handled on the spot. The idle callback was
    // registered earlier, yet must still come after all three.
    tcl().call({"event", "generate", ".idle_probe", "<<Probe>>", "-when", "tail"});
  }
  const std::string cancelled = tcl().after_idle([&] { order.push_back("cancelled"); });
  tcl().after_cancel(cancelled);
  tcl().update();
  // A second pass would reveal an idle callback that runs more than once.
  tcl().update();
  EXPECT_EQ(order, (std::vector<std::string>{"event", "event", "event", "idle"}));
  tcl().call({"destroy", ".idle_probe"});
  tcl().delete_command(note);
}

TEST(Interp, PostsFromManyThreadsRunInPostingOrderPerThread) {
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> total{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // `seen` has no lock because the posted functions run on this thread, inside update(),
        // while the workers only queue them. Order is checked within each thread's 500 posts, not
        // between threads.
        tcl().post([&, t, i] {
          seen[t].push_back(i);
          ++total;
        });
      }
    });
  }
  for (auto& w : workers) w.join();
  pump_until([&] { return total == kThreads * kEach; });
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

TEST(Interp, PostsDoNotRunInsideUpdateIdletasks) {
  bool ran = false;
  tcl().post([&] { ran = true; });
  // Serves idle work such as redraws only; code that calls it must not find posted functions
  // running underneath it.
  tcl().update_idletasks();
  EXPECT_FALSE(ran);
  pump_until([&] { return ran; });
  EXPECT_TRUE(ran);
}

TEST(Interp, TraceSeesEveryWrite) {
  const std::string var = tcl().new_var("t", "");
  std::vector<std::string> values;
  // Set after the variable got its initial empty value, which is therefore absent from `values`.
  // Write traces fire once the new value is stored, so get_var already returns it.
  tcl().trace_write(var, [&] { values.push_back(tcl().get_var(var)); });
  tcl().set_var(var, "a");
  tcl().call({"set", var, "b"});
  EXPECT_EQ(values, (std::vector<std::string>{"a", "b"}));
}

TEST(Interp, SendIsDisabled) {
  // Tk's send lets other applications on the display run scripts in this one; an empty result
  // means no such command exists.
  EXPECT_EQ(tcl().call({"info", "commands", "send"}), "");
}

TEST(Interp, BackgroundErrorsAreCollected) {
  // The interpreter is shared, so earlier cases may have left errors behind; only growth counts.
  const size_t before = tcl().background_error_count();
  tcl().after(0, [] { throw std::runtime_error("late failure"); });
  pump_until([&] { return tcl().background_error_count() > before; });
  ASSERT_GT(tcl().background_error_count(), before);
  EXPECT_EQ(tcl().background_errors().back(), "late failure");
}

TEST(Window, FloorHalfRoundsTowardMinusInfinity) {
  struct Case {
    // The negative odd inputs tell this from C++ division, which truncates toward zero: -3 / 2 is
    // -1, but the floor is -2.
    int in, out;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {-1, -1}, {-2, -1}, {-3, -2}, {341, 170}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(floor_half(c.in), c.out);
  }
}

TEST(Window, DialogIsCentredOverItsParentAndDestroyHookRunsOnce) {
  tcl().call({"wm", "geometry", ".", "600x400+100+50"});
  tcl().update();
  tcl().call({"toplevel", ".dlg"});
  tcl().call({"wm", "geometry", ".dlg", "200x100"});
  int destroyed = 0;
  on_destroy(tcl(), ".dlg", [&] { ++destroyed; });
  tcl().call({"ttk::frame", ".dlg.child"});
  make_modal(tcl(), ".dlg", ".");
  center_over(tcl(), ".dlg", ".");
  close_on_escape(tcl(), ".dlg");
  tcl().update();
  // The position is read back because a window manager may not honour the requested +100+50.
  const int px = std::stoi(tcl().call({"winfo", "x", "."}));
  const int py = std::stoi(tcl().call({"winfo", "y", "."}));
  const std::string geo = tcl().call({"wm", "geometry", ".dlg"});
  // The offsets are half the spare space: (600 - 200) / 2 = 200 and (400 - 100) / 2 = 150. With
  // the parent at 100,50 the dialog lands at +300+200.
  EXPECT_NE(geo.find("+" + std::to_string(px + 200) + "+" + std::to_string(py + 150)),
            std::string::npos)
      << geo;
  // Bindings on a toplevel also receive the events of its descendants, so the hook has to ignore
  // the child's destruction.
  tcl().call({"destroy", ".dlg.child"});
  EXPECT_EQ(destroyed, 0);
  // Key events go to the window with the focus, so the generated Escape needs .dlg to hold it.
  tcl().call({"focus", "-force", ".dlg"});
  tcl().update();
  tcl().call({"event", "generate", ".dlg", "<Escape>"});
  tcl().update();
  EXPECT_FALSE(tcl().exists(".dlg"));
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace oblenta::tk
