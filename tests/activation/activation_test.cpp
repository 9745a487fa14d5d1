// The activation unit over the fakes alone: the order of its steps and pauses, what each failure
// leaves behind (the rules put back, the browser not started), the progress it reports, the
// access-denied exchange and a stop asked for by a closing window.
#include "oblenta/activation/activation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "oblenta/inventory/classify.h"
#include "tests/base/test_files.h"
#include "tests/fakes/fake_environment.h"
#include "tests/fakes/fake_process.h"
#include "tests/fakes/fake_registry.h"

namespace oblenta::activation {
namespace {

using namespace std::chrono_literals;
using Op = fakes::FakeRegistry::Op;
using Outcome = Result::Outcome;

// The two AutoSelectCertificateForUrls keys hold the rules themselves, one value for each URL
// pattern. The tests inject failures on them and compare their values before and after.
const std::string kChromeKey = "SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls";
const std::string kEdgeKey = "SOFTWARE\\Policies\\Microsoft\\Edge\\AutoSelectCertificateForUrls";
// Parent of kEdgeKey. StartupBoostEnabled is written here, so a refusal on this key touches the
// startup boost step alone and not the rules below it.
const std::string kEdgePolicies = "SOFTWARE\\Policies\\Microsoft\\Edge";

// One log of every step the unit takes, across the fakes, in the order taken.
using Steps = std::vector<std::string>;

// Logs each create_key before handing it to the fake, so a key that the fake is told to refuse
// still leaves its entry. Other registry operations, such as flush, do not show up in the log.
class StepRegistry : public fakes::FakeRegistry {
 public:
  explicit StepRegistry(Steps& steps) : steps_(steps) {}
  std::unique_ptr<platform::RegistryKey> create_key(const std::string& subkey,
                                                    platform::KeyAccess access) override {
    steps_.push_back("key " + subkey);
    return FakeRegistry::create_key(subkey, access);
  }

 private:
  Steps& steps_;
};

// Logs each run and start before the fake handles it, so a call that ends in a queued error is
// logged as well.
class StepProcesses : public fakes::FakeProcessRunner {
 public:
  explicit StepProcesses(Steps& steps) : steps_(steps) {}
  platform::RunResult run(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          std::optional<std::chrono::milliseconds> limit) override {
    // The third argument is taken as the image name, which gives entries like "run taskkill.exe
    // msedge.exe". A run with fewer than three arguments makes at() throw.
    steps_.push_back("run " + program.filename().string() + " " + args.at(2));
    return FakeProcessRunner::run(program, args, limit);
  }
  void start(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    steps_.push_back("start " + program.filename().string());
    FakeProcessRunner::start(program, args);
  }

 private:
  Steps& steps_;
};

// Builds a certificate record that is in date until 2099 and has a private key. The enrichment
// comes last because it works on the fields filled in before it.
Json cert_json(const std::string& thumbprint, const std::string& subject) {
  Json cert = Json::object();
  cert["Thumbprint"] = thumbprint;
  cert["Subject"] = subject;
  cert["Issuer"] = "CN=AC FNMT Usuarios, O=FNMT-RCM, C=ES";
  cert["NotBefore"] = "2023-01-01T00:00:00Z";
  cert["NotAfter"] = "2099-01-01T00:00:00Z";
  cert["HasPrivateKey"] = true;
  cert["SerialNumber"] = "0A1B";
  inventory::enrich_certificate(cert);
  return cert;
}

// Logs the repair and then runs the given hook. The hook decides whether the repair helps: it can
// clear the registry's failures or leave them in force.
class FakePolicyAccess : public platform::PolicyAccess {
 public:
  explicit FakePolicyAccess(Steps& steps, std::function<void()> then = {})
      : steps_(steps), then_(std::move(then)) {}
  void repair() override {
    steps_.push_back("repair");
    if (then_) then_();
  }

 private:
  Steps& steps_;
  std::function<void()> then_;
};

// The unit's services over fakes in a fresh temporary folder.
struct Bench {
  // Points the services at the sibling members and keeps every path the unit writes under the
  // temporary folder. The services hold raw pointers and the sleep hook holds this, so a Bench
  // must stay where it was built and not be copied.
  Bench() {
    env.temp = dir.path() / "temp";
    std::filesystem::create_directories(env.temp);
    env.tools["taskkill"] = "/fake/system32/taskkill.exe";
    s.registry = &registry;
    s.processes = &processes;
    s.env = &env;
    s.cfg = config::make_config(true, dir.path() / "appdata", dir.path() / "bundle",
                                dir.path() / "src");
    std::filesystem::create_directories(s.cfg.DATA_DIR);
    s.redirect_page = env.temp / "oblenta_loading.html";
    // Replaces the real waiting with a log entry such as "pause 1000", so the tests run at once
    // and can still check the length and place of each pause.
    s.kill_timings.sleep = [this](std::chrono::milliseconds d) {
      steps.push_back("pause " + std::to_string(d.count()));
    };
  }

  // The name ends up in the subject, so "ANA" gives "CN=ANA, C=ES". The address is passed without
  // a scheme and one URL pattern is given besides it.
  Request request(const std::string& thumbprint = "AAAA", const std::string& cn = "ANA") {
    return make_request(inventory::Record::from_json(cert_json(thumbprint, "CN=" + cn + ", C=ES")),
                        "Edge", "/opt/edge/msedge.exe", "sede.ejemplo.es",
                        Json::parse(R"(["https://[*.]uno.es"])"));
  }

  // Writes into the same log as the fakes, so a test can check where a progress text falls between
  // the actions.
  Progress record_progress() {
    return [this](const std::string& text) { steps.push_back("progress " + text); };
  }

  std::string policies() { return base::read_file(s.cfg.POLICIES_FILE); }

  // The order of these members matters: steps must exist before registry and processes bind to it,
  // and the folder, built first, is removed last.
  test_support::TempDir dir;
  Steps steps;
  StepRegistry registry{steps};
  StepProcesses processes{steps};
  fakes::FakeEnvironment env;
  Services s;
};

// Gives a test one Bench as its own members. The table tests build a fresh Bench for each row
// instead, so no failure or log entry carries over.
class ActivationUnit : public ::testing::Test, public Bench {};

// Pins the whole sequence. Startup boost goes off before the first taskkill, Edge is stopped twice
// with a second's pause after each pass, the rule keys are opened only after that, and the browser
// starts last.
TEST_F(ActivationUnit, StepsAndPausesRunInTheirOrder) {
  const Result r = activate(s, request(), record_progress());
  EXPECT_EQ(r.outcome, Outcome::done);
  EXPECT_EQ(steps, (Steps{
                       "progress Cerrando Edge\u2026",
                       "key " + kEdgePolicies,  // startup boost off
                       "run taskkill.exe msedge.exe",
                       "pause 1000",
                       "run taskkill.exe msedge.exe",
                       "pause 1000",
                       "key " + kChromeKey,
                       "key " + kEdgeKey,
                       "progress Abriendo Edge\u2026",
                       "start msedge.exe",
                   }));
  EXPECT_EQ(r.text, "Certificado activado: ANA () \u2014 Abierto en Edge InPrivate");
  EXPECT_EQ(r.tone, Tone::ok);
  ASSERT_TRUE(r.rules.has_value());
  EXPECT_EQ(r.rules->active_cn, "ANA");
  EXPECT_TRUE(r.rules->out_of_sync.empty());
  EXPECT_EQ(registry.dword_value(kEdgePolicies, "StartupBoostEnabled"), 0u);
  // The request carries two patterns, the given one and one more besides, so the key holds two
  // values, named by number from 1.
  EXPECT_EQ(registry.value_names(kChromeKey), (std::vector<std::string>{"1", "2"}));
}

// The failures fall into three groups. Those of startup boost and taskkill are ignored; those
// while the rules are written bring the earlier rules back; those after that point, the redirect
// page and the browser start, report an error but leave the new rules in place.
TEST_F(ActivationUnit, AFailureAtEachStepLeavesTheEarlierRules) {
  struct Case {
    const char* name;
    std::function<void(Bench&)> arrange;
    Outcome outcome;
    const char* text_begins;
    bool rules_written;  // the new rules stay (else the earlier ones are back)
    // True once a start was attempted, even if it failed. That is why the row with the browser
    // that cannot be started expects true.
    bool started;
    Steps progress;
  } cases[] = {
      {"startup boost refused: ignored",
       [](Bench& t) { t.registry.fail(Op::create, kEdgePolicies); },
       Outcome::done,
       "Certificado activado: ",
       true,
       true,
       {"progress Cerrando Edge\u2026", "progress Abriendo Edge\u2026"}},
      {"taskkill cannot start: ignored",
       [](Bench& t) {
         // Two errors are queued because taskkill runs twice, once in each stop pass.
         t.processes.push_run_error(fakes::FakeProcessRunner::not_found("taskkill"));
         t.processes.push_run_error(fakes::FakeProcessRunner::not_found("taskkill"));
       },
       Outcome::done,
       "Certificado activado: ",
       true,
       true,
       {"progress Cerrando Edge\u2026", "progress Abriendo Edge\u2026"}},
      {"policies.json cannot be written",
       [](Bench& t) {
         // A directory with something in it stands where the file belongs, so the write fails
         // whatever rights the test runs with.
         std::filesystem::remove(t.s.cfg.POLICIES_FILE);
         std::filesystem::create_directories(t.s.cfg.POLICIES_FILE / "x");
       },
       Outcome::failed,
       "Error: ",
       false,
       false,
       {"progress Cerrando Edge\u2026"}},
      {"Chrome's key refused",
       [](Bench& t) { t.registry.fail(Op::create, kChromeKey, {}, std::errc::io_error); },
       Outcome::failed,
       "Error: El sistema no pudo completar la operaci\u00F3n",
       false,
       false,
       {"progress Cerrando Edge\u2026"}},
      {"Edge's key cannot be flushed",
       [](Bench& t) {
         // Fails a single time, so the same key can be flushed again while the earlier values are
         // put back. Chrome's key comes before Edge's, so both have to be restored.
         t.registry.fail_once(Op::flush, kEdgeKey, "", std::errc::no_space_on_device);
       },
       Outcome::failed,
       "Error: ",
       false,
       false,
       {"progress Cerrando Edge\u2026"}},
      {"redirect page cannot be written",
       [](Bench& t) {
         // The earlier activation may have left a page here, so it is removed before a directory
         // takes its place. The page is needed before the start, hence no start is expected.
         std::filesystem::remove(t.s.redirect_page);
         std::filesystem::create_directories(t.s.redirect_page / "x");
       },
       Outcome::failed,
       "Error: ",
       true,
       false,
       {"progress Cerrando Edge\u2026", "progress Abriendo Edge\u2026"}},
      {"browser cannot be started",
       [](Bench& t) {
         t.processes.push_start_error(fakes::FakeProcessRunner::not_found("msedge.exe"));
       },
       Outcome::failed,
       "Error: ",
       true,
       true,
       {"progress Cerrando Edge\u2026", "progress Abriendo Edge\u2026"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench t;
    // The certificate active before.
    ASSERT_EQ(activate(t.s, t.request("OLD", "ANTERIOR"), {}).outcome, Outcome::done);
    // Snapshots of the state that a rollback must restore. The earlier activation has already
    // started a browser once, so starts are compared with that count and not with zero.
    const std::string file_before = t.policies();
    const auto chrome_before = t.registry.values(kChromeKey);
    const auto edge_before = t.registry.values(kEdgeKey);
    const auto starts_before = t.processes.calls_of(fakes::FakeProcessRunner::Kind::start).size();
    // Drops the entries of the earlier activation; otherwise its two pauses would be counted along
    // with those of the run under test.
    t.steps.clear();
    c.arrange(t);

    const Result r = activate(t.s, t.request("NEW", "NUEVA"), t.record_progress());
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.text.rfind(c.text_begins, 0), 0u) << r.text;
    EXPECT_EQ(r.tone, c.outcome == Outcome::done ? Tone::ok : Tone::error);
    // The result carries rules only on success. They are missing even in the rows where the new
    // rules were written and a later step failed.
    EXPECT_EQ(r.rules.has_value(), c.outcome == Outcome::done);
    Steps progress;
    for (const auto& step : t.steps) {
      if (step.rfind("progress ", 0) == 0) progress.push_back(step);
    }
    EXPECT_EQ(progress, c.progress);
    // Both stop passes ran in every case.
    EXPECT_EQ(std::count(t.steps.begin(), t.steps.end(), "pause 1000"), 2);
    // Rows that keep the new rules must show the new name in the file. The others need the old
    // text byte for byte, except where the file's path is now a directory and there is nothing to
    // read.
    if (c.rules_written) {
      EXPECT_NE(t.policies().find("NUEVA"), std::string::npos);
    } else if (std::filesystem::is_regular_file(t.s.cfg.POLICIES_FILE)) {
      EXPECT_EQ(t.policies(), file_before);
    }
    if (!c.rules_written) {
      // Reduces each value to "name=text", so the comparison covers names and texts only.
      auto texts = [](const fakes::FakeRegistry::Values& values) {
        std::vector<std::string> out;
        for (const auto& [name, value] : values) out.push_back(name + "=" + value.text);
        return out;
      };
      EXPECT_EQ(texts(t.registry.values(kChromeKey)), texts(chrome_before));
      EXPECT_EQ(texts(t.registry.values(kEdgeKey)), texts(edge_before));
    }
    const bool started_now =
        t.processes.calls_of(fakes::FakeProcessRunner::Kind::start).size() > starts_before;
    EXPECT_EQ(started_now, c.started);
  }
}

// A denied write becomes access_denied only when a repair is available and was not yet tried. If
// it was tried and the write is still denied, the result is an ordinary failure, so the window
// does not ask over and over.
TEST_F(ActivationUnit, AccessDeniedComesBackForTheWindowToAsk) {
  struct Case {
    const char* name;
    bool policy_access;
    bool repair_first;
    bool repair_mends;
    Outcome outcome;
    const char* text_begins;
    bool repaired_before_stop;
  } cases[] = {
      {"no repair at hand", false, false, false, Outcome::failed,
       "Error: El sistema no pudo completar la operaci\u00F3n", false},
      {"a repair is possible: the window asks", true, false, false, Outcome::access_denied,
       "Error: Windows no deja escribir las directivas de Chrome y Edge (acceso denegado).", false},
      {"submitted again with the repair", true, true, true, Outcome::done,
       "Certificado activado: ", true},
      {"still denied after the repair", true, true, false, Outcome::failed,
       "Error: El sistema no pudo completar la operaci\u00F3n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench t;
    // This failure lasts until clear_failures is called, so only a repair that mends lets the
    // write through.
    t.registry.fail(Op::create, kChromeKey, {}, std::errc::permission_denied);
    FakePolicyAccess access(t.steps, [&] {
      if (c.repair_mends) t.registry.clear_failures();
    });
    if (c.policy_access) t.s.policy_access = &access;
    Request r = t.request();
    r.repair_first = c.repair_first;
    const Result result = activate(t.s, r, t.record_progress());
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.text.rfind(c.text_begins, 0), 0u) << result.text;
    // The repair must be announced as the very first step, before Edge is closed.
    const bool repaired = !t.steps.empty() && t.steps.front() ==
                                                  "progress Reparando los permisos "
                                                  "de las directivas...";
    EXPECT_EQ(repaired, c.repaired_before_stop);
    if (repaired) {
      EXPECT_EQ(t.steps.at(1), "repair");
    }
    EXPECT_EQ(t.processes.calls_of(fakes::FakeProcessRunner::Kind::start).empty(),
              c.outcome != Outcome::done);
  }
}

// The flag is set during the first pause, after one stop pass has already run. The unit must
// notice it before writing, so neither the policies file nor Chrome's key comes into being.
TEST_F(ActivationUnit, AClosingWindowStopsItBeforeAnyWrite) {
  CancelFlag cancel{false};
  s.kill_timings.sleep = [&](std::chrono::milliseconds) { cancel = true; };
  const Result r = activate(s, request(), {}, &cancel);
  EXPECT_EQ(r.outcome, Outcome::cancelled);
  EXPECT_FALSE(std::filesystem::exists(s.cfg.POLICIES_FILE));
  EXPECT_FALSE(registry.has_key(kChromeKey));
  EXPECT_TRUE(processes.calls_of(fakes::FakeProcessRunner::Kind::start).empty());
}

// Runs three deactivations over the same active rules: one hits a failed flush, one is denied
// access, and one repairs first and succeeds. The first two must leave the policies file as it
// was.
TEST_F(ActivationUnit, DeactivateClearsOrLeavesTheRulesWhole) {
  ASSERT_EQ(activate(s, request(), {}).outcome, Outcome::done);
  const std::string before = policies();

  registry.fail_once(Op::flush, kEdgeKey, "", std::errc::no_space_on_device);
  Result r = deactivate(s, false, {});
  EXPECT_EQ(r.outcome, Outcome::failed);
  EXPECT_EQ(r.text.rfind("Error: ", 0), 0u);
  EXPECT_EQ(policies(), before);
  EXPECT_FALSE(r.rules.has_value());

  // Stays in force for both calls below. The second argument of deactivate asks for the repair
  // first: with false the denial comes back to the caller, with true the hook clears it before the
  // write.
  registry.fail(Op::create, kChromeKey, {}, std::errc::permission_denied);
  FakePolicyAccess access(steps, [&] { registry.clear_failures(); });
  s.policy_access = &access;
  r = deactivate(s, false, {});
  EXPECT_EQ(r.outcome, Outcome::access_denied);
  EXPECT_EQ(policies(), before);

  steps.clear();
  r = deactivate(s, true, record_progress());
  EXPECT_EQ(r.outcome, Outcome::done);
  EXPECT_EQ(r.text,
            "Certificado desactivado. El navegador volver\u00E1 a mostrar el di\u00E1logo.");
  EXPECT_EQ(r.tone, Tone::progress);
  // The file is kept and holds an empty list. Likewise the result carries rules without an active
  // name, which sets it apart from a failure, where the rules are missing altogether.
  EXPECT_EQ(policies(), "[]");
  ASSERT_TRUE(r.rules.has_value());
  EXPECT_FALSE(r.rules->active_cn.has_value());
  EXPECT_EQ(steps.at(0), "progress Reparando los permisos de las directivas...");
  EXPECT_EQ(steps.at(1), "repair");
}

TEST_F(ActivationUnit, TheRequestIsTakenAsTyped) {
  const Request r = request();
  EXPECT_EQ(r.address, "https://sede.ejemplo.es");
  EXPECT_EQ(r.patterns.size(), 2u);
  EXPECT_FALSE(r.repair_first);
  EXPECT_THROW(make_request(r.cert, "Edge", "/opt/edge/msedge.exe", "https://", Json::array()),
               std::exception);
}

}  // namespace
}  // namespace oblenta::activation
