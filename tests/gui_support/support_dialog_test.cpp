/*
 * Drives the support dialog and the ticket conversation dialog through real Tk widgets against a
 * local HTTPS test server, and checks both what the widgets show and which requests reached the
 * server. A test registers its handlers, starts the service, opens a dialog, acts on it by Tk
 * commands and settles the pending work before it looks at the result. A shared ticket store plays
 * the backend in the ordinary cases, while tests of odd or failing answers put their own handlers
 * in place. One opener window serves the whole suite, and the check after each test also fails it
 * when Tk gained a background error meanwhile.
 */
#include "oblenta/ui/support_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/auth/client.h"
#include "base/text.h"
#include "oblenta/ui/theme.h"
#include "oblenta/ui/ticket_detail_dialog.h"
#include "tests/gui/gui_test_util.h"
#include "tests/gui_support/support_test_util.h"

namespace oblenta::ui {
namespace {

using gui_test::interp;
using support_test::reply_json;

// The separator line of a conversation, 50 copies of U+2500. Each takes three bytes in UTF-8, so
// the string is 150 bytes long but 50 characters wide in Tk.
const std::string kRule = [] {
  std::string line;
  for (int i = 0; i < 50; ++i) line += "\u2500";
  return line;
}();

// Builds one element of the ticket list. The id is Json rather than a string because the tests use
// both numeric ids such as 42 and text ids such as "A-7".
Json summary(const Json& id, const std::string& subject, const std::string& priority,
             const std::string& status, const std::string& created_at) {
  return {{"id", id},
          {"subject", subject},
          {"priority", priority},
          {"status", status},
          {"created_at", created_at}};
}

// A complete ticket with one support message and one user message. The description is not in
// "messages", yet the conversation shows it as the user's first entry, so this detail renders as
// three entries.
Json sample_detail() {
  return {
      {"subject", "No arranca"},
      {"status", "en_progreso"},
      {"priority", "alta"},
      {"description", "Al abrir sale un error."},
      {"created_at", "2024-05-01T10:20:30Z"},
      {"messages",
       {{{"is_admin", true},
         {"body", "Pruebe a reinstalar."},
         {"created_at", "2024-05-02T08:00:00Z"}},
        {{"is_admin", false}, {"body", "Ya funciona."}, {"created_at", "2024-05-03T09:15:00Z"}}}}};
}

// Holds the GUI context, the server and the backend state for one test. Member order matters:
// later members use earlier ones and are destroyed before them.
class SupportDialogTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so a test may destroy its own dialogs but must leave the opener
  // standing for the next one.
  static void SetUpTestSuite() {
    // The opener: a themed window standing in for the main window.
    support_test::open_opener(kMain);
  }
  static void TearDownTestSuite() { interp().call({"destroy", kMain}); }

  // The opener and its interpreter outlive single tests, so errors are counted from this baseline
  // and an earlier test's errors are not charged to this one.
  void SetUp() override { errors_before_ = interp().background_error_count(); }

  // The order matters. Releasing the gate first lets handlers still waiting on it answer,
  // otherwise settling would wait for work that cannot end. Dialogs are closed before settling, so
  // completions that arrive late are exercised too, and the error check comes last to catch what
  // they raise.
  void TearDown() override {
    gate.release();
    support_test::close_dialogs_over(kMain);
    settler.settle();
    EXPECT_EQ(gui_test::background_errors_since(errors_before_), std::vector<std::string>{});
  }

  void start() { service.start(gui.ctx); }
  void settle() { settler.settle(); }

  // Settling here means that the ticket list load begun by opening has been handled on return.
  // Tests that need the state before the answer call SupportDialog::open themselves.
  std::shared_ptr<SupportDialog> open_support() {
    auto dialog = SupportDialog::open(gui.ctx, kMain);
    settle();
    return dialog;
  }
  // Returns with the conversation already loaded, or its load failure already shown.
  std::shared_ptr<TicketDetailDialog> open_detail(const std::string& id) {
    auto dialog = TicketDetailDialog::open(gui.ctx, kMain, id);
    settle();
    return dialog;
  }

  // Each word is passed as a separate argument, so text with spaces or brackets needs no Tcl
  // quoting by the test.
  static std::string call(std::initializer_list<std::string_view> words) {
    return interp().call(words);
  }
  static std::string text(const std::string& w) { return call({w, "cget", "-text"}); }
  static std::string style(const std::string& w) { return call({w, "cget", "-style"}); }
  // A Tk text widget ends with a newline of its own; "end-1c" leaves it out, so an empty widget
  // reads as "".
  static std::string content(const std::string& text_widget) {
    return call({text_widget, "get", "1.0", "end-1c"});
  }
  static void type_into_text(const std::string& w, const std::string& s) {
    call({w, "delete", "1.0", "end"});
    call({w, "insert", "end", s});
  }
  static std::string pack_option(const std::string& w, const std::string& option) {
    const auto info = interp().call_list({"pack", "info", w});
    for (size_t i = 0; i + 1 < info.size(); i += 2) {
      if (info[i] == option) return info[i + 1];
    }
    return "<none>";
  }
  // The empty item name is the root of the tree, so this gives the top-level row ids in display
  // order. Those ids are the ticket ids as text.
  static std::vector<std::string> rows(const SupportDialog& d) {
    return interp().call_list({d.tickets_tree, "children", ""});
  }
  static std::vector<std::string> cells(const SupportDialog& d, const std::string& row) {
    return interp().call_list({d.tickets_tree, "item", row, "-values"});
  }
  // Two clicks of the first button at (x, y) of the widget.
  static void double_click(const std::string& w, int x, int y) {
    // Tk itself makes a double-click out of two presses that are close in time and place.
    // Generating plain presses and releases therefore goes through the widget's ordinary bindings,
    // including those for a single click.
    const std::string sx = std::to_string(x), sy = std::to_string(y);
    for (int i = 0; i < 2; ++i) {
      call({"event", "generate", w, "<ButtonPress-1>", "-x", sx, "-y", sy});
      call({"event", "generate", w, "<ButtonRelease-1>", "-x", sx, "-y", sy});
    }
  }
  // The update lets Tk map and lay out the tab. Before that the tree has no usable geometry, and
  // clicks at coordinates inside it would not land as meant.
  void show_list_tab(const SupportDialog& d) {
    call({d.notebook, "select", d.list_tab});
    interp().update();
  }

  static constexpr const char* kMain = ".main";
  gui_test::GuiContext gui;
  support_test::Settler settler{gui};
  // What the server's handlers use lives longer than the server.
  test_support::Gate gate;
  // Atomic because handlers change or read these on server threads while the test reads or sets
  // them on its own.
  std::atomic<int> calls{0};
  std::atomic<int> status{200};
  std::mutex mutex;
  // Filled by handlers on server threads, with the mutex held for each append.
  std::vector<std::string> targets;
  support_test::TicketStore store;
  // Declared last, so it is destroyed first, while the gate, the store and the directory it was
  // given still exist.
  support_test::TestService service{gui.dir.path() / "pki"};

 private:
  size_t errors_before_ = 0;
};

// --- Support dialog ------------------------------------------------------------------------------

TEST_F(SupportDialogTest, OpensModalCentredWithBothTabsLaidOut) {
  // Handlers go in before start(), so the list load that opening triggers already finds its route.
  store.install(service.server);
  start();
  auto d = open_support();
  const std::string& w = d->path();
  EXPECT_EQ(w, ".main.support_dialog");
  EXPECT_EQ(call({"wm", "title", w}), "Soporte Técnico \u2014 Oblenta");
  EXPECT_EQ(call({"winfo", "width", w}), "680");
  EXPECT_EQ(call({"winfo", "height", w}), "520");
  EXPECT_EQ(call({"wm", "minsize", w}), "500 400");
  EXPECT_EQ(call({"wm", "resizable", w}), "1 1");
  EXPECT_EQ(call({"wm", "transient", w}), kMain);
  EXPECT_EQ(call({"grab", "current"}), w);
  // Centred over the opener, halves rounded down.
  const int px = std::stoi(call({"winfo", "x", kMain})),
            py = std::stoi(call({"winfo", "y", kMain}));
  // The opener is 1020 by 660, so the dialog sits (1020 - 680) / 2 = 170 pixels to the right of
  // its corner and (660 - 520) / 2 = 70 below it.
  EXPECT_EQ(std::stoi(call({"winfo", "x", w})), px + (1020 - 680) / 2);
  EXPECT_EQ(std::stoi(call({"winfo", "y", w})), py + (660 - 520) / 2);

  EXPECT_EQ(interp().call_list({d->notebook, "tabs"}),
            (std::vector<std::string>{d->new_tab, d->list_tab}));
  EXPECT_EQ(call({d->notebook, "tab", d->new_tab, "-text"}), "  Nuevo ticket  ");
  EXPECT_EQ(call({d->notebook, "tab", d->list_tab, "-text"}), "  Mis tickets  ");
  EXPECT_EQ(call({d->notebook, "select"}), d->new_tab);

  // Expected values are compared as Tk prints them: "12 4" is a pair of paddings, before and
  // after, while "12" means the same on both sides.
  struct Placement {
    std::string widget, option, expected;
  } placements[] = {
      {d->notebook, "-fill", "both"},
      {d->notebook, "-expand", "1"},
      {d->notebook, "-padx", "8"},
      {d->notebook, "-pady", "8"},
      {d->new_tab + ".subject_label", "-anchor", "w"},
      {d->new_tab + ".subject_label", "-padx", "12"},
      {d->new_tab + ".subject_label", "-pady", "12 4"},
      {d->subject_entry, "-fill", "x"},
      {d->subject_entry, "-padx", "12"},
      {d->new_tab + ".priority_row", "-padx", "12"},
      {d->new_tab + ".priority_row", "-pady", "8 0"},
      {d->new_tab + ".priority_row.priority_label", "-side", "left"},
      {d->new_tab + ".priority_row.priority_label", "-padx", "0 6"},
      {d->priority_combo, "-side", "left"},
      {d->new_tab + ".description_label", "-anchor", "w"},
      {d->new_tab + ".description_label", "-pady", "8 4"},
      {d->description_text, "-fill", "both"},
      {d->description_text, "-expand", "1"},
      {d->description_text, "-padx", "12"},
      {d->status_label, "-padx", "12"},
      {d->status_label, "-pady", "4 0"},
      {d->status_label, "-anchor", "center"},
      {d->new_tab + ".button_row", "-fill", "x"},
      {d->new_tab + ".button_row", "-padx", "12"},
      {d->new_tab + ".button_row", "-pady", "4 12"},
      {d->send_btn, "-side", "right"},
      {d->tickets_tree, "-side", "left"},
      {d->tickets_tree, "-fill", "both"},
      {d->tickets_tree, "-padx", "12 0"},
      {d->tickets_tree, "-pady", "12"},
      {d->tickets_scroll, "-side", "right"},
      {d->tickets_scroll, "-fill", "y"},
      {d->tickets_scroll, "-padx", "0 12"},
      {d->tickets_scroll, "-pady", "12"},
  };
  for (const auto& p : placements) {
    SCOPED_TRACE(p.widget + " " + p.option);
    EXPECT_EQ(pack_option(p.widget, p.option), p.expected);
  }

  // Font and list values also use Tcl's printed form, so a family name with a space appears in
  // braces, as in "{Segoe UI} 10".
  struct Option {
    std::string widget, option, expected;
  } options[] = {
      {d->new_tab + ".subject_label", "-text", "Asunto:"},
      {d->new_tab + ".subject_label", "-style", "Section.TLabel"},
      {d->subject_entry, "-font", "{Segoe UI} 10"},
      {d->new_tab + ".priority_row.priority_label", "-text", "Prioridad:"},
      {d->new_tab + ".priority_row.priority_label", "-style", "Section.TLabel"},
      {d->priority_combo, "-values", "Baja Media Alta"},
      {d->priority_combo, "-state", "readonly"},
      {d->priority_combo, "-width", "10"},
      {d->new_tab + ".description_label", "-text", "Descripción:"},
      {d->new_tab + ".description_label", "-style", "Section.TLabel"},
      {d->description_text, "-wrap", "word"},
      {d->description_text, "-height", "8"},
      {d->description_text, "-font", "{Segoe UI} 10"},
      {d->status_label, "-text", ""},
      {d->status_label, "-style", "Status.TLabel"},
      {d->send_btn, "-text", "Enviar ticket"},
      {d->send_btn, "-style", "Primary.TButton"},
      {d->tickets_tree, "-show", "headings"},
      {d->tickets_tree, "-selectmode", "browse"},
      {d->tickets_tree, "-height", "12"},
      {d->tickets_tree, "-columns", "id asunto prioridad estado fecha"},
  };
  for (const auto& o : options) {
    SCOPED_TRACE(o.widget + " " + o.option);
    EXPECT_EQ(call({o.widget, "cget", o.option}), o.expected);
  }
  // The variable and the combobox are read separately: equal values show that the box really is
  // tied to the variable and that "Media" is the starting choice.
  EXPECT_EQ(interp().get_var(d->priority_var), "Media");
  EXPECT_EQ(call({d->priority_combo, "get"}), "Media");

  struct Column {
    const char *id, *heading, *width, *minwidth;
  } columns[] = {{"id", "#", "40", "30"},
                 {"asunto", "Asunto", "250", "150"},
                 {"prioridad", "Prioridad", "80", "60"},
                 {"estado", "Estado", "90", "70"},
                 {"fecha", "Fecha", "90", "70"}};
  for (const auto& c : columns) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(call({d->tickets_tree, "heading", c.id, "-text"}), c.heading);
    EXPECT_EQ(call({d->tickets_tree, "column", c.id, "-width"}), c.width);
    EXPECT_EQ(call({d->tickets_tree, "column", c.id, "-minwidth"}), c.minwidth);
  }
}

// The service is not started, because the path comes from the log in the context and not from the
// server.
TEST_F(SupportDialogTest, OffersTheLogsPathToAttach) {
  auto d = open_support();
  ASSERT_FALSE(d->log_entry.empty());
  const std::string path = base::path_to_utf8(gui.ctx.log->path());
  EXPECT_EQ(interp().call({d->log_entry, "get"}), path);
  // The entry can be read and copied from but not edited; "instate" answers "1" when the ttk state
  // is set.
  EXPECT_EQ(interp().call({d->log_entry, "instate", "readonly"}), "1");
  EXPECT_EQ(interp().call({"winfo", "ismapped", d->log_copy_btn}), "1");
  interp().call({d->log_copy_btn, "invoke"});
  // The clipboard is read for the display of the dialog, after invoking the button as a click
  // would.
  EXPECT_EQ(interp().call({"clipboard", "get", "-displayof", d->path()}), path);
}

TEST_F(SupportDialogTest, BottomRowsStayVisibleAtTheMinimumSize) {
  store.install(service.server);
  start();
  auto d = open_support();
  // This is the minimum size that the layout test checks. The update makes Tk apply it before any
  // widget is measured.
  call({"wm", "geometry", d->path(), "500x400"});
  interp().update();
  const int bottom = std::stoi(call({"winfo", "rooty", d->path()})) + 400;
  for (const std::string& w : {d->status_label, d->send_btn, d->description_text}) {
    SCOPED_TRACE(w);
    EXPECT_EQ(call({"winfo", "ismapped", w}), "1");
    // A Tk widget that has been given no room keeps a height of 1, so "ismapped" alone would not
    // show that it can be seen.
    EXPECT_GT(std::stoi(call({"winfo", "height", w})), 1);
    // Both sides are screen coordinates: the lower edge of the widget must not pass the top of the
    // window's content plus 400.
    EXPECT_LE(std::stoi(call({"winfo", "rooty", w})) + std::stoi(call({"winfo", "height", w})),
              bottom);
  }
}

TEST_F(SupportDialogTest, EscapeClosesTheDialogAndFreesIt) {
  store.install(service.server);
  start();
  // The returned shared_ptr is a temporary that dies at the end of this statement. If the weak
  // pointer is still valid afterwards, the open dialog is being kept alive by something other than
  // the caller.
  std::weak_ptr<SupportDialog> weak = open_support();
  ASSERT_FALSE(weak.expired());
  // Path and variable name are copied now, since the object that holds them is gone after Escape.
  const std::string w = weak.lock()->path();
  const std::string priority_var = weak.lock()->priority_var;
  // Key events go to the window with the focus, and the force makes this work even when the window
  // manager has given the focus elsewhere.
  call({"focus", "-force", w});
  call({"event", "generate", w, "<Escape>"});
  interp().update();
  EXPECT_FALSE(interp().exists(w));
  EXPECT_TRUE(weak.expired());
  // The Tcl variable behind the priority box must go with the dialog, or each opening would leave
  // one behind.
  EXPECT_EQ(call({"info", "exists", priority_var}), "0");
}

TEST_F(SupportDialogTest, BlankSubjectOrDescriptionSendsNothing) {
  store.install(service.server);
  start();
  auto d = open_support();
  // White space alone counts as blank in either field: spaces and tabs in the subject, line breaks
  // in the description. One blank field is enough to stop the send.
  struct Case {
    const char *subject, *description;
  } cases[] = {{"", "algo"}, {"   \t ", "algo"}, {"Asunto", ""}, {"Asunto", "\n\n  \n"}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.subject) + "|" + c.description);
    // The same dialog serves all cases, so the text of the previous case has to be removed first.
    call({d->subject_entry, "delete", "0", "end"});
    call({d->subject_entry, "insert", "0", c.subject});
    type_into_text(d->description_text, c.description);
    call({d->send_btn, "invoke"});
    settle();
    EXPECT_EQ(text(d->status_label), "Rellena el asunto y la descripción.");
    EXPECT_EQ(style(d->status_label), "StatusErr.TLabel");
  }
  // Counted once at the end, so it covers the five attempts together.
  EXPECT_EQ(service.count("POST", "/api/v1/tickets"), 0);
}

// Follows a ticket from the form to the list: outer white space is removed, the send is confirmed,
// the text fields are emptied and the list is loaded again.
TEST_F(SupportDialogTest, SentTicketIsTrimmedConfirmedAndListed) {
  store.install(service.server);
  start();
  auto d = open_support();
  EXPECT_TRUE(rows(*d).empty());
  call({d->subject_entry, "insert", "0", "  No puedo firmar  "});
  // The inner line break must survive the trimming; the surrounding breaks and spaces must not.
  type_into_text(d->description_text, "\n  Linea uno\nLinea dos \n\n");
  call({d->priority_combo, "set", "Alta"});
  call({d->send_btn, "invoke"});
  // Shown before the answer has been handled.
  EXPECT_EQ(text(d->status_label), "Enviando...");
  EXPECT_EQ(style(d->status_label), "StatusMuted.TLabel");
  settle();

  const auto posts = service.seen("POST", "/api/v1/tickets");
  ASSERT_EQ(posts.size(), 1u);
  // Compared as raw text, which pins the member order and the lower-case priority as well as the
  // values. In the raw string literal \n stays a backslash and an n, which is the JSON escape for
  // the inner line break.
  EXPECT_EQ(
      posts[0].body,
      R"({"subject":"No puedo firmar","description":"Linea uno\nLinea dos","priority":"alta"})");
  EXPECT_EQ(text(d->status_label), "Ticket enviado correctamente.");
  EXPECT_EQ(style(d->status_label), "StatusOk.TLabel");
  EXPECT_EQ(call({d->subject_entry, "get"}), "");
  EXPECT_EQ(content(d->description_text), "");
  EXPECT_EQ(call({d->priority_combo, "get"}), "Alta");
  // One load from opening the dialog and one after the successful send.
  EXPECT_EQ(service.count("GET", "/api/v1/tickets"), 2);
  // "100" is the id the store gives to the first ticket posted to it.
  ASSERT_EQ(rows(*d), std::vector<std::string>{"100"});
  EXPECT_EQ(cells(*d, "100"),
            (std::vector<std::string>{"100", "No puedo firmar", "Alta", "Abierto", "2024-05-01"}));

  // The next ticket keeps the priority chosen before.
  call({d->subject_entry, "insert", "0", "Otro"});
  type_into_text(d->description_text, "Mas");
  call({d->send_btn, "invoke"});
  settle();
  ASSERT_EQ(service.seen("POST", "/api/v1/tickets").size(), 2u);
  EXPECT_EQ(Json::parse(service.seen("POST", "/api/v1/tickets")[1].body).at("priority"), "alta");
}

// After a failed send the status line carries the error and both fields keep their text, so the
// user can try again without typing it anew.
TEST_F(SupportDialogTest, FailedSendShowsTheErrorAndKeepsTheFields) {
  struct Case {
    int status;
    bool reachable;
    const char* expected;
  } cases[] = {
      {401, true, "Error: Sesión expirada. Reinicie la aplicación."},
      {503, true, "Error: Error del servidor (código 503)."},
      {0, false, "Error: No se pudo conectar con el servidor."},
  };
  // Registered before the store's handlers, so that this one answers the POST while the store
  // still serves the list.
  service.server.Post("/api/v1/tickets", [&](const httplib::Request&, httplib::Response& res) {
    reply_json(res, status.load(), {{"detail", "no"}});
  });
  store.install(service.server);
  start();
  // Read after start(), when the context points at the running server, so that reachable cases can
  // go back to it after an unreachable one.
  const std::string good_base = gui.ctx.client.base_url;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    status = c.status;
    // Set before the dialog is opened, so in the unreachable case the list load fails as well as
    // the send. The status 0 of that case never goes out, as no request reaches the handler.
    gui.ctx.client.base_url =
        c.reachable
            ? good_base
            : "https://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/api/v1";
    auto d = open_support();
    call({d->subject_entry, "insert", "0", "Asunto"});
    type_into_text(d->description_text, "Texto");
    call({d->send_btn, "invoke"});
    settle();
    EXPECT_EQ(text(d->status_label), c.expected);
    EXPECT_EQ(style(d->status_label), "StatusErr.TLabel");
    EXPECT_EQ(call({d->subject_entry, "get"}), "Asunto");
    EXPECT_EQ(content(d->description_text), "Texto");
    // The dialog has a fixed path under the opener, so it is closed here to let the next case
    // start with a fresh one.
    call({"destroy", d->path()});
  }
}

TEST_F(SupportDialogTest, ListShowsLabelsDatesAndSkipsUnusableElements) {
  // Eleven elements of which five become rows. An element needs an id that is a number or a string
  // and a subject that is a string; the others are passed over without stopping the rest. Missing
  // or null values in the remaining members do not cost the row.
  store.set_list(Json::array({
      summary(42, "Primero", "alta", "abierto", "2024-05-01T10:20:30Z"),
      summary("A-7", "Texto", "urgente", "pendiente", "2024-06-02"),
      {{"id", 3}, {"subject", "Sin estado"}, {"priority", "baja"}},
      {{"id", 4}, {"subject", "Fecha nula"}, {"status", "cerrado"}, {"created_at", nullptr}},
      {{"subject", "Sin id"}},
      {{"id", 5}},
      {{"id", 6}, {"subject", 17}},
      {{"id", true}, {"subject", "id de otro tipo"}},
      summary(42, "Repetido", "media", "resuelto", ""),
      "no es un objeto",
      summary(8, "Tras los raros", "media", "en_progreso", "2024-07-08T00:00:00Z"),
  }));
  store.install(service.server);
  start();
  auto d = open_support();
  // Rows keep the order of the answer. The second 42 is dropped and the first one stays, since a
  // tree cannot hold two items with the same id.
  EXPECT_EQ(rows(*d), (std::vector<std::string>{"42", "A-7", "3", "4", "8"}));
  // Known codes become labels, such as "en_progreso" to "En progreso", while unknown ones such as
  // "urgente" are shown unchanged. Of a timestamp only the day is kept, so "2024-05-01T10:20:30Z"
  // gives "2024-05-01", and a missing or null member gives an empty cell.
  struct Row {
    const char* key;
    std::vector<std::string> values;
  } expected[] = {
      {"42", {"42", "Primero", "Alta", "Abierto", "2024-05-01"}},
      {"A-7", {"A-7", "Texto", "urgente", "pendiente", "2024-06-02"}},
      {"3", {"3", "Sin estado", "Baja", "", ""}},
      {"4", {"4", "Fecha nula", "", "Cerrado", ""}},
      {"8", {"8", "Tras los raros", "Media", "En progreso", "2024-07-08"}},
  };
  for (const auto& r : expected) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(cells(*d, r.key), r.values);
  }
}

// An answer that is no JSON array, or that has an error status, must empty the list instead of
// leaving old rows in it. The 500 case carries a valid empty array, so there the status
// accompanies a body that would parse.
TEST_F(SupportDialogTest, ListAnswersThatAreNoListOrFailGiveNoRows) {
  struct Case {
    int status;
    std::string body;
  } cases[] = {{200, R"({"tickets": []})"}, {200, "\"texto\""}, {500, "[]"}, {200, "<html>"}};
  service.server.Get("/api/v1/tickets", [&](const httplib::Request&, httplib::Response& res) {
    // Even requests get a good list and odd ones a bad answer. Opening is request 0, then case 0
    // uses requests 1 and 2, case 1 uses 3 and 4, and so on. The last request is number 8, which
    // is even, so n / 2 never runs past the four cases.
    const size_t n = static_cast<size_t>(calls.fetch_add(1));
    if (n % 2 == 0)
      return reply_json(res, 200, Json::array({summary(1, "Uno", "baja", "abierto", "")}));
    res.status = cases[n / 2].status;
    res.set_content(cases[n / 2].body, "application/json");
  });
  start();
  auto d = open_support();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // One row must be there before the bad answer, so that the empty list afterwards is known to
    // come from removal.
    EXPECT_EQ(rows(*d).size(), 1u);
    d->_load_tickets();
    settle();
    EXPECT_TRUE(rows(*d).empty());
    // Takes the next even request, which fills the list again for the following case.
    d->_load_tickets();
    settle();
  }
}

TEST_F(SupportDialogTest, DoubleClickOpensTheSelectedTicketNotTheOneUnderThePointer) {
  // Both tickets have the same detail on purpose: just the id and the requests can tell which one
  // was opened.
  store.add(summary(7, "Siete", "media", "abierto", ""), sample_detail());
  store.add(summary(9, "Nueve", "media", "abierto", ""), sample_detail());
  store.install(service.server);
  start();
  auto d = open_support();
  // The tree is on the second tab and must be visible before it can be clicked at coordinates.
  show_list_tab(*d);

  // Nothing selected: nothing opens.
  double_click(d->tickets_tree, 60, 5);
  settle();
  EXPECT_EQ(d->last_detail(), nullptr);

  // With row 9 selected, a double-click on the heading opens 9.
  call({d->tickets_tree, "selection", "set", "9"});
  double_click(d->tickets_tree, 60, 5);
  settle();
  auto detail = d->last_detail();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->ticket_id(), "9");
  EXPECT_EQ(call({"wm", "title", detail->path()}), "Ticket #9");
  // The conversation is a child window of the support dialog, not of the main window, and so
  // closes with it.
  EXPECT_EQ(call({"winfo", "parent", detail->path()}), d->path());
  EXPECT_EQ(call({"wm", "transient", detail->path()}), d->path());
  EXPECT_EQ(call({"grab", "current"}), detail->path());
  // Closing the conversation gives the grab back to the support dialog, still open.
  call({"destroy", detail->path()});
  EXPECT_EQ(call({"grab", "current"}), d->path());
  // The counts confirm that the first double-click, with nothing selected, asked the server for
  // nothing.
  EXPECT_EQ(service.count("GET", "/api/v1/tickets/9"), 1);
  EXPECT_EQ(service.count("GET", "/api/v1/tickets/7"), 0);
}

// --- Conversation --------------------------------------------------------------------------------

TEST_F(SupportDialogTest, ConversationOpensWithItsLayout) {
  store.add(summary(5, "x", "media", "abierto", ""), sample_detail());
  store.install(service.server);
  start();
  // Opened without the helper, because settling would already have replaced the loading text.
  auto d = TicketDetailDialog::open(gui.ctx, kMain, "5");
  EXPECT_EQ(text(d->title_label), "Cargando...");
  settle();
  const std::string& w = d->path();
  EXPECT_EQ(call({"wm", "title", w}), "Ticket #5");
  EXPECT_EQ(call({"winfo", "width", w}), "580");
  EXPECT_EQ(call({"winfo", "height", w}), "480");
  EXPECT_EQ(call({"wm", "minsize", w}), "400 350");
  EXPECT_EQ(call({"wm", "transient", w}), kMain);
  EXPECT_EQ(call({"grab", "current"}), w);
  const int px = std::stoi(call({"winfo", "x", kMain})),
            py = std::stoi(call({"winfo", "y", kMain}));
  // By the same rule as for the support dialog, the offsets are (1020 - 580) / 2 = 220 and (660 -
  // 480) / 2 = 90.
  EXPECT_EQ(std::stoi(call({"winfo", "x", w})), px + (1020 - 580) / 2);
  EXPECT_EQ(std::stoi(call({"winfo", "y", w})), py + (660 - 480) / 2);

  // The widgets below have no member of their own in the dialog, so they are reached by their
  // fixed child names.
  const std::string reply_block = w + ".reply_block";
  struct Option {
    std::string widget, option, expected;
  } options[] = {
      {d->title_label, "-style", "Title.TLabel"},
      {d->info_label, "-style", "Subtitle.TLabel"},
      {d->conversation_text, "-wrap", "word"},
      {d->conversation_text, "-font", "{Segoe UI} 10"},
      {d->conversation_text, "-background", "#f8fafc"},
      {d->conversation_text, "-relief", "flat"},
      {d->conversation_text, "-state", "disabled"},
      {reply_block + ".reply_label", "-text", "Responder:"},
      {reply_block + ".reply_label", "-style", "Section.TLabel"},
      {d->reply_text, "-wrap", "word"},
      {d->reply_text, "-height", "3"},
      {d->reply_text, "-font", "{Segoe UI} 10"},
      {d->status_label, "-style", "Status.TLabel"},
      {d->send_btn, "-text", "Enviar"},
      {d->send_btn, "-style", "Primary.TButton"},
  };
  for (const auto& o : options) {
    SCOPED_TRACE(o.widget + " " + o.option);
    EXPECT_EQ(call({o.widget, "cget", o.option}), o.expected);
  }
  // An empty expected value means that the tag sets nothing there and the widget's own colour or
  // font shows through.
  struct Tag {
    const char *tag, *option, *expected;
  } tags[] = {
      {"admin_name", "-foreground", "#2563eb"},
      {"admin_name", "-font", "{Segoe UI} 9 bold"},
      {"user_name", "-foreground", "#16a34a"},
      {"user_name", "-font", "{Segoe UI} 9 bold"},
      {"timestamp", "-foreground", "#94a3b8"},
      {"timestamp", "-font", "{Segoe UI} 8"},
      {"body", "-foreground", ""},
      {"body", "-font", "{Segoe UI} 10"},
      {"separator", "-foreground", "#e2e8f0"},
      {"separator", "-font", ""},
  };
  for (const auto& t : tags) {
    SCOPED_TRACE(std::string(t.tag) + " " + t.option);
    EXPECT_EQ(call({d->conversation_text, "tag", "cget", t.tag, t.option}), t.expected);
  }
  struct Placement {
    std::string widget, option, expected;
  } placements[] = {
      {d->title_label, "-anchor", "w"},
      {d->title_label, "-padx", "12"},
      {d->title_label, "-pady", "12 2"},
      {d->info_label, "-anchor", "w"},
      {d->info_label, "-padx", "12"},
      {d->info_label, "-pady", "0 8"},
      {w + ".conversation", "-fill", "both"},
      {w + ".conversation", "-expand", "1"},
      {w + ".conversation", "-padx", "12"},
      {d->conversation_text, "-side", "left"},
      {d->conversation_scroll, "-side", "right"},
      {d->conversation_scroll, "-fill", "y"},
      {reply_block, "-fill", "x"},
      {reply_block, "-padx", "12"},
      {reply_block, "-pady", "8 4"},
      {reply_block + ".reply_label", "-anchor", "w"},
      {d->reply_text, "-fill", "x"},
      {d->reply_text, "-pady", "4 0"},
      {d->status_label, "-anchor", "center"},
      {d->status_label, "-padx", "12"},
      {w + ".button_row", "-fill", "x"},
      {w + ".button_row", "-padx", "12"},
      {w + ".button_row", "-pady", "0 12"},
      {d->send_btn, "-side", "right"},
  };
  for (const auto& p : placements) {
    SCOPED_TRACE(p.widget + " " + p.option);
    EXPECT_EQ(pack_option(p.widget, p.option), p.expected);
  }
}

TEST_F(SupportDialogTest, ReplyBoxStatusAndSendStayVisibleAtTheMinimumSize) {
  store.add(summary(5, "x", "media", "abierto", ""), sample_detail());
  store.install(service.server);
  start();
  auto d = open_detail("5");
  call({"wm", "geometry", d->path(), "400x350"});
  interp().update();
  // Confirms that the window really took the minimum height; the lower edge computed next depends
  // on it.
  EXPECT_EQ(call({"winfo", "height", d->path()}), "350");
  const int bottom = std::stoi(call({"winfo", "rooty", d->path()})) + 350;
  for (const std::string& w : {d->reply_text, d->status_label, d->send_btn, d->conversation_text}) {
    SCOPED_TRACE(w);
    EXPECT_EQ(call({"winfo", "ismapped", w}), "1");
    EXPECT_GT(std::stoi(call({"winfo", "height", w})), 1);
    EXPECT_LE(std::stoi(call({"winfo", "rooty", w})) + std::stoi(call({"winfo", "height", w})),
              bottom);
  }
  // The reply box keeps its three lines; the conversation gave up the room.
  const int line = std::stoi(call({"font", "metrics", "{Segoe UI} 10", "-linespace"}));
  EXPECT_GE(std::stoi(call({"winfo", "height", d->reply_text})), 3 * line);
}

TEST_F(SupportDialogTest, ConversationIsRenderedWithItsTagsAndScrolledToTheEnd) {
  store.add(summary(5, "x", "media", "abierto", ""), sample_detail());
  store.install(service.server);
  start();
  auto d = open_detail("5");
  EXPECT_EQ(text(d->title_label), "No arranca");
  EXPECT_EQ(style(d->title_label), "Title.TLabel");
  EXPECT_EQ(text(d->info_label), "Estado: En progreso | Prioridad: Alta");
  // The description comes first, under the user's name and the ticket's creation time, followed by
  // the rule and then the messages. Times are cut to the minute, and each entry ends with an empty
  // line.
  EXPECT_EQ(content(d->conversation_text),
            "Tú   2024-05-01 10:20\nAl abrir sale un error.\n\n" + kRule +
                "\n\nSoporte   2024-05-02 08:00\nPruebe a reinstalar.\n\nTú   2024-05-03 09:15\nYa "
                "funciona.\n\n");
  EXPECT_EQ(call({d->conversation_text, "cget", "-state"}), "disabled");
  struct At {
    const char *index, *tag;
  } at[] = {{"1.0", "user_name"}, {"1.3", "timestamp"},  {"2.0", "body"},      {"3.0", "separator"},
            {"4.0", "separator"}, {"6.0", "admin_name"}, {"6.8", "timestamp"}, {"7.0", "body"},
            {"9.0", "user_name"}, {"10.0", "body"}};
  for (const auto& a : at) {
    SCOPED_TRACE(a.index);
    // The whole list is compared, so a second tag overlapping at that place would fail as well.
    EXPECT_EQ(interp().call_list({d->conversation_text, "tag", "names", a.index}),
              std::vector<std::string>{a.tag});
  }
}

TEST_F(SupportDialogTest, LongConversationIsScrolledToItsEnd) {
  Json detail = sample_detail();
  // Sixty more entries make the text far taller than the window. They have no "created_at", which
  // the dialog accepts.
  for (int i = 0; i < 60; ++i) {
    detail["messages"].push_back(
        {{"is_admin", i % 2 == 0}, {"body", "Mensaje " + std::to_string(i)}});
  }
  store.add(summary(5, "x", "media", "abierto", ""), detail);
  store.install(service.server);
  start();
  auto d = open_detail("5");
  interp().update();
  const auto view = interp().call_list({d->conversation_text, "yview"});
  ASSERT_EQ(view.size(), 2u);
  // The first value of "yview" is the fraction of the text above the window; above zero means it
  // has scrolled.
  EXPECT_GT(std::stod(view[0]), 0.0);
  // The last message is on screen, the first entry is not.
  EXPECT_NE(call({d->conversation_text, "bbox", "end-3l linestart"}), "");
  EXPECT_EQ(call({d->conversation_text, "bbox", "1.0"}), "");
}

TEST_F(SupportDialogTest, OddDetailsRenderWithoutFailing) {
  // What the description alone renders to, with nothing after the rule.
  const std::string head = "Tú   2024-05-01 10:20\nDesc\n\n" + kRule + "\n\n";
  // Priority is matched whatever its case, so "bAJA" gives "Baja", and an unknown status is shown
  // as it came. In the third case 42 is skipped, "is_admin" counts as support only when it is the
  // boolean true, and the message without a body keeps its header with an empty line below. A
  // missing time leaves the name followed by its spaces, and a missing subject falls back to the
  // ticket number.
  struct Case {
    const char* name;
    Json detail;
    std::string title, info, conversation;
  } cases[] = {
      {"no messages member",
       {{"subject", "S"},
        {"status", "abierto"},
        {"priority", "media"},
        {"description", "Desc"},
        {"created_at", "2024-05-01T10:20:30Z"}},
       "S",
       "Estado: Abierto | Prioridad: Media",
       head},
      {"messages not a list",
       {{"subject", "S"},
        {"status", "pendiente"},
        {"priority", "ALTA"},
        {"description", "Desc"},
        {"created_at", "2024-05-01T10:20:30Z"},
        {"messages", "ninguno"}},
       "S",
       "Estado: pendiente | Prioridad: Alta",
       head},
      {"no created_at, odd messages",
       {{"subject", "S"},
        {"status", "cerrado"},
        {"priority", "bAJA"},
        {"description", "Desc"},
        {"messages",
         {{{"body", "sin autor"}},
          42,
          {{"is_admin", "si"}, {"body", "texto"}},
          {{"is_admin", true}}}}},
       "S",
       "Estado: Cerrado | Prioridad: Baja",
       "Tú   \nDesc\n\n" + kRule + "\n\nTú   \nsin autor\n\nTú   \ntexto\n\nSoporte   \n\n\n"},
      {"no subject, status or priority",
       {{"description", "Desc"},
        {"created_at", "2024-05-01T10:20:30Z"},
        {"messages", Json::array()}},
       "Ticket #5",
       "Estado:  | Prioridad: ",
       head},
  };
  // Gives the store a ticket 5 with an empty detail; each case replaces that detail before it
  // opens the dialog.
  store.add(summary(5, "x", "media", "abierto", ""), Json::object());
  store.install(service.server);
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.set_detail("5", c.detail);
    auto d = open_detail("5");
    EXPECT_EQ(text(d->title_label), c.title);
    EXPECT_EQ(text(d->info_label), c.info);
    EXPECT_EQ(content(d->conversation_text), c.conversation);
    call({"destroy", d->path()});
  }
}

TEST_F(SupportDialogTest, FailedLoadTurnsTheTitleIntoTheError) {
  // The last two bodies pin the reported position of a JSON error. In the final one the second
  // line is a space, "status" in quotes at columns 2 to 9, a colon and a space, so the unquoted
  // word starts at column 12. "[1, 2]" parses but is not an object, and so gets a message of its
  // own.
  struct Case {
    int status;
    std::string body;
    const char* title;
  } cases[] = {
      {401, "{}", "Error: Sesión expirada. Reinicie la aplicación."},
      {404, "{}", "Error: Error del servidor (código 404)."},
      {200, "[1, 2]", "Error: Respuesta del servidor no válida."},
      {200, "<html>Mantenimiento</html>",
       "Error: La respuesta no es JSON válido (línea 1, columna 1)."},
      {200, "{\"subject\": \"a\",\n \"status\": abierto}",
       "Error: La respuesta no es JSON válido (línea 2, columna 12)."},
  };
  service.server.Get(R"(/api/v1/tickets/(\d+))",
                     [&](const httplib::Request&, httplib::Response& res) {
                       // The request number picks the case, which holds because each opening sends
                       // exactly one request here. An extra request would shift all later cases.
                       const auto& c = cases[calls.fetch_add(1)];
                       res.status = c.status;
                       res.set_content(c.body, "application/json");
                     });
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto d = open_detail("1");
    EXPECT_EQ(text(d->title_label), c.title);
    EXPECT_EQ(style(d->title_label), "Title.TLabel");
    // A first load that fails has nothing earlier to show, so the other parts stay empty.
    EXPECT_EQ(text(d->info_label), "");
    EXPECT_EQ(content(d->conversation_text), "");
    call({"destroy", d->path()});
  }
}

// Runs the whole path: send a ticket, open it from the list, reply, and see both the conversation
// and the list behind it refreshed.
TEST_F(SupportDialogTest, TicketFromTheListGetsAReplyAndTheListIsReloaded) {
  store.install(service.server);
  start();
  auto d = open_support();
  call({d->subject_entry, "insert", "0", "Certificado caducado"});
  type_into_text(d->description_text, "No me deja entrar.");
  call({d->send_btn, "invoke"});
  settle();
  show_list_tab(*d);
  ASSERT_EQ(rows(*d), std::vector<std::string>{"100"});
  // Taken after the send has settled, so the check at the end counts just the reload caused by the
  // reply.
  const int list_loads = service.count("GET", "/api/v1/tickets");

  call({d->tickets_tree, "selection", "set", "100"});
  // The selection set above decides which ticket opens; the click just has to reach the tree.
  double_click(d->tickets_tree, 100, 40);
  settle();
  auto detail = d->last_detail();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(text(detail->title_label), "Certificado caducado");
  EXPECT_EQ(text(detail->info_label), "Estado: Abierto | Prioridad: Media");

  type_into_text(detail->reply_text, "\n  Adjunto la captura.  \n");
  call({detail->send_btn, "invoke"});
  // Read before settling, while the answer cannot have been handled yet.
  EXPECT_EQ(text(detail->status_label), "Enviando...");
  EXPECT_EQ(style(detail->status_label), "StatusMuted.TLabel");
  settle();

  const auto posts = service.seen("POST", "/api/v1/tickets/100/messages");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"body":"Adjunto la captura."})");
  // Unlike a sent ticket, a sent reply leaves no confirmation: the status line is cleared and the
  // new message in the conversation shows the success.
  EXPECT_EQ(text(detail->status_label), "");
  EXPECT_EQ(content(detail->reply_text), "");
  const std::string conversation = content(detail->conversation_text);
  const std::string tail = "Tú   2024-05-03 09:15\nAdjunto la captura.\n\n";
  ASSERT_GE(conversation.size(), tail.size());
  // Compares the end of the text, since the creation time of the ticket's first entry is not the
  // point here.
  EXPECT_EQ(conversation.substr(conversation.size() - tail.size()), tail);
  // Searches backwards from the end for the last stretch tagged as the user's name, and gives its
  // start and end. The reply must therefore be the newest entry and be marked as the user's.
  const auto last_author =
      interp().call_list({detail->conversation_text, "tag", "prevrange", "user_name", "end"});
  ASSERT_EQ(last_author.size(), 2u);
  EXPECT_EQ(call({detail->conversation_text, "get", last_author[0], last_author[1]}), "Tú ");
  EXPECT_EQ(call({detail->conversation_text, "get", last_author[0], last_author[0] + " lineend"}),
            "Tú   2024-05-03 09:15");
  // Not empty means visible, so the reload scrolled down to the new reply.
  EXPECT_NE(call({detail->conversation_text, "bbox", last_author[0]}), "");
  // One load from opening and one after the reply.
  EXPECT_EQ(service.count("GET", "/api/v1/tickets/100"), 2);
  EXPECT_EQ(service.count("GET", "/api/v1/tickets"), list_loads + 1);
}

TEST_F(SupportDialogTest, BlankReplyDoesNothing) {
  store.add(summary(5, "x", "media", "abierto", ""), sample_detail());
  store.install(service.server);
  start();
  auto d = open_detail("5");
  type_into_text(d->reply_text, " \n\t\n ");
  call({d->send_btn, "invoke"});
  settle();
  // A blank reply is ignored in silence, whereas a blank ticket form shows an error.
  EXPECT_EQ(text(d->status_label), "");
  EXPECT_EQ(service.count("POST", "/api/v1/tickets/5/messages"), 0);
}

TEST_F(SupportDialogTest, ReplyThatCannotConnectKeepsTheText) {
  store.add(summary(5, "x", "media", "abierto", ""), sample_detail());
  store.install(service.server);
  start();
  auto d = open_detail("5");
  // Changed once the conversation has loaded, so that the reply is the request that fails.
  gui.ctx.client.base_url =
      "https://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/api/v1";
  type_into_text(d->reply_text, "Hola");
  call({d->send_btn, "invoke"});
  settle();
  EXPECT_EQ(text(d->status_label), "Error: No se pudo conectar con el servidor.");
  EXPECT_EQ(style(d->status_label), "StatusErr.TLabel");
  EXPECT_EQ(content(d->reply_text), "Hola");
  // A failed reply is reported in the status line; the title changes to an error when a load
  // fails.
  EXPECT_EQ(text(d->title_label), "No arranca");
}

TEST_F(SupportDialogTest, FailedReloadAfterAReplyKeepsTheEarlierConversation) {
  // Registered before the store's handlers, so it answers the loads while the store accepts the
  // reply. The first load succeeds and the reload after the reply gets a 500.
  service.server.Get(R"(/api/v1/tickets/5)", [&](const httplib::Request&, httplib::Response& res) {
    if (calls.fetch_add(1) == 0) return reply_json(res, 200, sample_detail());
    reply_json(res, 500, {{"detail", "caido"}});
  });
  store.add(summary(5, "x", "media", "abierto", ""), sample_detail());
  store.install(service.server);
  start();
  auto d = open_detail("5");
  const std::string before = content(d->conversation_text);
  type_into_text(d->reply_text, "Nuevo mensaje");
  call({d->send_btn, "invoke"});
  settle();
  EXPECT_EQ(service.count("POST", "/api/v1/tickets/5/messages"), 1);
  EXPECT_EQ(text(d->title_label), "Error: Error del servidor (código 500).");
  // A failed reload replaces the title alone. The earlier text and the info line stay, even though
  // the reply just sent is missing from them.
  EXPECT_EQ(content(d->conversation_text), before);
  EXPECT_EQ(text(d->info_label), "Estado: En progreso | Prioridad: Alta");
}

TEST_F(SupportDialogTest, TicketIdIsPlainTextInTheTitleAndOneSegmentInTheAddress) {
  const auto marker = gui.dir.path() / "INJECTED";
  // The id contains a slash, spaces, brackets, a dollar sign and an unmatched brace. Were it
  // evaluated as Tcl, the bracketed command would create the marker file, whose absence is checked
  // at the end.
  const std::string id = "../x [exec touch " + marker.string() + "] $env(HOME) {";
  const auto record = [&](const httplib::Request& req, httplib::Response& res) {
    {
      // The block releases the mutex before the answer is built, so it guards nothing but the
      // list.
      std::lock_guard lock(mutex);
      targets.push_back(req.target);
    }
    reply_json(res, 200, sample_detail());
  };
  // The decoded path holds the id's "/" again, hence the wide patterns.
  service.server.Post(R"(/api/v1/tickets/(.+)/messages)", record);
  service.server.Get(R"(/api/v1/tickets/(.+))", record);
  start();
  auto d = open_detail(id);
  EXPECT_EQ(call({"wm", "title", d->path()}), "Ticket #" + id);
  type_into_text(d->reply_text, "ok");
  call({d->send_btn, "invoke"});
  settle();
  const std::string segment = auth::path_segment(id);
  // The slash must be escaped, or the id would spread over several path segments and name another
  // resource.
  EXPECT_EQ(segment.find('/'), std::string::npos);
  // The raw target is recorded, before any decoding. The three entries are the load, the reply and
  // the reload after it, each with the same escaped segment.
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/v1/tickets/" + segment,
                                               "/api/v1/tickets/" + segment + "/messages",
                                               "/api/v1/tickets/" + segment}));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// --- Late completions ----------------------------------------------------------------------------

TEST_F(SupportDialogTest, ClosingWhileAnswersArePendingChangesNothingAfterwards) {
  // Makes a handler that reports its arrival and then waits at the gate. The body is captured by
  // copy, because the parameter is gone by the time a request comes in.
  const auto slow = [&](const Json& body) {
    return [&, body](const httplib::Request&, httplib::Response& res) {
      ++calls;
      gate.wait();
      reply_json(res, 200, body);
    };
  };
  service.server.Get("/api/v1/tickets",
                     slow(Json::array({summary(1, "Uno", "baja", "abierto", "")})));
  service.server.Post("/api/v1/tickets", slow(Json::object()));
  service.server.Get(R"(/api/v1/tickets/(\d+))", slow(sample_detail()));
  service.server.Post(R"(/api/v1/tickets/(\d+)/messages)", slow(Json::object()));
  start();

  // The support dialog with its list load and a send pending, and a conversation with its load
  // and a reply pending; then everything is closed before any answer.
  auto support = SupportDialog::open(gui.ctx, kMain);
  call({support->subject_entry, "insert", "0", "Asunto"});
  type_into_text(support->description_text, "Texto");
  call({support->send_btn, "invoke"});
  // Opened over the support dialog and given a pointer to it, as a child window, so that
  // destroying the support window takes this one along.
  auto detail = TicketDetailDialog::open(gui.ctx, support->path(), "1", support);
  type_into_text(detail->reply_text, "Hola");
  call({detail->send_btn, "invoke"});
  // Waits until the list load, the ticket, the detail load and the reply are all held in their
  // handlers. Closing earlier could leave a request that had not yet been sent.
  ASSERT_TRUE(gui_test::wait_until([&] { return calls.load() == 4; }));

  std::weak_ptr<SupportDialog> weak_support = support;
  std::weak_ptr<TicketDetailDialog> weak_detail = detail;
  // The test gives up its own references, so that expiry below depends on what the windows and the
  // pending work hold.
  support.reset();
  detail.reset();
  const std::string support_path = weak_support.lock()->path();
  call({"destroy", support_path});
  // Checked while the four answers are still held back: pending work must not keep a closed dialog
  // alive.
  EXPECT_TRUE(weak_support.expired());
  EXPECT_TRUE(weak_detail.expired());
  // Taken before the gate opens, so any work begun by a completion afterwards raises the count.
  const int started = settler.started();

  gate.release();
  settle();
  EXPECT_FALSE(interp().exists(support_path));
  EXPECT_EQ(settler.started(), started);  // no reload started by a late completion
  // The same four requests as before: a completed send or reply must not reload anything for a
  // dialog that is gone.
  EXPECT_EQ(service.server.requests().size(), 4u);
}

// --- Pictures for review -------------------------------------------------------------------------

TEST_F(SupportDialogTest, Screenshots) {
  store.add(
      summary(12, "No arranca tras actualizar", "alta", "en_progreso", "2024-05-01T10:20:30Z"),
      sample_detail());
  store.add(summary(9, "Duda sobre representacion", "baja", "resuelto", "2024-04-11T08:00:00Z"),
            sample_detail());
  store.install(service.server);
  start();
  // Pictures go into a subdirectory that is created if needed; an existing one is no error.
  const auto dir = gui_test::screenshot_dir() / "support";
  std::filesystem::create_directories(dir);
  auto d = open_support();
  call({d->subject_entry, "insert", "0", "No puedo firmar en la sede"});
  type_into_text(d->description_text, "Al pulsar Firmar aparece un aviso de certificado.");
  // Sent before the picture so that it shows the confirmation, which also adds a third ticket to
  // the list.
  call({d->send_btn, "invoke"});
  settle();
  EXPECT_TRUE(gui_test::screenshot(d->path(), dir / "support_new_ticket.png"));
  show_list_tab(*d);
  EXPECT_TRUE(gui_test::screenshot(d->path(), dir / "support_my_tickets.png"));
  call({"wm", "geometry", d->path(), "500x400"});
  interp().update();
  EXPECT_TRUE(gui_test::screenshot(d->path(), dir / "support_my_tickets_min.png"));
  // Back to the normal size after the picture at the minimum, before the conversation is opened.
  call({"wm", "geometry", d->path(), "680x520"});
  interp().update();
  call({d->tickets_tree, "selection", "set", "12"});
  // Calls the handler directly, since it goes by the selection and needs no pointer position.
  d->_on_ticket_double_click();
  settle();
  ASSERT_NE(d->last_detail(), nullptr);
  EXPECT_TRUE(gui_test::screenshot(d->last_detail()->path(), dir / "ticket_conversation.png"));
  call({"wm", "geometry", d->last_detail()->path(), "400x350"});
  interp().update();
  EXPECT_TRUE(gui_test::screenshot(d->last_detail()->path(), dir / "ticket_conversation_min.png"));
}

}  // namespace
}  // namespace oblenta::ui
