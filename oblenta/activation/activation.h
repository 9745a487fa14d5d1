#pragma once
// "Activar y abrir" and "Desactivar" as work of their own, without Tk: the window captures one
// request when the user presses the button, a worker runs it against the services, and the
// progress and the result come back through callbacks for the window to show.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "oblenta/browser/browser.h"
#include "oblenta/inventory/record.h"
#include "platform/environment.h"
#include "platform/policy_access.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace oblenta::activation {

// What "Activar y abrir" acts on, taken once from the window when the button is pressed. The
// questions asked before it runs are about this value, and it is what runs after them.
struct Request {
  inventory::Record cert;
  std::string browser;                 // display name: "Edge", "Chrome", "Firefox"
  std::filesystem::path browser_path;  // its executable
  std::string address;                 // completed with "https://" where needed
  std::vector<std::string> patterns;   // the site list united with the address's pattern
  // Set when the user agreed to repair the policy keys' permissions after an access denied.
  bool repair_first = false;
};

// The request of the fields above, for an address as typed. Throws with a text for the user
// when the address names no site that may be armed.
Request make_request(inventory::Record cert, std::string browser,
                     std::filesystem::path browser_path, const std::string& address,
                     const Json& sites);

// The services an action uses. Pointed-to services outlive every worker (they live for the
// process); the rest is copied.
struct Services {
  platform::Registry* registry = nullptr;
  platform::ProcessRunner* processes = nullptr;
  const platform::Environment* env = nullptr;
  platform::PolicyAccess* policy_access = nullptr;  // none: access denied is only reported
  config::Config cfg;
  std::filesystem::path redirect_page;
  browser::KillTimings kill_timings;
};

// What the active label shows, read from policies.json and the registry.
struct RulesState {
  std::optional<std::string> active_cn;    // the first rule's subject CN; none: no active rule
  std::vector<std::string> out_of_sync;    // browsers whose keys differ from policies.json
  std::vector<std::string> overridden_by;  // browsers where a machine-wide list takes over
};
RulesState read_rules_state(platform::Registry& registry, const config::Config& cfg);

enum class Tone { progress, ok, error };

struct Result {
  enum class Outcome {
    done,
    failed,
    // Windows refused the policy keys and a repair is possible: ask, then submit the request
    // again with repair_first.
    access_denied,
    // Stopped before any write because the window is closing.
    cancelled,
  };
  Outcome outcome = Outcome::failed;
  std::string text;  // the status line's text
  Tone tone = Tone::error;
  std::optional<RulesState> rules;  // after a success, for the active label
};

// Called on the worker with each step's text ("Cerrando Edge…", "Abriendo Edge…").
using Progress = std::function<void(const std::string& text)>;

// Set by the window when it is closing: an action that has not begun writing stops before it
// does; one that has, finishes its writes (or puts them back) first.
using CancelFlag = std::atomic<bool>;

// Startup boost off, the two stop passes, the rules, the redirect page and the browser, in this
// order. Never throws: every failure is in the result, after the rules' own rollback.
Result activate(const Services& services, const Request& request, const Progress& progress,
                const CancelFlag* cancel = nullptr);

// Clears the rules. Never throws.
Result deactivate(const Services& services, bool repair_first, const Progress& progress);

// The texts of the exchange about a refused policy key.
inline constexpr const char* kRepairQuestion =
    "Windows no deja a Oblenta escribir las directivas de Chrome y Edge (acceso denegado).\n\n"
    "\u00BFReparar los permisos ahora? Windows pedir\u00E1 una sola vez permiso de administrador; "
    "despu\u00E9s Oblenta podr\u00E1 escribirlas sin \u00E9l.";
inline constexpr const char* kRepairRefused =
    "Windows no deja escribir las directivas de Chrome y Edge (acceso denegado).";

}  // namespace oblenta::activation
