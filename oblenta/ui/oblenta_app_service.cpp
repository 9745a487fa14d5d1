// The main window's support and update side: the unread badge and its poll, the support dialog,
// the update check with its list reloads, and the update bar with the installer's download.
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/auth/client.h"
#include "app/updater/installer.h"
#include "app/updater/update.h"
#include "base/text.h"
#include "oblenta/lists.h"
#include "oblenta/ui/oblenta_app.h"
#include "oblenta/ui/support_dialog.h"
#include "oblenta/ui/ticket_fields.h"
#include "oblenta/ui/update_bar.h"
#include "oblenta/ui/worker.h"

namespace oblenta::ui {

namespace {

// Runs fn on the main window from the GUI thread's queue, if the window still exists then.
void post_to(const tk::Poster& poster, const std::weak_ptr<OblentaApp>& window,
             std::function<void(OblentaApp&)> fn) {
  poster.post([window, fn = std::move(fn)] {
    if (const auto app = window.lock()) fn(*app);
  });
}

// Hands a verified installer that the window shares on to the launch, which takes sole charge.
class SharedVerifiedFile : public platform::VerifiedFile {
 public:
  explicit SharedVerifiedFile(std::shared_ptr<platform::VerifiedFile> file)
      : file_(std::move(file)) {}
  const std::filesystem::path& path() const override { return file_->path(); }

 private:
  std::shared_ptr<platform::VerifiedFile> file_;
};

}  // namespace

// --- Unread badge -------------------------------------------------------------------------------

void OblentaApp::_check_unread_tickets() {
  _run_unread_check();
  tcl().after(ctx().unread_poll_ms, [window = weak()] {
    if (const auto app = window.lock()) app->_check_unread_tickets();
  });
}

void OblentaApp::_run_unread_check() {
  // Every failure leaves the badge as it is, without a trace.
  start_worker(ctx(), [poster = tcl().poster(), window = weak(), settings = ctx().client] {
    const auto count = unread_count(auth::_get_authenticated(settings, "tickets/unread"));
    if (!count) return;
    post_to(poster, window, [n = *count](OblentaApp& app) { app._update_support_badge(n); });
  });
}

void OblentaApp::_update_support_badge(long long unread) {
  if (w_.support_btn.empty() || !tcl().exists(w_.support_btn)) return;
  tcl().call({w_.support_btn, "configure", "-text",
              unread > 0 ? "Soporte (" + std::to_string(unread) + ")" : std::string("Soporte")});
}

void OblentaApp::_open_support() {
  SupportDialog::open(ctx(), path());
  // One check more, outside the poll's cycle.
  tcl().after(ctx().unread_extra_check_ms, [window = weak()] {
    if (const auto app = window.lock()) app->_run_unread_check();
  });
}

// --- Data list updates ---------------------------------------------------------------------------

void OblentaApp::_check_for_updates() {
  // Silent: any failure ends the worker; what it posted before still runs, in order.
  start_worker(
      ctx(), [poster = tcl().poster(), window = weak(), settings = ctx().client, cfg = ctx().cfg] {
        const std::optional<Json> payload = updater::check_for_updates(settings);
        if (!payload || !payload->is_object()) return;
        const Json result = updater::apply_data_updates(settings, cfg, *payload);
        if (result.at("sites_updated").get<bool>()) {
          post_to(poster, window, [](OblentaApp& app) { app._on_data_updated("sites"); });
        }
        if (result.at("accesos_updated").get<bool>()) {
          post_to(poster, window, [](OblentaApp& app) { app._on_data_updated("accesos"); });
        }
        const auto version = payload->find("app_version");
        const Json offered = version == payload->end() ? Json("0.0.0") : *version;
        if (updater::version_gt(offered, Json(cfg.APP_VERSION))) {
          post_to(poster, window,
                  [info = *payload](OblentaApp& app) { app._show_update_notification(info); });
        }
      });
}

void OblentaApp::_on_data_updated(const std::string& what) {
  try {
    if (what == "sites") {
      sites_ = lists::load_sites(ctx().cfg);
    } else if (what == "accesos") {
      accesses_ = lists::load_accesses(ctx().cfg);
      _refresh_access_choices();
    }
  } catch (const std::exception&) {
    // A list that cannot be read now keeps what the window had; nothing is shown for it.
  }
}

// --- Application update --------------------------------------------------------------------------

void OblentaApp::_show_update_notification(const Json& update_info) {
  // Announced once; a second announcement while the bar stands changes nothing.
  if (!_update_bar.empty() && tcl().exists(_update_bar)) return;
  _update_info = update_info;
  _update_bar = build_update_bar(tcl(), w_._update_container, update_info,
                                 window_command(&OblentaApp::_start_app_update));
#ifdef OBLENTA_TEST_HOOKS
  // The update under Wine is driven through the button itself, never by screen coordinates.
  if (const auto ms = ctx().env->get("OBLENTA_TEST_PRESS_UPDATE_MS")) {
    tcl().call(
        {"after", std::to_string(std::stoi(*ms)), _update_bar + ".inner.update_btn", "invoke"});
  }
#endif
}

void OblentaApp::_start_app_update() {
  if (!_update_info || _update_info->empty()) return;
  const std::string url = text_of(*_update_info, "download_url");
  if (url.empty()) return;
  if (_update_bar.empty() || !tcl().exists(_update_bar)) return;
  _download_label = show_download_label(tcl(), _update_bar);

  // Each posted text lands on the label as long as the window and its label exist.
  const auto set_text = [poster = tcl().poster(), window = weak()](std::string text) {
    post_to(poster, window, [text = std::move(text)](OblentaApp& app) {
      if (!app.download_label().empty() && app.tcl().exists(app.download_label())) {
        app.tcl().call({app.download_label(), "configure", "-text", text});
      }
    });
  };
  updater::DownloadOptions options;
  options.ca_bundle = base::path_to_utf8(ctx().cfg.ca_bundle);
  start_worker(ctx(), [poster = tcl().poster(), window = weak(), set_text, url, options,
                       dest = ctx().installer_file, checker = ctx().signatures,
                       publisher = ctx().cfg.publisher] {
    try {
      const auto file = updater::download_installer(
          url, dest,
          [&set_text](std::uint64_t received, std::uint64_t total) {
            set_text(download_progress_text(received, total));
          },
          options);
      if (checker == nullptr) throw std::runtime_error("No se puede comprobar la firma.");
      std::shared_ptr<platform::VerifiedFile> installer =
          updater::verify_installer(*checker, file, publisher);
      post_to(poster, window,
              [installer](OblentaApp& app) { app._on_download_complete(installer); });
    } catch (...) {
      set_text("Error al descargar: " + failure_text(std::current_exception()));
    }
  });
}

void OblentaApp::_on_download_complete(std::shared_ptr<platform::VerifiedFile> installer) {
  if (!_download_label.empty() && tcl().exists(_download_label)) {
    tcl().call({_download_label, "configure", "-text",
                "Instalando actualización... La aplicación se cerrará. Vuelve a abrirla cuando "
                "termine."});
  }
  // Drawn now: the launch blocks the GUI thread for its pause.
  tcl().update_idletasks();
  tcl().after(ctx().installer_launch_ms, [window = weak(), installer = std::move(installer)] {
    const auto app = window.lock();
    if (!app || app->ctx().processes == nullptr) return;
    try {
      updater::launch_installer_and_exit(*app->ctx().processes,
                                         std::make_unique<SharedVerifiedFile>(installer),
                                         app->ctx().installer_pause, app->ctx().exit_process);
    } catch (...) {
      // An installer that cannot be started leaves the program running with the bar as it is.
    }
  });
}

}  // namespace oblenta::ui
