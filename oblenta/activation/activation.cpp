/*
 * Carries out the two user actions, arming a certificate and clearing the rules, and turns every
 * outcome into a Result. The request is built beforehand by make_request. Activation then goes
 * through the optional repair, the stop of the browser, one look at the cancel flag, the rule
 * write and the reopening; deactivation has only the repair and the write. Both pass their write
 * through one helper, which separates a refusal that can be repaired from other failures; those
 * travel as exceptions to the catch that ends each action.
 */
#include "oblenta/activation/activation.h"

#include <exception>
#include <system_error>
#include <utility>

#include "base/failure.h"
#include "base/text.h"
#include "oblenta/autoselect/activation_checks.h"
#include "oblenta/autoselect/browser_rules.h"
#include "oblenta/autoselect/rules.h"
#include "oblenta/autoselect/site_pattern.h"
#include "oblenta/inventory/classify.h"

namespace oblenta::activation {

namespace {

// Leaves rules empty, so a failed action hands the window no new state for the active label.
Result failed(std::exception_ptr error) {
  Result r;
  r.outcome = Result::Outcome::failed;
  r.text = "Error: " + base::failure_text(error);
  r.tone = Tone::error;
  return r;
}

// An empty std::function is accepted as "no progress wanted"; calling it would throw
// std::bad_function_call and end the action as failed.
void report(const Progress& progress, const std::string& text) {
  if (progress) progress(text);
}

// Runs a write to the policy keys. Access denied with a repair at hand comes back as such, for
// the window to ask; every other failure is thrown.
bool write_or_denied(const Services& s, bool repair_first, const std::function<void()>& write) {
  try {
    write();
    return true;
  } catch (const std::system_error& e) {
    // With repair_first set the repair has already run, so a second refusal is thrown as an
    // ordinary failure instead of bringing the same question back. The bare throw keeps the
    // original exception.
    if (!platform::is_access_denied(e) || s.policy_access == nullptr || repair_first) throw;
  }
  return false;
}

Result access_denied() {
  Result r;
  r.outcome = Result::Outcome::access_denied;
  r.text = std::string("Error: ") + kRepairRefused;
  r.tone = Tone::error;
  return r;
}

// The repair that the user agreed to; its wait for the elevated start runs here, on the worker.
void repair(const Services& s, const Progress& progress) {
  report(progress, "Reparando los permisos de las directivas...");
  // A request for a repair without a service to do it ends here; the caller's catch turns this
  // text into a failed result.
  if (s.policy_access == nullptr) throw std::runtime_error(kRepairRefused);
  s.policy_access->repair();
}

}  // namespace

Request make_request(inventory::Record cert, std::string browser,
                     std::filesystem::path browser_path, const std::string& address,
                     const Json& sites) {
  Request r;
  r.cert = std::move(cert);
  r.browser = std::move(browser);
  r.browser_path = std::move(browser_path);
  r.address = autoselect::complete_address(address);
  // Takes the completed address, not the typed one, so the line above has to run first.
  r.patterns = autoselect::patterns_to_activate(sites, autoselect::site_pattern_for(r.address));
  return r;
}

RulesState read_rules_state(platform::Registry& registry, const config::Config& cfg) {
  RulesState state;
  state.out_of_sync = autoselect::browsers_out_of_sync(registry, cfg);
  state.active_cn = autoselect::read_active_subject_cn(cfg);
  for (const auto& policy : autoselect::read_machine_policies(registry)) {
    if (policy.overrides_user()) state.overridden_by.push_back(policy.browser);
  }
  return state;
}

Result activate(const Services& s, const Request& request, const Progress& progress,
                const CancelFlag* cancel) {
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
  try {
    if (request.repair_first) repair(s, progress);
    report(progress, "Cerrando " + request.browser + "\u2026");
    browser::disable_startup_boost(*s.registry);
    browser::kill_all_browser(*s.processes, *s.env, request.browser_path, s.kill_timings);
    // The only place where cancel is read: the browser has been stopped, but no rule has been
    // touched yet.
    if (cancelled()) return Result{Result::Outcome::cancelled, "", Tone::progress, std::nullopt};
    // From here on the rules are written whole or put back: the write is not interrupted.
    if (!write_or_denied(s, request.repair_first, [&] {
          autoselect::activate_certificate(*s.registry, s.cfg, request.cert.to_json(),
                                           request.patterns);
        })) {
      // The browser stays closed while the user is asked. A resubmitted request runs all the steps
      // again from the top, with the repair first.
      return access_denied();
    }
    report(progress, "Abriendo " + request.browser + "\u2026");
    browser::open_fresh(*s.processes, s.redirect_page, request.browser_path, request.address);

    std::string display = text_of(request.cert, "organization");
    if (display.empty()) display = text_of(request.cert, "display_name");
    Result r;
    r.outcome = Result::Outcome::done;
    r.text = "Certificado activado: " + display + " (" + text_of(request.cert, "dni") +
             ") \u2014 Abierto en " + request.browser + " InPrivate" +
             autoselect::about_to_expire_note(request.cert, inventory::read_clock());
    r.tone = Tone::ok;
    // Read back after the write, so the label shows what is stored and not what was requested.
    r.rules = read_rules_state(*s.registry, s.cfg);
    return r;
  } catch (...) {
    return failed(std::current_exception());
  }
}

Result deactivate(const Services& s, bool repair_first, const Progress& progress) {
  try {
    if (repair_first) repair(s, progress);
    // Unlike activation, this neither stops nor reopens a browser and takes no cancel flag.
    if (!write_or_denied(s, repair_first, [&] { autoselect::clear_active(*s.registry, s.cfg); })) {
      return access_denied();
    }
    Result r;
    r.outcome = Result::Outcome::done;
    r.text = "Certificado desactivado. El navegador volver\u00E1 a mostrar el di\u00E1logo.";
    r.tone = Tone::progress;
    r.rules = read_rules_state(*s.registry, s.cfg);
    return r;
  } catch (...) {
    return failed(std::current_exception());
  }
}

}  // namespace oblenta::activation
