// The windows' handling of what arrives from outside, with a real Tk interpreter (needs an X
// display): ticket lists, ticket details, check payloads, certificate records and failure texts
// of any shape. No handler may throw, and no C++ exception text may reach the screen.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "fuzz_input.h"
#include "oblenta/inventory/classify.h"
#include "oblenta/ui/oblenta_app.h"
#include "oblenta/ui/support_dialog.h"
#include "oblenta/ui/ticket_detail_dialog.h"
#include "oblenta/ui/ticket_fields.h"
#include "scratch_config.h"
#include "tests/fakes/fake_environment.h"
#include "tests/fakes/fake_process.h"
#include "tests/fakes/fake_registry.h"
#include "tk/interp.h"

using namespace oblenta;

namespace {

// The windows of the whole run, built once over fakes. Workers are never started: each handler
// is fed directly, as a posted result would be.
struct Windows {
  tk::Interp tcl{"OblentaFuzz"};
  fakes::FakeEnvironment env;
  fakes::FakeRegistry registry;
  fakes::FakeProcessRunner processes;
  ui::AppContext ctx;
  std::vector<std::string> messages;
  std::shared_ptr<ui::OblentaApp> app;
  std::shared_ptr<ui::SupportDialog> support;
  std::shared_ptr<ui::TicketDetailDialog> detail;

  Windows() {
    env.temp = fuzz::scratch_dir();
    ctx.tcl = &tcl;
    ctx.cfg = fuzz::scratch_config();
    ctx.env = &env;
    ctx.registry = &registry;
    ctx.processes = &processes;
    ctx.load_certificates = [] { return std::vector<inventory::Record>(); };
    ctx.show_message = [this](const std::string&, const std::string&, const std::string& text) {
      messages.push_back(text);
    };
    ctx.start_worker = [](std::function<void()>) {};
    ctx.installer_pause = [] {};
    ctx.exit_process = [](int) {};
    ctx.unread_poll_ms = ctx.update_check_ms = 3600000;
    app = ui::OblentaApp::create(ctx);
    support = ui::SupportDialog::open(ctx, app->path());
    detail = ui::TicketDetailDialog::open(ctx, support->path(), "7", support);
  }

  std::string text_of(const std::string& widget) { return tcl.call({widget, "cget", "-text"}); }
};

Windows& windows() {
  static Windows* w = new Windows;
  return *w;
}

// What the screen shows must never be a C++ exception's own text (unless the service sent it).
std::string g_input;  // the input's text and its JSON value written out (escapes decoded)
void check_shown(const std::string& text) {
  for (const char* marker : {"json.exception", "std::", "basic_string", "bad_alloc"}) {
    if (g_input.find(marker) != std::string::npos) continue;
    fuzz::require(text.find(marker) == std::string::npos, "no C++ exception text on the screen");
  }
}

// A label checked only when the handler changed it: one that keeps what it showed still shows
// an earlier input's text.
class Label {
 public:
  Label(Windows& w, std::string path) : w_(w), path_(std::move(path)), before_(w.text_of(path_)) {}
  void check() const {
    const std::string now = w_.text_of(path_);
    if (now != before_) check_shown(now);
  }

 private:
  Windows& w_;
  std::string path_;
  std::string before_;
};

void feed(uint8_t choice, const Json& value, const std::string& text) {
  Windows& w = windows();
  switch (choice % 6) {
    case 0: {  // GET tickets
      w.support->_on_tickets_loaded(value, std::nullopt);
      for (const auto& row : w.tcl.call_list({w.support->tickets_tree, "children", ""})) {
        check_shown(w.tcl.call({w.support->tickets_tree, "item", row, "-values"}));
      }
      break;
    }
    case 1: {  // GET tickets/<id>
      const Label title(w, w.detail->title_label), info(w, w.detail->info_label);
      w.detail->_on_detail_loaded(value, std::nullopt);
      title.check();
      info.check();
      fuzz::require(w.tcl.call({w.detail->conversation_text, "cget", "-state"}) == "disabled",
                    "the conversation stays read-only");
      if (value.is_object() && value.contains("subject") && value["subject"].is_string()) {
        fuzz::require(
            w.text_of(w.detail->title_label) == ui::label_text(value["subject"].get<std::string>()),
            "the title is the subject, as text, cut to its bound");
      }
      break;
    }
    case 2: {  // updates/check: the update bar, built and pressed, then taken down again
      w.app->_show_update_notification(value);
      if (!w.app->update_bar().empty()) {
        for (const auto& child : w.tcl.call_list({"winfo", "children", w.app->update_bar()})) {
          for (const auto& label : w.tcl.call_list({"winfo", "children", child})) {
            if (w.tcl.call({"winfo", "class", label}) == "Label") check_shown(w.text_of(label));
          }
        }
        w.app->_start_app_update();
        // Gone, the bar is built anew by the next announcement.
        w.tcl.call({"destroy", w.app->update_bar()});
      }
      break;
    }
    case 3: {  // the store query's records
      std::vector<inventory::Record> records;
      if (value.is_array()) {
        for (Json r : value) {
          if (!r.is_object()) continue;
          inventory::enrich_certificate(r);
          records.push_back(inventory::Record::from_json(r));
        }
      }
      const Label counter(w, w.app->widgets().counter_label),
          active(w, w.app->widgets().active_label);
      w.app->_on_certs_loaded(std::move(records), std::nullopt);
      counter.check();
      active.check();
      break;
    }
    case 4: {  // failure texts reach the screen verbatim after "Error: "
      w.detail->_on_detail_loaded(Json(), text);
      fuzz::require(w.text_of(w.detail->title_label) == "Error: " + text, "the load failure");
      w.support->_on_ticket_sent(text);
      fuzz::require(w.text_of(w.support->status_label) == "Error: " + text, "the send failure");
      w.detail->_on_reply_sent(text);
      fuzz::require(w.text_of(w.detail->status_label) == "Error: " + text, "the reply failure");
      break;
    }
    default: {  // GET tickets/unread, and a failed certificate load
      const Label badge(w, w.app->widgets().support_btn);
      const auto count = ui::unread_count(value);
      if (!value.is_object()) fuzz::require(!count, "an answer that is no object gives no count");
      if (value.is_object() && !value.contains("unread")) fuzz::require(count == 0, "absent is 0");
      if (count) {
        w.app->_update_support_badge(*count);
        fuzz::require(w.text_of(w.app->widgets().support_btn) ==
                          (*count > 0 ? "Soporte (" + std::to_string(*count) + ")" : "Soporte"),
                      "the badge shows the count");
      }
      badge.check();
      w.messages.clear();
      w.app->_on_certs_loaded({}, text);
      fuzz::require(w.messages.size() == 1 &&
                        w.messages[0] == "No se pudieron cargar los certificados:\n\n" + text,
                    "the failed load's message");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [choice, rest] = fuzz::take_selector(fuzz::as_text(data, size));
  const std::string text = base::repair_utf8(rest);
  const Json value = fuzz::json_of(rest).value_or(Json(text));
  g_input = text + value.dump(-1, ' ', false, Json::error_handler_t::replace);
  static unsigned long runs = 0;
  try {
    feed(choice, value, text);
    // Drawing is slow under Xvfb; now and then is enough to lay out what the handlers built.
    if (++runs % 256 == 0) windows().tcl.update_idletasks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "handler threw: %s\n", e.what());
    fuzz::require(false, "a handler never throws");
  }
  return 0;
}
