#pragma once
// The main window's warnings about what the browsers will really do: the dialog before an
// activation that they would not carry out as the user expects, and the notes beside the active
// label (a machine-wide list that takes the place of the user's; user keys changed since the
// last activation).
#include <functional>
#include <memory>
#include <string>

#include "oblenta/autoselect/activation_checks.h"

namespace oblenta::ui {

class OblentaApp;

// The modal dialog over the main window. "Continuar" closes it and runs go_on; "Cancelar",
// Escape and closing the window say in the status line that nothing was changed. Returns the
// dialog's path at once.
std::string open_activation_warning(const std::shared_ptr<OblentaApp>& app,
                                    const autoselect::ActivationWarning& warning,
                                    std::function<void()> go_on);

// Creates the note beside the active label, inside the info bar (the widget is app.policy_label).
void build_policy_label(OblentaApp& app, const std::string& info_bar);

// Sets the active label and the note from policies.json and from what the registry holds.
void show_browser_rules_state(OblentaApp& app);

}  // namespace oblenta::ui
