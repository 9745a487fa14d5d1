/*
 * Warns the user when the browsers will not apply the certificate rules as expected, through a
 * modal dialog before an activation and through two texts for the info bar. Opening the dialog
 * returns at once; the answer comes later through one of two callbacks, and a shared outcome
 * record ensures that at most one of them runs. The dialog's headings use a style configured along
 * with the info bar's note, so the note must be built first for them to show in amber.
 */
#include "oblenta/ui/browser_warnings.h"

#include <utility>
#include <vector>

#include "base/text.h"
#include "oblenta/autoselect/browser_rules.h"
#include "oblenta/autoselect/rules.h"
#include "oblenta/inventory/display.h"
#include "oblenta/ui/dialog_window.h"
#include "oblenta/ui/tcl_list.h"
#include "oblenta/ui/theme.h"

namespace oblenta::ui {

using inventory::Record;

namespace {

// Builds its widgets once from the warning and then only waits. The button commands and the
// destroy handler capture the outcome, the interpreter and path strings, not this object or the
// warning, so the caller may free the warning once open returns.
class ActivationWarningDialog final : public DialogWindow {
 public:
  static std::string open(AppContext& ctx, const std::string& parent,
                          const autoselect::ActivationWarning& w, const Record& chosen,
                          std::function<void()> go_on, std::function<void()> cancelled) {
    // Plain new, because the constructor is private and make_shared could not reach it. Once open
    // returns, the destroy handler that finish_opening registers holds the remaining reference.
    std::shared_ptr<ActivationWarningDialog> d(new ActivationWarningDialog(ctx, parent));
    d->build(w, chosen, std::move(go_on), std::move(cancelled));
    d->finish_opening(d);
    return d->path();
  }

 private:
  ActivationWarningDialog(AppContext& ctx, const std::string& parent)
      : DialogWindow(ctx, parent, "activation_warning") {}

  // What the buttons and the window's end share; a handler keeps its own reference, because
  // destroying the window deletes the command that is running.
  struct Outcome {
    bool decided = false;
    std::function<void()> go_on;
    std::function<void()> cancelled;
  };

  void build(const autoselect::ActivationWarning& w, const Record& chosen,
             std::function<void()> go_on, std::function<void()> cancelled) {
    // No fixed size: the window takes what its texts and the list need.
    create_window(w.title, "", 560, 200);
    tcl_.call({"wm", "resizable", path_, "1", "1"});
    const std::string body = path_ + ".body";
    tcl_.call({"ttk::frame", body, "-padding", "18 16 18 8"});

    // The buttons go in first, against the bottom, so they stay in sight at any size.
    const std::string buttons = path_ + ".buttons";
    tcl_.call({"ttk::frame", buttons, "-padding", "18 8 18 16"});
    tcl_.call({"pack", buttons, "-side", "bottom", "-fill", "x"});
    tcl_.call({"pack", body, "-side", "top", "-fill", "both", "-expand", "1"});

    int n = 0;
    for (const auto& [heading, text] : w.sections) {
      const std::string h = body + ".heading" + std::to_string(n);
      const std::string t = body + ".text" + std::to_string(n);
      tcl_.call({"ttk::label", h, "-text", heading, "-style", "WarningTitle.TLabel"});
      tcl_.call({"pack", h, "-anchor", "w", "-pady", n == 0 ? "0 4" : "10 4"});
      tcl_.call({"ttk::label", t, "-text", text, "-wraplength", "590", "-justify", "left"});
      tcl_.call({"pack", t, "-anchor", "w", "-fill", "x"});
      ++n;
    }
    // The twins are listed with the chosen certificate so the user can tell them apart by dates
    // and serial number; without twins, both the list and its advice are left out.
    if (!w.twins.empty()) {
      const std::string list = body + ".twins";
      // One row for the chosen certificate and one per twin, with the height capped at five: two
      // twins give min(3, 5) = 3 rows, six give min(7, 5) = 5.
      tcl_.call({"ttk::treeview", list, "-columns", tcl_list({"cual", "caduca", "desde", "serie"}),
                 "-show", "headings", "-selectmode", "none", "-height",
                 std::to_string(std::min<std::size_t>(w.twins.size() + 1, 5))});
      const std::pair<const char*, const char*> headings[] = {{"cual", ""},
                                                              {"caduca", "Caduca"},
                                                              {"desde", "V\u00E1lido desde"},
                                                              {"serie", "N\u00FAmero de serie"}};
      // 80 + 95 + 120 + 285 = 580 pixels, just under the 590 at which the texts wrap; only the
      // last column, the serial number, stretches.
      const int widths[] = {80, 95, 120, 285};
      for (std::size_t i = 0; i < 4; ++i) {
        tcl_.call(
            {list, "heading", headings[i].first, "-text", headings[i].second, "-anchor", "w"});
        tcl_.call({list, "column", headings[i].first, "-width", std::to_string(widths[i]),
                   "-stretch", i == 3 ? "1" : "0"});
      }
      auto row = [&](const Record& cert, const std::string& which) {
        tcl_.call({list, "insert", "", "end", "-values",
                   tcl_list({which, inventory::format_date(cert, Record::Field::NotAfter),
                             inventory::format_date(cert, Record::Field::NotBefore),
                             text_of(cert, "SerialNumber")})});
      };
      row(chosen, "Elegido");
      for (const Record& twin : w.twins) row(twin, "Otro");
      tcl_.call({"pack", list, "-fill", "x", "-pady", "10 8"});
      const std::string advice = body + ".advice";
      tcl_.call({"ttk::label", advice, "-text", w.advice, "-wraplength", "590", "-justify", "left",
                 "-foreground", C.at("text2")});
      tcl_.call({"pack", advice, "-anchor", "w", "-fill", "x"});
    }
    const std::string question = body + ".question";
    tcl_.call({"ttk::label", question, "-text", w.question, "-style", "Section.TLabel"});
    tcl_.call({"pack", question, "-anchor", "w", "-pady", "12 0"});

    auto outcome = std::make_shared<Outcome>();
    outcome->go_on = std::move(go_on);
    outcome->cancelled = std::move(cancelled);
    // Copies for the handlers, which may still be running when the window and this object are
    // gone.
    const std::string self = path_;
    tk::Interp* tcl = &tcl_;
    continue_btn_ = buttons + ".continue_btn";
    tcl_.call({"ttk::button", continue_btn_, "-text", "Continuar", "-style", "Primary.TButton",
               "-command", command([outcome, tcl, self] {
                 auto keep = outcome;
                 // Must come before destroy, which runs the destroy handler at once; were it still
                 // false, that handler would call cancelled and go_on would follow.
                 keep->decided = true;
                 if (tcl->exists(self)) tcl->call({"destroy", self});
                 if (keep->go_on) keep->go_on();
               })});
    const std::string cancel = buttons + ".cancel_btn";
    // Only destroys the window; the destroy handler does the rest, so this button, Escape and the
    // close button share one path to cancelled.
    tcl_.call({"ttk::button", cancel, "-text", "Cancelar", "-command", command([tcl, self] {
                 if (tcl->exists(self)) tcl->call({"destroy", self});
               })});
    tcl_.call({"pack", cancel, "-side", "right"});
    tcl_.call({"pack", continue_btn_, "-side", "right", "-padx", "0 8"});
    // Registered before the dialog's own end, which lets go of this object.
    tk::on_destroy(tcl_, path_, [outcome, tcl, parent = parent_] {
      if (outcome->decided) return;
      outcome->decided = true;
      // Closing the main window takes the dialog with it: nothing is left to tell.
      if (!tcl->exists(parent)) return;
      if (outcome->cancelled) outcome->cancelled();
    });
    tcl_.call({"focus", continue_btn_});
  }

  std::string continue_btn_;
};

}  // namespace

std::string open_activation_warning(AppContext& ctx, const std::string& parent,
                                    const autoselect::ActivationWarning& warning,
                                    std::function<void()> go_on, std::function<void()> cancelled) {
  return ActivationWarningDialog::open(ctx, parent, warning, warning.chosen, std::move(go_on),
                                       std::move(cancelled));
}

// Configures both warning styles for the whole interpreter, then creates the note with no text
// yet. WarningTitle.TLabel serves the dialog's headings, which would fall back to the plain label
// look without it.
std::string build_policy_label(tk::Interp& tk, const std::string& info_bar) {
  tk.call({"ttk::style", "configure", "Warning.TLabel", "-font", "{Segoe UI} 9 bold", "-foreground",
           C.at("amber")});
  tk.call({"ttk::style", "configure", "WarningTitle.TLabel", "-font", "{Segoe UI} 11 bold",
           "-foreground", C.at("amber")});
  const std::string label = info_bar + ".policy_label";
  tk.call({"ttk::label", label, "-text", "", "-style", "Warning.TLabel"});
  tk.call({"pack", label, "-side", "right", "-padx", "0 14"});
  return label;
}

// Gives two independent answers: the active text, where rules out of sync win over a known active
// name, and the policy note, which can accompany either. With nothing set in the state both texts
// stay empty and warning stays false.
BrowserRulesTexts browser_rules_texts(const activation::RulesState& state) {
  BrowserRulesTexts texts;
  if (!state.out_of_sync.empty()) {
    texts.active =
        "Las reglas de " + base::joined_list(state.out_of_sync) + " no coinciden: vuelve a activar";
    texts.warning = true;
  } else if (state.active_cn) {
    texts.active = "Activo: " + *state.active_cn;
  }
  if (!state.overridden_by.empty()) {
    texts.policy =
        base::joined_list(state.overridden_by) + ": la directiva del equipo anula estas reglas";
  }
  return texts;
}

}  // namespace oblenta::ui
