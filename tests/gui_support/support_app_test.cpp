// The main window's support and update side: the unread badge and its poll, the extra check
// after opening the support dialog, the update check's reloads and the update bar through
// download, signature check and launch.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/file.h"
#include "oblenta/ui/oblenta_app.h"
#include "platform/posix/environment_posix.h"
#include "platform/posix/process_posix.h"
#include "platform/posix/signature_osslsigncode.h"
#include "tests/fakes/fake_signature.h"
#include "tests/gui/main_window_fixture.h"
#include "tests/gui_support/support_test_util.h"

namespace oblenta::ui {
namespace {

using fakes::FakeProcessRunner;
using gui_test::interp;
using gui_test::wait_until;
using support_test::reply_json;

// Compared with the recorded start as a whole vector, so the order of the switches is pinned as
// well as their presence.
const std::vector<std::string> kSwitches = {"/VERYSILENT", "/SUPPRESSMSGBOXES",
                                            "/CLOSEAPPLICATIONS"};
// Goes into the signature of the served installer and into cfg.publisher. The two must agree for
// the signed case to pass, and the "other publisher" case relies on its own name differing from
// this one.
const char* const kPublisher = "Oblenta Test Publisher";
// Tests compare the label with this text exactly, also inside wait_until, so a changed wording in
// the window shows up as a timed-out wait and not just as a failed comparison.
const char* const kInstalling =
    "Instalando actualización... La aplicación se cerrará. Vuelve a abrirla cuando termine.";

class SupportAppTest : public gui_test::MainWindowTest {
 protected:
  void start() { service.start(g.ctx); }
  void settle() { settler.settle(); }
  // Takes the path below /api/v1/, so downloads, which live outside that prefix, are looked up
  // with service.seen() instead.
  int count(const std::string& path) { return service.count("GET", "/api/v1/" + path); }

  // Every text the widget is configured with from now on, recorded before it is applied.
  std::shared_ptr<std::vector<std::string>> record_texts(const std::string& widget) {
    // Works by swapping Tcl commands: the widget's own command moves to "<widget>_recorded" and a
    // spy command takes over its name. The vector is shared between the caller and the spy, so it
    // stays valid for whichever of them lasts longer.
    auto texts = std::make_shared<std::vector<std::string>>();
    const std::string original = widget + "_recorded";
    // Renaming moves just the command. Tk still knows the window under its old path, so the
    // application goes on using that path and reaches the spy without noticing.
    call({"rename", widget, original});
    const std::string spy =
        interp().command_args([texts, original](const std::vector<std::string>& args) {
          std::vector<std::string> words{original};
          words.insert(words.end(), args.begin(), args.end());
          // The bound i + 1 < size skips a bare "configure -text" query, which has no value. For
          // {"configure", "-text", "A"} the match comes at i = 1 and "A" is stored; a cget is
          // passed on without being recorded.
          for (size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[0] == "configure" && args[i] == "-text") texts->push_back(args[i + 1]);
          }
          interp().call(words);
        });
    // command_args() hands back a generated command name. The spy has to be renamed after the
    // original has moved away, because Tcl refuses to rename onto an existing command.
    call({"rename", spy, widget});
    return texts;
  }

  // The update payload announcing 3.2.0, downloadable at path on the test server.
  Json payload(const std::string& download_path = "/downloads/OblentaSetup.exe") {
    // The address is absolute and points at the test server, since the window is given the
    // download link as a complete URL. Tests that need another answer change or erase single
    // fields of the returned object.
    return {{"sites_hash", ""},
            {"accesos_hash", ""},
            {"app_version", "3.2.0"},
            {"changelog", "Mejoras de estabilidad."},
            {"download_url", service.server.url(download_path)}};
  }

  // Serves bytes at path; when gate is given, the first `first` bytes go out, then the rest once
  // the gate opens.
  void serve_installer(const std::string& path, std::shared_ptr<const std::string> bytes,
                       test_support::Gate* gate = nullptr, size_t first = 1000) {
    // The handler holds a share of the bytes, so callers may drop theirs, but just a plain pointer
    // to the gate, which must outlive the server. With a gate, `first` must lie between 1 and the
    // size of the bytes: zero would never advance the offset, and more would read past the end.
    service.server.Get(path, [bytes, gate, first](const httplib::Request&, httplib::Response& res) {
      // Passing the total size makes httplib send a Content-Length, which is what gives the client
      // a total to work out percentages from.
      res.set_content_provider(
          bytes->size(), "application/octet-stream",
          [bytes, gate, first](size_t offset, size_t, httplib::DataSink& sink) {
            // httplib calls the provider again with a larger offset until the full size is
            // written. With 200000 bytes and first = 65536, the call at offset 0 sends 65536 and
            // blocks; the next call comes at offset 65536 and sends the other 134464.
            if (offset == 0 && gate != nullptr) {
              sink.write(bytes->data(), first);
              gate->wait();
              return true;
            }
            sink.write(bytes->data() + offset, bytes->size() - offset);
            return true;
          });
    });
  }

  std::string bar_inner() { return app->update_bar() + ".inner"; }
  // A picture for review, kept in the build folder.
  bool shot(const std::string& name) {
    const auto dir = gui_test::screenshot_dir() / "support";
    std::filesystem::create_directories(dir);
    return gui_test::screenshot(app->path(), dir / name);
  }

  // A failed ASSERT leaves the test body early and may leave a handler blocked in gate.wait().
  // Opening the gate before the rest of the teardown lets that handler finish, so stopping the
  // server does not hang on it. Tests that already opened the gate come through here too.
  void TearDown() override {
    gate.release();
    MainWindowTest::TearDown();
  }

  // The stand-in Authenticode check (osslsigncode) against the test CA, expecting kPublisher.
  void use_real_signature_check() {
    // The environment and runner come first because the checker is built on references to them.
    // The runner is separate from g.processes, so the signature tool's own runs do not appear
    // among the recorded starts, which several tests require to be empty.
    real_env_ = platform::posix::make_posix_environment();
    real_runner_ = platform::posix::make_posix_process_runner();
    real_checker_ =
        platform::posix::make_osslsigncode_checker(*real_runner_, *real_env_, service.pki.ca_file);
    // The context gets a plain pointer while the fixture keeps ownership. Call this after start()
    // and before open(), as the tests do.
    g.ctx.signatures = real_checker_.get();
    g.ctx.cfg.publisher = kPublisher;
  }

  // The launch's pause and exit, in the order they come.
  void record_launch_steps() {
    // Writes down how many processes had been started when the pause came. "pause after 1 start"
    // therefore proves that the installer was launched before the pause, and "pause after 0 start"
    // would show the reverse.
    g.ctx.installer_pause = [this] {
      steps.push_back("pause after " + std::to_string(g.processes.calls().size()) + " start");
    };
    // Replaces the fixture's exit hook, so it must set g.exit_status itself: tests wait on that
    // value to learn that the program would have ended.
    g.ctx.exit_process = [this](int status) {
      steps.push_back("exit " + std::to_string(status));
      g.exit_status = status;
    };
  }

  support_test::Settler settler{g};
  // What the server's handlers use lives longer than the server.
  test_support::Gate gate;
  // Counts requests from handlers on server threads, hence atomic. fetch_add returns the value
  // before the increment, so the first request sees 0.
  std::atomic<int> calls{0};
  // Guards `answer`, which the test thread replaces between cases while a server thread may be
  // reading it.
  std::mutex mutex;
  Json answer;
  std::vector<std::string> steps;
  support_test::TestService service{g.dir.path() / "pki"};

 private:
  // The declaration order matters: members are destroyed in reverse, so the checker goes before
  // the runner and the environment it refers to.
  std::unique_ptr<platform::Environment> real_env_;
  std::unique_ptr<platform::ProcessRunner> real_runner_;
  std::unique_ptr<platform::SignatureChecker> real_checker_;
};

// --- Unread badge --------------------------------------------------------------------------------

TEST_F(SupportAppTest, BadgeShowsThreeThenZero) {
  // The first check answers 3; the later ones answer 0 once the test has seen the 3.
  service.server.Get("/api/v1/tickets/unread",
                     [&](const httplib::Request&, httplib::Response& res) {
                       const int n = calls.fetch_add(1);
                       if (n > 0) gate.wait();
                       reply_json(res, 200, {{"unread", n == 0 ? 3 : 0}});
                     });
  start();
  g.ctx.unread_poll_ms = 30;
  open(false);
  ASSERT_TRUE(wait_until([&] { return text(app->widgets().support_btn) == "Soporte (3)"; }));
  gate.release();
  ASSERT_TRUE(wait_until([&] { return text(app->widgets().support_btn) == "Soporte"; }));
  EXPECT_GE(count("tickets/unread"), 2);
  const auto seen = service.seen("GET", "/api/v1/tickets/unread");
  EXPECT_EQ(seen.front().headers.find("Authorization")->second, "Bearer test-token");
}

TEST_F(SupportAppTest, UnreadAnswersThatAreNoCountLeaveTheBadge) {
  struct Case {
    int status;
    std::string body;
    const char* expected;
  } cases[] = {
      {200, R"({"unread": 3})", "Soporte (3)"},
      {200, R"({"unread": 0})", "Soporte"},
      {200, R"({"unread": -2})", "Soporte"},
      {200, R"({"otros": 1})", "Soporte"},
      {200, R"({"unread": "3"})", "Soporte (5)"},
      {200, R"({"unread": 2.5})", "Soporte (5)"},
      {200, R"({"unread": null})", "Soporte (5)"},
      {200, R"([3])", "Soporte (5)"},
      {200, "<html>", "Soporte (5)"},
      {401, R"({"unread": 1})", "Soporte (5)"},
      {500, R"({"unread": 1})", "Soporte (5)"},
  };
  service.server.Get("/api/v1/tickets/unread",
                     [&](const httplib::Request&, httplib::Response& res) {
                       const size_t n = static_cast<size_t>(calls.fetch_add(1));
                       if (n == 0)
                         return reply_json(res, 200, {{"unread", 0}});  // the check at construction
                       res.status = cases[n - 1].status;
                       res.set_content(cases[n - 1].body, "application/json");
                     });
  start();
  open();
  settle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    app->_update_support_badge(5);
    app->_run_unread_check();
    settle();
    EXPECT_EQ(text(app->widgets().support_btn), c.expected);
  }
  // Without a token nothing is even asked.
  const int before = count("tickets/unread");
  service.token.set(std::nullopt);
  app->_update_support_badge(5);
  app->_run_unread_check();
  settle();
  EXPECT_EQ(text(app->widgets().support_btn), "Soporte (5)");
  EXPECT_EQ(count("tickets/unread"), before);
}

TEST_F(SupportAppTest, EachOpeningAddsOneCheckAndNoCycle) {
  service.server.Get("/api/v1/tickets/unread",
                     [&](const httplib::Request&, httplib::Response& res) {
                       reply_json(res, 200, {{"unread", 2}});
                     });
  service.server.Get("/api/v1/tickets", [&](const httplib::Request&, httplib::Response& res) {
    reply_json(res, 200, Json::array());
  });
  start();
  g.ctx.unread_extra_check_ms = 5;
  open();
  settle();
  EXPECT_EQ(count("tickets/unread"), 1);
  const size_t timers = interp().call_list({"after", "info"}).size();
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    call({app->widgets().support_btn, "invoke"});
    const std::string dialog = app->path() + ".support_dialog";
    ASSERT_TRUE(interp().exists(dialog));
    EXPECT_EQ(count("tickets/unread"), i);  // the extra check waits for its timer
    ASSERT_TRUE(wait_until([&] { return count("tickets/unread") == 1 + i; }));
    settle();
    call({"destroy", dialog});
  }
  // The extra checks left no timer behind; the one poll cycle goes on.
  EXPECT_EQ(interp().call_list({"after", "info"}).size(), timers);
  EXPECT_EQ(text(app->widgets().support_btn), "Soporte (2)");
}

// --- Update check --------------------------------------------------------------------------------

TEST_F(SupportAppTest, UpdateCheckReloadsBothListsThenShowsTheBar) {
  service.server.Get("/api/v1/updates/check", [&](const httplib::Request&, httplib::Response& res) {
    Json p = payload();
    p["sites_hash"] = "s2";
    p["accesos_hash"] = "a2";
    reply_json(res, 200, p);
  });
  service.server.Get("/api/v1/updates/sites", [](const httplib::Request&, httplib::Response& res) {
    reply_json(res, 200, Json::array({"https://[*.]sede-nueva.es"}));
  });
  service.server.Get("/api/v1/updates/accesos", [](const httplib::Request&,
                                                   httplib::Response& res) {
    reply_json(res, 200, Json::array({{{"name", "Sede nueva"}, {"url", "https://sede-nueva.es"}}}));
  });
  start();
  open();
  set(app->widgets().url_var, "https://escrito.a.mano");
  const std::string picked = var(app->widgets().access_var);
  app->_check_for_updates();
  settle();
  ASSERT_FALSE(app->update_bar().empty());
  EXPECT_EQ(app->sites().back(), "https://[*.]sede-nueva.es");
  EXPECT_EQ(app->accesses().back().at("name"), "Sede nueva");
  // The merged list reaches the box's choices, never what the user typed or picked.
  EXPECT_EQ(var(app->widgets().url_var), "https://escrito.a.mano");
  EXPECT_EQ(var(app->widgets().access_var), picked);
  EXPECT_EQ(app->all_access_names().back(), "Sede nueva");
  ASSERT_TRUE(app->update_info());
  EXPECT_EQ(app->update_info()->at("app_version"), "3.2.0");
}

TEST_F(SupportAppTest, UpdateCheckRunsOnItsTimerAfterConstruction) {
  service.server.Get("/api/v1/updates/check", [&](const httplib::Request&, httplib::Response& res) {
    reply_json(res, 200, payload());
  });
  start();
  g.ctx.update_check_ms = 20;
  open(false);
  // Nothing before the event loop has run the timer.
  g.join_workers();
  EXPECT_EQ(count("updates/check"), 0);
  ASSERT_TRUE(wait_until([&] { return !app->update_bar().empty(); }));
  EXPECT_EQ(count("updates/check"), 1);
}

TEST_F(SupportAppTest, NoBarWithoutANewerVersion) {
  struct Case {
    const char* name;
    Json payload;
  } cases[] = {
      {"same version", {{"app_version", "3.1.0"}}},
      {"older", {{"app_version", "3.0.9"}}},
      {"not whole numbers", {{"app_version", "3.2.0-beta"}}},
      {"absent", {{"changelog", "x"}}},
      {"not a text", {{"app_version", 4}}},
      {"not an object", Json::array({{{"app_version", "9.0.0"}}})},
  };
  service.server.Get("/api/v1/updates/check", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    reply_json(res, 200, answer);
  });
  start();
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      answer = c.payload;
    }
    app->_check_for_updates();
    settle();
    EXPECT_TRUE(app->update_bar().empty());
    EXPECT_TRUE(
        interp().call_list({"winfo", "children", app->widgets()._update_container}).empty());
  }
}

// --- Update bar ----------------------------------------------------------------------------------

TEST_F(SupportAppTest, AnnouncedBarShowsVersionNoteAndButton) {
  start();
  open();
  app->_show_update_notification(payload());
  interp().update();
  const std::string inner = bar_inner();
  EXPECT_EQ(app->update_bar(), app->widgets()._update_container + "._update_bar");
  EXPECT_EQ(call({"winfo", "class", app->update_bar()}), "TFrame");
  EXPECT_EQ(call({"winfo", "class", inner}), "Frame");
  EXPECT_EQ(interp().call_list({"winfo", "children", inner}),
            (std::vector<std::string>{inner + ".version_label", inner + ".update_btn",
                                      inner + ".changelog_label"}));
  struct Option {
    std::string widget, option, expected;
  } options[] = {
      {inner, "-background", "#dbeafe"},
      {inner, "-padx", "12"},
      {inner, "-pady", "8"},
      {inner + ".version_label", "-text", "Nueva versión 3.2.0 disponible"},
      {inner + ".version_label", "-font", "{Segoe UI} 10 bold"},
      {inner + ".version_label", "-foreground", "#1e40af"},
      {inner + ".version_label", "-background", "#dbeafe"},
      {inner + ".update_btn", "-text", "Actualizar"},
      {inner + ".update_btn", "-font", "{Segoe UI} 9 bold"},
      {inner + ".update_btn", "-foreground", "#ffffff"},
      {inner + ".update_btn", "-background", "#16a34a"},
      {inner + ".update_btn", "-relief", "flat"},
      {inner + ".update_btn", "-padx", "12"},
      {inner + ".update_btn", "-pady", "4"},
      {inner + ".update_btn", "-cursor", "hand2"},
      {inner + ".changelog_label", "-text", "  \u2014  Mejoras de estabilidad."},
      {inner + ".changelog_label", "-font", "{Segoe UI} 9"},
      {inner + ".changelog_label", "-foreground", "#64748b"},
      {inner + ".changelog_label", "-background", "#dbeafe"},
  };
  for (const auto& o : options) {
    SCOPED_TRACE(o.widget + " " + o.option);
    EXPECT_EQ(call({o.widget, "cget", o.option}), o.expected);
  }
  struct Placement {
    std::string widget, option, expected;
  } placements[] = {
      {app->update_bar(), "-fill", "x"},
      {app->update_bar(), "-pady", "4 0"},
      {inner, "-fill", "x"},
      {inner + ".version_label", "-side", "left"},
      {inner + ".update_btn", "-side", "right"},
      {inner + ".changelog_label", "-side", "left"},
      {inner + ".changelog_label", "-padx", "8 0"},
  };
  for (const auto& p : placements) {
    SCOPED_TRACE(p.widget + " " + p.option);
    const auto info = interp().call_list({"pack", "info", p.widget});
    std::string value = "<none>";
    for (size_t i = 0; i + 1 < info.size(); i += 2) {
      if (info[i] == p.option) value = info[i + 1];
    }
    EXPECT_EQ(value, p.expected);
  }
  // The bar stands between the header and the search row.
  const int header_bottom = std::stoi(call({"winfo", "y", app->path() + ".header"})) +
                            std::stoi(call({"winfo", "height", app->path() + ".header"}));
  EXPECT_GE(std::stoi(call({"winfo", "y", app->widgets()._update_container})), header_bottom);
  EXPECT_GT(std::stoi(call({"winfo", "height", app->widgets()._update_container})), 0);
  EXPECT_TRUE(shot("update_announced.png"));
}

TEST_F(SupportAppTest, BarWithoutChangeNoteHasNoNoteLabel) {
  start();
  for (const Json& note : {Json(nullptr), Json(""), Json(7)}) {
    SCOPED_TRACE(note.dump());
    open();
    Json p = payload();
    // The null case stands for a missing key, so the field is erased and not sent as null. The
    // other two cover an empty note and one that is not text.
    if (note.is_null()) {
      p.erase("changelog");
    } else {
      p["changelog"] = note;
    }
    app->_show_update_notification(p);
    EXPECT_EQ(
        interp().call_list({"winfo", "children", bar_inner()}),
        (std::vector<std::string>{bar_inner() + ".version_label", bar_inner() + ".update_btn"}));
  }
}

TEST_F(SupportAppTest, ButtonWithoutDownloadAddressDoesNothing) {
  start();
  open();
  Json p = payload();
  p["download_url"] = "";
  app->_show_update_notification(p);
  call({bar_inner() + ".update_btn", "invoke"});
  settle();
  EXPECT_TRUE(interp().exists(bar_inner() + ".update_btn"));
  EXPECT_TRUE(app->download_label().empty());
  EXPECT_TRUE(g.processes.calls().empty());
}

TEST_F(SupportAppTest, SignedInstallerIsDownloadedVerifiedAndStartedThenTheProgramEnds) {
  const auto made =
      test_support::make_signed_installer(service.pki, g.dir.path(), kPublisher, "served.exe");
  const auto bytes = std::make_shared<const std::string>(base::read_file(made));
  serve_installer("/downloads/OblentaSetup.exe", bytes);
  service.server.Get("/api/v1/updates/check", [&](const httplib::Request&, httplib::Response& res) {
    reply_json(res, 200, payload());
  });
  start();
  use_real_signature_check();
  g.ctx.installer_launch_ms = 200;
  record_launch_steps();
  open();
  app->_check_for_updates();
  settle();
  ASSERT_TRUE(interp().exists(bar_inner() + ".update_btn"));

  call({bar_inner() + ".update_btn", "invoke"});
  EXPECT_EQ(app->download_label(), bar_inner() + "._download_label");
  EXPECT_EQ(text(app->download_label()), "Descargando actualización...");
  EXPECT_FALSE(interp().exists(bar_inner() + ".update_btn"));
  EXPECT_EQ(interp().call_list({"winfo", "children", bar_inner()}),
            std::vector<std::string>{app->download_label()});
  EXPECT_EQ(call({app->download_label(), "cget", "-font"}), "{Segoe UI} 10");
  EXPECT_EQ(call({app->download_label(), "cget", "-foreground"}), "#1e40af");
  EXPECT_EQ(call({app->download_label(), "cget", "-background"}), "#dbeafe");
  const auto texts = record_texts(app->download_label());

  ASSERT_TRUE(wait_until([&] { return text(app->download_label()) == kInstalling; }));
  EXPECT_TRUE(g.processes.calls().empty());  // the launch waits for its timer
  EXPECT_TRUE(shot("update_installing.png"));
  ASSERT_TRUE(wait_until([&] { return g.exit_status.has_value(); }));

  EXPECT_EQ(*g.exit_status, 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"pause after 1 start", "exit 0"}));
  const auto starts = g.processes.calls_of(FakeProcessRunner::Kind::start_detached);
  ASSERT_EQ(starts.size(), 1u);
  // The Linux check's private copy, in a folder of its own beside the download.
  EXPECT_EQ(starts[0].program.filename(), g.ctx.installer_file.filename());
  EXPECT_EQ(starts[0].program.parent_path().parent_path(), g.ctx.installer_file.parent_path());
  EXPECT_EQ(starts[0].args, kSwitches);
  EXPECT_EQ(base::read_file(g.ctx.installer_file), *bytes);
  // A few KiB: one chunk, so one progress text.
  EXPECT_EQ(*texts, (std::vector<std::string>{"Descargando actualización... 100%", kInstalling}));
  const auto requests = service.seen("GET", "/downloads/OblentaSetup.exe");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.count("Authorization"), 0u);
}

TEST_F(SupportAppTest, ProgressIsShownForEachChunk) {
  const auto bytes = std::make_shared<const std::string>(200000, 'x');
  serve_installer("/downloads/OblentaSetup.exe", bytes, &gate, 65536);
  start();
  fakes::FakeSignatureChecker checker;
  g.ctx.signatures = &checker;
  g.ctx.installer_launch_ms = 1;
  record_launch_steps();
  open();
  app->_show_update_notification(payload());
  call({bar_inner() + ".update_btn", "invoke"});
  const auto texts = record_texts(app->download_label());
  ASSERT_TRUE(wait_until(
      [&] { return text(app->download_label()) == "Descargando actualización... 32%"; }));
  EXPECT_TRUE(shot("update_downloading.png"));
  gate.release();
  ASSERT_TRUE(wait_until([&] { return g.exit_status.has_value(); }));
  EXPECT_EQ(*texts, (std::vector<std::string>{"Descargando actualización... 32%",
                                              "Descargando actualización... 65%",
                                              "Descargando actualización... 98%",
                                              "Descargando actualización... 100%", kInstalling}));
  ASSERT_EQ(checker.calls().size(), 1u);
  EXPECT_EQ(checker.calls()[0].file, g.ctx.installer_file);
  EXPECT_EQ(checker.calls()[0].publisher, g.ctx.cfg.publisher);
  EXPECT_EQ(steps, (std::vector<std::string>{"pause after 1 start", "exit 0"}));
}

TEST_F(SupportAppTest, InstallerThatFailsTheCheckIsDeletedAndNeverStarted) {
  const auto dir = g.dir.path() / "installers";
  std::filesystem::create_directories(dir);
  const auto good = base::read_file(
      test_support::make_signed_installer(service.pki, dir, kPublisher, "good.exe"));
  std::string tampered = good;
  tampered[tampered.size() / 3] = static_cast<char>(tampered[tampered.size() / 3] ^ 0x5a);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"tampered", tampered},
      {"other publisher", base::read_file(test_support::make_signed_installer(
                              service.pki, dir, "Otra Empresa S.A.", "other.exe"))},
      {"unsigned", base::read_file(test_support::make_unsigned_installer(dir, "plain.exe"))},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    serve_installer("/downloads/" + std::to_string(i),
                    std::make_shared<const std::string>(cases[i].bytes));
  }
  start();
  use_real_signature_check();
  g.ctx.installer_launch_ms = 1;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    open();
    app->_show_update_notification(payload("/downloads/" + std::to_string(i)));
    call({bar_inner() + ".update_btn", "invoke"});
    settle();
    const std::string shown = text(app->download_label());
    EXPECT_EQ(shown.rfind("Error al descargar: ", 0), 0u) << shown;
    EXPECT_GT(shown.size(), std::string("Error al descargar: ").size());
    EXPECT_EQ(interp().call_list({"winfo", "children", bar_inner()}),
              std::vector<std::string>{app->download_label()});
    EXPECT_FALSE(std::filesystem::exists(g.ctx.installer_file));
    interp().update();
  }
  EXPECT_TRUE(g.processes.calls().empty());
  EXPECT_FALSE(g.exit_status.has_value());
}

TEST_F(SupportAppTest, FailedDownloadLeavesTheErrorAndNoButton) {
  service.server.Get("/downloads/missing",
                     [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  start();
  fakes::FakeSignatureChecker checker;
  g.ctx.signatures = &checker;
  struct Case {
    const char* name;
    std::string url;
  } cases[] = {
      {"status 404", service.server.url("/downloads/missing")},
      {"no connection",
       "https://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/x.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    Json p = payload();
    p["download_url"] = c.url;
    app->_show_update_notification(p);
    call({bar_inner() + ".update_btn", "invoke"});
    settle();
    const std::string shown = text(app->download_label());
    EXPECT_EQ(shown.rfind("Error al descargar: ", 0), 0u) << shown;
    EXPECT_EQ(interp().call_list({"winfo", "children", bar_inner()}),
              std::vector<std::string>{app->download_label()});
  }
  EXPECT_TRUE(checker.calls().empty());
  EXPECT_TRUE(g.processes.calls().empty());
}

TEST_F(SupportAppTest, WithoutContentLengthNoPercentageIsShown) {
  const auto bytes = std::make_shared<const std::string>(200000, 'x');
  service.server.Get(
      "/downloads/chunked", [bytes](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [bytes](size_t offset, httplib::DataSink& sink) {
                                           if (offset >= bytes->size()) {
                                             sink.done();
                                             return true;
                                           }
                                           sink.write(bytes->data() + offset, 50000);
                                           return true;
                                         });
      });
  start();
  fakes::FakeSignatureChecker checker;
  g.ctx.signatures = &checker;
  g.ctx.installer_launch_ms = 1;
  open();
  app->_show_update_notification(payload("/downloads/chunked"));
  call({bar_inner() + ".update_btn", "invoke"});
  const auto texts = record_texts(app->download_label());
  ASSERT_TRUE(wait_until([&] { return g.exit_status.has_value(); }));
  EXPECT_EQ(*texts, std::vector<std::string>{kInstalling});
  EXPECT_EQ(checker.calls().size(), 1u);
  EXPECT_EQ(g.processes.calls_of(FakeProcessRunner::Kind::start_detached).size(), 1u);
}

TEST_F(SupportAppTest, InstallerThatCannotStartLeavesTheProgramRunning) {
  const auto bytes = std::make_shared<const std::string>(4000, 'x');
  serve_installer("/downloads/OblentaSetup.exe", bytes);
  start();
  fakes::FakeSignatureChecker checker;
  g.ctx.signatures = &checker;
  g.ctx.installer_launch_ms = 1;
  g.processes.push_start_error(FakeProcessRunner::not_found("OblentaSetup.exe"));
  open();
  app->_show_update_notification(payload());
  call({bar_inner() + ".update_btn", "invoke"});
  ASSERT_TRUE(wait_until([&] { return !g.processes.calls().empty(); }));
  settle();
  EXPECT_FALSE(g.exit_status.has_value());
  EXPECT_EQ(text(app->download_label()), kInstalling);
}

TEST_F(SupportAppTest, ClosingTheWindowDuringTheDownloadChangesNothing) {
  const auto bytes = std::make_shared<const std::string>(5000, 'x');
  serve_installer("/downloads/OblentaSetup.exe", bytes, &gate);
  start();
  fakes::FakeSignatureChecker checker;
  g.ctx.signatures = &checker;
  g.ctx.installer_launch_ms = 1;
  open();
  app->_show_update_notification(payload());
  call({bar_inner() + ".update_btn", "invoke"});
  // Waits until the server has the request, so the window is closed with a download truly under
  // way: 1000 of the 5000 bytes are sent and the gate holds the rest.
  ASSERT_TRUE(
      wait_until([&] { return service.seen("GET", "/downloads/OblentaSetup.exe").size() == 1; }));
  // If the download's worker or a pending callback owned the window, reset() would not destroy it
  // and the weak pointer would still be alive.
  std::weak_ptr<OblentaApp> weak = app;
  app.reset();
  EXPECT_TRUE(weak.expired());
  // The remaining bytes arrive after the window is gone, so the worker finishes with nobody to
  // report to, and neither a start nor an exit may follow.
  gate.release();
  settle();
  EXPECT_TRUE(g.processes.calls().empty());
  EXPECT_FALSE(g.exit_status.has_value());
}

}  // namespace
}  // namespace oblenta::ui
