#pragma once
// The main window's warnings about what the browsers will really do: the dialog before an
// activation that they would not carry out as the user expects, and the notes beside the active
// label (a machine-wide list that takes the place of the user's; user keys changed since the
// last activation). The window hands in what they show; they know nothing of it.
#include <functional>
#include <string>

#include "oblenta/activation/activation.h"
#include "oblenta/autoselect/activation_checks.h"
#include "oblenta/ui/app_context.h"

namespace oblenta::ui {

// The modal dialog over the window `parent`. "Continuar" closes it and runs go_on; "Cancelar",
// Escape and closing the dialog run cancelled (not when the parent itself is going). Returns the
// dialog's path at once.
std::string open_activation_warning(AppContext& ctx, const std::string& parent,
                                    const autoselect::ActivationWarning& warning,
                                    std::function<void()> go_on, std::function<void()> cancelled);

// Creates the note beside the active label, inside the info bar; returns its path.
std::string build_policy_label(tk::Interp& tk, const std::string& info_bar);

// What the active label and the note beside it say for a state of the rules.
struct BrowserRulesTexts {
  std::string active;    // the active label's whole text
  bool warning = false;  // the label in Warning.TLabel rather than Active.TLabel
  std::string policy;    // the note, "" when there is none
};
BrowserRulesTexts browser_rules_texts(const activation::RulesState& state);

}  // namespace oblenta::ui
