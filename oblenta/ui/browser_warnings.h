#pragma once
// The main window's warnings about what the browsers will really do: the dialog before an
// activation that they would not carry out as the user expects, and the notes beside the active
// label (a machine-wide list that takes the place of the user's; user keys changed since the
// last activation).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "oblenta/autoselect/activation_checks.h"

namespace oblenta::ui {

class OblentaApp;

// The modal dialog over the main window, with the warning's buttons. Any but "Cancelar" closes
// it and hands its choice to on_choice; "Cancelar" (the default), Escape and closing the window
// say in the status line that nothing was changed. Returns the dialog's path at once.
std::string open_activation_warning(const std::shared_ptr<OblentaApp>& app,
                                    const autoselect::ActivationWarning& warning,
                                    std::function<void(autoselect::WarningChoice)> on_choice);

// The browsers whose machine-wide list takes the place of the user's.
std::vector<std::string> machine_overrides(OblentaApp& app);

// Creates the note beside the active label, inside the info bar (the widget is app.policy_label).
void build_policy_label(OblentaApp& app, const std::string& info_bar);

// Sets the active label and the note from policies.json and from what the registry holds.
void show_browser_rules_state(OblentaApp& app);

}  // namespace oblenta::ui
