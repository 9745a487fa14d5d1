#include "oblenta/ui/browser_warnings.h"

#include <utility>
#include <vector>

#include "base/text.h"
#include "oblenta/autoselect/browser_rules.h"
#include "oblenta/autoselect/rules.h"
#include "oblenta/inventory/display.h"
#include "oblenta/ui/dialog_window.h"
#include "oblenta/ui/oblenta_app.h"
#include "oblenta/ui/tcl_list.h"
#include "oblenta/ui/theme.h"

namespace oblenta::ui {

using inventory::Record;

namespace {

class ActivationWarningDialog final : public DialogWindow {
 public:
  static std::string open(const std::shared_ptr<OblentaApp>& app,
                          const autoselect::ActivationWarning& w,
                          std::function<void(autoselect::WarningChoice)> on_choice) {
    std::shared_ptr<ActivationWarningDialog> d(new ActivationWarningDialog(app));
    d->build(w, std::move(on_choice));
    d->finish_opening(d);
    return d->path();
  }

 private:
  explicit ActivationWarningDialog(const std::shared_ptr<OblentaApp>& app)
      : DialogWindow(app->ctx(), app->path(), "activation_warning"), app_(app) {}

  // What the buttons and the window's end share; a handler keeps its own reference, because
  // destroying the window deletes the command that is running.
  struct Outcome {
    bool decided = false;
    std::function<void(autoselect::WarningChoice)> on_choice;
    std::weak_ptr<OblentaApp> app;
  };

  // The chosen certificate beside the one presented instead (or those tied with it), told
  // apart by their dates and serial numbers.
  void comparison(const std::string& body, const autoselect::ActivationWarning& w) {
    std::vector<std::pair<std::string, const Record*>> rows = {{"Elegido", &w.chosen}};
    if (w.presented) rows.emplace_back("Presentar\u00E1n", &*w.presented);
    for (const Record& t : w.tied) rows.emplace_back("Otro", &t);
    if (rows.size() < 2) return;
    const std::string list = body + ".compare";
    tcl_.call({"ttk::treeview", list, "-columns", tcl_list({"cual", "caduca", "desde", "serie"}),
               "-show", "headings", "-selectmode", "none", "-height",
               std::to_string(std::min<std::size_t>(rows.size(), 4))});
    const std::pair<const char*, const char*> headings[] = {{"cual", ""},
                                                            {"caduca", "Caduca"},
                                                            {"desde", "V\u00E1lido desde"},
                                                            {"serie", "N\u00FAmero de serie"}};
    const int widths[] = {105, 95, 125, 265};
    for (std::size_t i = 0; i < 4; ++i) {
      tcl_.call({list, "heading", headings[i].first, "-text", headings[i].second, "-anchor", "w"});
      tcl_.call({list, "column", headings[i].first, "-width", std::to_string(widths[i]), "-stretch",
                 i == 3 ? "1" : "0"});
    }
    for (const auto& [which, cert] : rows) {
      tcl_.call({list, "insert", "", "end", "-values",
                 tcl_list({which, inventory::format_date(*cert, Record::Field::NotAfter),
                           inventory::format_date(*cert, Record::Field::NotBefore),
                           text_of(*cert, "SerialNumber")})});
    }
    tcl_.call({"pack", list, "-fill", "x", "-pady", "10 0"});
  }

  void build(const autoselect::ActivationWarning& w,
             std::function<void(autoselect::WarningChoice)> on_choice) {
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
    comparison(body, w);
    const std::string question = body + ".question";
    tcl_.call({"ttk::label", question, "-text", w.question, "-style", "Section.TLabel"});
    tcl_.call({"pack", question, "-anchor", "w", "-pady", "12 0"});

    auto outcome = std::make_shared<Outcome>();
    outcome->on_choice = std::move(on_choice);
    outcome->app = app_;
    const std::string self = path_;
    tk::Interp* tcl = &tcl_;
    std::vector<std::string> made;
    std::string cancel;
    for (const autoselect::WarningButton& b : w.buttons) {
      const std::string btn = buttons + "." + button_name(b.choice);
      std::string cmd;
      if (b.choice == autoselect::WarningChoice::cancel) {
        cancel = btn;
        // The window's end says that nothing was changed.
        cmd = command([tcl, self] {
          if (tcl->exists(self)) tcl->call({"destroy", self});
        });
      } else {
        cmd = command([outcome, tcl, self, choice = b.choice] {
          auto keep = outcome;
          keep->decided = true;
          if (tcl->exists(self)) tcl->call({"destroy", self});
          if (keep->on_choice) keep->on_choice(choice);
        });
      }
      const bool is_cancel = b.choice == autoselect::WarningChoice::cancel;
      tcl_.call({"ttk::button", btn, "-text", b.text, "-command", cmd, "-default",
                 is_cancel ? "active" : "normal"});
      made.push_back(btn);
    }
    // Right-aligned in their order, Cancelar at the right end.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      tcl_.call({"pack", *it, "-side", "right", "-padx", it == made.rbegin() ? "0" : "0 8"});
    }
    // Return presses the button that has the focus, Cancelar unless the user moved it.
    tcl_.call({"bind", path_, "<Return>", command([tcl, made, self] {
                 const std::string focused = tcl->call({"focus", "-lastfor", self});
                 for (const auto& b : made) {
                   if (b == focused) tcl->call({b, "invoke"});
                 }
               })});
    // Registered before the dialog's own end, which lets go of this object.
    tk::on_destroy(tcl_, path_, [outcome] {
      if (outcome->decided) return;
      outcome->decided = true;
      // Closing the main window takes the dialog with it: nothing is left to tell.
      auto a = outcome->app.lock();
      if (a && a->tcl().exists(a->status_label)) {
        a->_set_status("Activaci\u00F3n cancelada: no se ha cambiado nada.", "StatusMuted.TLabel");
      }
    });
    if (!cancel.empty()) tcl_.call({"focus", cancel});
  }

  static const char* button_name(autoselect::WarningChoice choice) {
    switch (choice) {
      case autoselect::WarningChoice::activate_presented:
        return "presented_btn";
      case autoselect::WarningChoice::activate_anyway:
        return "continue_btn";
      case autoselect::WarningChoice::cancel:
        break;
    }
    return "cancel_btn";
  }

  std::weak_ptr<OblentaApp> app_;
};

}  // namespace

std::string open_activation_warning(const std::shared_ptr<OblentaApp>& app,
                                    const autoselect::ActivationWarning& warning,
                                    std::function<void(autoselect::WarningChoice)> on_choice) {
  return ActivationWarningDialog::open(app, warning, std::move(on_choice));
}

bool OblentaApp::_warn_before_activating(const Record& cert) {
  // Accepted a moment ago in the dialog: this run is the one it asked for.
  if (_confirmed_cert) {
    const bool same = *_confirmed_cert == cert;
    _confirmed_cert.reset();
    if (same) return false;
  }
  const auto warning = autoselect::activation_warning(cert, all_certs, inventory::read_clock());
  if (!warning) return false;
  const std::optional<Record> presented = warning->presented;
  _warning_dialog = open_activation_warning(
      shared_from_this(), *warning,
      [weak = weak(), cert, presented](autoselect::WarningChoice choice) {
        auto self = weak.lock();
        if (!self) return;
        self->_warning_dialog.clear();
        const bool instead = choice == autoselect::WarningChoice::activate_presented && presented;
        self->_confirmed_cert = instead ? *presented : cert;
        if (instead) self->_activation_instead = *presented;
        self->_activate_and_open();
      });
  return true;
}

std::vector<std::string> machine_overrides(OblentaApp& app) {
  std::vector<std::string> overridden;
  for (const auto& policy : autoselect::read_machine_policies(*app.ctx().registry)) {
    if (policy.overrides_user()) overridden.push_back(policy.browser);
  }
  return overridden;
}

void build_policy_label(OblentaApp& app, const std::string& info_bar) {
  tk::Interp& tk = app.tcl();
  tk.call({"ttk::style", "configure", "Warning.TLabel", "-font", "{Segoe UI} 9 bold", "-foreground",
           C.at("amber")});
  tk.call({"ttk::style", "configure", "WarningTitle.TLabel", "-font", "{Segoe UI} 11 bold",
           "-foreground", C.at("amber")});
  app.policy_label = info_bar + ".policy_label";
  tk.call({"ttk::label", app.policy_label, "-text", "", "-style", "Warning.TLabel"});
  tk.call({"pack", app.policy_label, "-side", "right", "-padx", "0 14"});
}

void show_browser_rules_state(OblentaApp& app) {
  tk::Interp& tk = app.tcl();
  platform::Registry& registry = *app.ctx().registry;
  const auto out_of_sync = autoselect::browsers_out_of_sync(registry, app.ctx().cfg);
  // The label's text is fitted beside the counter (shortened with an ellipsis, whole in its tip).
  if (!out_of_sync.empty()) {
    app._active_text =
        "Las reglas de " + base::joined_list(out_of_sync) + " no coinciden: vuelve a activar";
    tk.call({app.active_label, "configure", "-style", "Warning.TLabel"});
  } else {
    const auto name = autoselect::read_active_subject_cn(app.ctx().cfg);
    app._active_text = name ? "Activo: " + *name : std::string();
    tk.call({app.active_label, "configure", "-style", "Active.TLabel"});
  }
  const std::vector<std::string> overridden = machine_overrides(app);
  tk.call({app.policy_label, "configure", "-text",
           overridden.empty()
               ? std::string()
               : base::joined_list(overridden) + ": la directiva del equipo anula estas reglas"});
  app._fit_active_label();
}

}  // namespace oblenta::ui
