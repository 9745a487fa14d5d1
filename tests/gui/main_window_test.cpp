#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "oblenta/autoselect/rules.h"
#include "oblenta/inventory/store.h"
#include "oblenta/ui/tooltip.h"
#include "tests/base/test_files.h"
#include "tests/gui/main_window_fixture.h"
#include "tk/window.h"

namespace oblenta::gui_test {
namespace {

TEST_F(MainWindowTest, ConstructionBuildsTheWindowAsLaidOut) {
  g.set_certs(sample_certs());
  std::promise<void> release;
  auto released = release.get_future().share();
  g.set_loader([released] {
    released.wait();
    return sample_certs();
  });
  open(/*wait_for_load=*/false);
  const std::string w = app->path();
  pump();

  EXPECT_EQ(call({"wm", "title", w}), "Oblenta");
  EXPECT_EQ(call({"wm", "minsize", w}), "850 500");
  EXPECT_EQ(call({"winfo", "width", w}), "1020");
  EXPECT_EQ(call({"winfo", "height", w}), "660");
  EXPECT_EQ(call({"wm", "resizable", w}), "1 1");
  // Centred on the screen.
  const int sw = std::stoi(call({"winfo", "screenwidth", w}));
  const int sh = std::stoi(call({"winfo", "screenheight", w}));
  EXPECT_EQ(call({"wm", "geometry", w}), "1020x660+" + std::to_string(tk::floor_half(sw - 1020)) +
                                             "+" + std::to_string(tk::floor_half(sh - 660)));

  // Header.
  EXPECT_EQ(text(w + ".header.title"), "Oblenta");
  EXPECT_EQ(style(w + ".header.title"), "Title.TLabel");
  EXPECT_EQ(text(w + ".header.version"), "v3.1.0");
  EXPECT_EQ(style(w + ".header.version"), "Subtitle.TLabel");
  EXPECT_EQ(app->widgets().support_btn, w + ".header.support_btn");
  EXPECT_EQ(text(app->widgets().support_btn), "Soporte");
  EXPECT_EQ(text(app->widgets().refresh_btn), "Actualizar (F5)");
  EXPECT_EQ(app->widgets()._update_container, w + "._update_container");
  EXPECT_EQ(call({"winfo", "children", app->widgets()._update_container}), "");

  // Search and filter rows.
  EXPECT_EQ(app->widgets().search_entry, w + ".search.search_entry");
  EXPECT_EQ(call({app->widgets().search_entry, "cget", "-font"}), "{Segoe UI} 12");
  EXPECT_EQ(call({"focus", "-lastfor", w}), app->widgets().search_entry);
  EXPECT_EQ(var(app->widgets().search_var), "");
  EXPECT_EQ(var(app->widgets().tipo_var), "all");
  EXPECT_EQ(var(app->widgets().status_var), "all");
  EXPECT_EQ(var(app->widgets().browser_var), "Edge");
  EXPECT_EQ(text(w + ".filters.tipo_repres"), "Repres.");
  EXPECT_EQ(call({w + ".filters.tipo_repres", "cget", "-value"}), "Representacion");
  EXPECT_EQ(text(w + ".filters.status_por_expirar"), "Por exp.");
  EXPECT_EQ(call({w + ".filters.status_por_expirar", "cget", "-value"}), "por_expirar");

  // Info bar and the loading state.
  EXPECT_EQ(app->widgets().counter_label, w + ".info.counter_label");
  EXPECT_EQ(style(app->widgets().counter_label), "Counter.TLabel");
  EXPECT_EQ(style(app->widgets().active_label), "Active.TLabel");
  EXPECT_EQ(counter(), "");
  EXPECT_TRUE(packed(app->widgets().loading_label));
  EXPECT_EQ(text(app->widgets().loading_label), "Cargando certificados...");
  EXPECT_EQ(call({app->widgets().loading_label, "cget", "-foreground"}), "#64748b");
  EXPECT_EQ(call({app->widgets().loading_label, "cget", "-font"}), "{Segoe UI} 11");
  const std::string info = call({"pack", "info", app->widgets().loading_label});
  EXPECT_NE(info.find("-pady 30"), std::string::npos) << info;
  EXPECT_FALSE(packed(app->widgets()._cert_tree_frame));

  // The list's columns.
  EXPECT_EQ(call({app->widgets().cert_tree, "cget", "-columns"}),
            "nombre dni organizacion tipo estado caduca");
  EXPECT_EQ(call({app->widgets().cert_tree, "cget", "-show"}), "headings");
  EXPECT_EQ(call({app->widgets().cert_tree, "cget", "-selectmode"}), "browse");
  EXPECT_EQ(call({app->widgets().cert_tree, "heading", "organizacion", "-text"}), "Organización");
  EXPECT_EQ(call({app->widgets().cert_tree, "column", "organizacion", "-width"}), "260");
  // A column shrinks no further than its heading and its fixed values need.
  const auto need = [&](const char* font_style, const char* text) {
    const std::string font = call({"ttk::style", "lookup", font_style, "-font"});
    return std::stoi(call({"font", "measure", font, text}));
  };
  const auto minwidth = [&](const char* id) {
    return std::stoi(call({app->widgets().cert_tree, "column", id, "-minwidth"}));
  };
  EXPECT_GE(minwidth("caduca"), std::max(65, need("Treeview", "00/00/0000")));
  EXPECT_GE(minwidth("tipo"), std::max(70, need("Treeview", "Representación")));
  EXPECT_GE(minwidth("estado"), std::max(60, need("Treeview", "Por expirar")));
  EXPECT_GE(minwidth("organizacion"), std::max(100, need("Treeview.Heading", "Organización")));
  EXPECT_EQ(minwidth("nombre"), 120);
  EXPECT_EQ(call({app->widgets().cert_tree, "tag", "configure", "por_expirar", "-foreground"}),
            "#d97706");

  // Bottom rows.
  EXPECT_EQ(text(app->widgets().activate_btn), "Activar y abrir");
  EXPECT_EQ(style(app->widgets().activate_btn), "Primary.TButton");
  EXPECT_EQ(text(app->widgets().deactivate_btn), "Desactivar");
  EXPECT_EQ(style(app->widgets().deactivate_btn), "Danger.TButton");
  EXPECT_EQ(call({app->widgets().browser_combo, "cget", "-values"}), "Edge Chrome Firefox");
  EXPECT_EQ(call({app->widgets().browser_combo, "cget", "-state"}), "readonly");
  EXPECT_EQ(call({app->widgets().access_combo, "cget", "-height"}), "20");
  EXPECT_EQ(style(app->widgets().status_label), "Status.TLabel");
  // Wrapped at its own width: the window's less its margins, not at a fixed 950.
  EXPECT_EQ(call({app->widgets().status_label, "cget", "-wraplength"}),
            call({"winfo", "width", app->widgets().status_label}));
  EXPECT_EQ(text(app->widgets().status_label), "");

  release.set_value();
  finish_loads();
  EXPECT_FALSE(packed(app->widgets().loading_label));
  EXPECT_TRUE(packed(app->widgets()._cert_tree_frame));
  const std::string tree_info = call({"pack", "info", app->widgets()._cert_tree_frame});
  EXPECT_NE(tree_info.find("-padx 10"), std::string::npos) << tree_info;
  EXPECT_EQ(counter(), "4 de 4 certificados");
}

// Where a widget stands inside its toplevel, and how wide it is.
struct Box {
  // Pixels from the toplevel's left edge. right is left plus the width, so it lies just past the
  // widget: left 10 and width 50 give right 60, and a neighbour that starts at 60 touches without
  // overlapping.
  int left, right;
};

// At every size the window allows, from the smallest, nothing is cut: the list's scroll bar
// shows, the columns fit beside it with "Representación", "Por expirar" and the dates whole, a
// long active name is shortened with an ellipsis beside the counter and shown whole in a tip,
// the header buttons stand apart and the status line wraps inside the window.
TEST_F(MainWindowTest, NothingIsCutAtAnyAllowedSize) {
  const std::string long_cn =
      "99999999R MARIA DEL CARMEN FERNANDEZ DE LA TORRE Y SANCHEZ-ALBORNOZ DE LOS MONTEROS Y "
      "VILLALOBOS (R: A87654321)";
  std::vector<Json> certs = sample_certs();
  certs.push_back(make_cert("EEEE5555",
                            "CN=" + long_cn + ", O=CONSTRUCCIONES DEL MEDITERRANEO SA, C=ES",
                            days_from_now(20), "CN=AC Representacion, O=FNMT-RCM, C=ES"));
  g.set_certs(certs);
  g.ctx.tooltip_delay_ms = 1;
  const Json rules = Json::parse(R"([{"pattern": "https://[*.]a.es",
      "filter": {"ISSUER": {"CN": "X"}, "SUBJECT": {"CN": ")" +
                                 long_cn + R"("}}}])");
  autoselect::_write_policies(g.ctx.cfg, rules);
  autoselect::_sync_to_registry(g.registry, rules);
  open();
  const std::string w = app->path();
  const std::string scroll = app->widgets()._cert_tree_frame + ".scroll";
  auto box = [&](const std::string& widget) {
    const int left =
        std::stoi(call({"winfo", "rootx", widget})) - std::stoi(call({"winfo", "rootx", w}));
    return Box{left, left + std::stoi(call({"winfo", "width", widget}))};
  };
  auto column_width = [&](const char* id) {
    return std::stoi(call({app->widgets().cert_tree, "column", id, "-width"}));
  };
  auto cell_need = [&](const char* text) {
    const std::string font = call({"ttk::style", "lookup", "Treeview", "-font"});
    return std::stoi(call({"font", "measure", font, text}));
  };
  for (const char* size : {"850x500", "900x560", "1020x660", "1280x800"}) {
    SCOPED_TRACE(size);
    call({"wm", "geometry", w, std::string(size) + "+0+0"});
    pump();
    const int width = std::stoi(call({"winfo", "width", w}));
    ASSERT_EQ(std::to_string(width), std::string(size).substr(0, std::string(size).find('x')));

    // The scroll bar, inside the window.
    EXPECT_EQ(call({"winfo", "ismapped", scroll}), "1");
    const Box bar = box(scroll);
    EXPECT_GE(bar.right - bar.left, 10);
    EXPECT_LE(bar.right, width);
    // The columns fit between the list's left edge and the scroll bar.
    int total = 0;
    for (const char* id : {"nombre", "dni", "organizacion", "tipo", "estado", "caduca"})
      total += column_width(id);
    EXPECT_LE(box(app->widgets().cert_tree).left + total, bar.left + 2);
    EXPECT_GE(column_width("tipo"), cell_need("Representación"));
    EXPECT_GE(column_width("estado"), cell_need("Por expirar"));
    EXPECT_GE(column_width("caduca"), cell_need("00/00/0000"));
    EXPECT_GE(column_width("dni"), cell_need("00000000T"));

    // The active label: shortened beside the counter, never over it.
    const std::string shown = text(app->widgets().active_label);
    const Box counter_box = box(app->widgets().counter_label);
    const Box active_box = box(app->widgets().active_label);
    EXPECT_GE(active_box.left, counter_box.right) << shown;
    EXPECT_LE(active_box.right, width);
    EXPECT_EQ(std::stoi(call({"winfo", "reqwidth", app->widgets().active_label})),
              active_box.right - active_box.left)
        << shown;
    if (shown != "Activo: " + long_cn) {
      EXPECT_TRUE(shown.ends_with("\u2026")) << shown;
      EXPECT_EQ(("Activo: " + long_cn).rfind(shown.substr(0, shown.size() - 3), 0), 0u);
    }

    // The header buttons, apart.
    EXPECT_GE(box(app->widgets().support_btn).left - box(app->widgets().refresh_btn).right, 8);

    // The status line wraps inside the window.
    call(
        {app->widgets().status_label, "configure", "-text", std::string(400, 'x') + " " + long_cn});
    pump();
    EXPECT_LE(std::stoi(call({app->widgets().status_label, "cget", "-wraplength"})),
              box(app->widgets().status_label).right - box(app->widgets().status_label).left);
  }

  // At the smallest size the name does not fit: the tip under the pointer shows it whole.
  call({"wm", "geometry", w, "850x500+0+0"});
  pump();
  ASSERT_TRUE(text(app->widgets().active_label).ends_with("\u2026"));
  call({"event", "generate", app->widgets().active_label, "<Enter>", "-x", "4", "-y", "4"});
  const std::string tip = ui::tooltip_path(app->widgets().active_label);
  ASSERT_TRUE(wait_until([&] { return interp().exists(tip); }));
  EXPECT_EQ(call({tip + ".text", "cget", "-text"}), "Activo: " + long_cn);
  call({"event", "generate", app->widgets().active_label, "<Leave>"});
  pump();
  EXPECT_FALSE(interp().exists(tip));
  // Wide enough, the name is shown whole and there is no tip.
  call({"wm", "geometry", w, "1600x800+0+0"});
  pump();
  if (text(app->widgets().active_label) == "Activo: " + long_cn) {
    call({"event", "generate", app->widgets().active_label, "<Enter>", "-x", "4", "-y", "4"});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pump();
    EXPECT_FALSE(interp().exists(tip));
  }
}

TEST_F(MainWindowTest, LoadShowsTheRecordsInStoreOrder) {
  g.set_certs(sample_certs());
  const Json rules = Json::parse(R"([{"pattern": "https://[*.]a.es",
      "filter": {"ISSUER": {"CN": "X"}, "SUBJECT": {"CN": "GARCIA LOPEZ ANA - 00000000T"}}}])");
  autoselect::_write_policies(g.ctx.cfg, rules);
  autoselect::_sync_to_registry(g.registry, rules);
  open();
  EXPECT_EQ(rows(), (std::vector<std::string>{"AAAA1111", "BBBB2222", "CCCC3333", "DDDD4444"}));
  EXPECT_EQ(cells("AAAA1111"), (std::vector<std::string>{"ANA GARCIA LOPEZ", "00000000T", "",
                                                         "Personal", "Válido", "14/05/2099"}));
  EXPECT_EQ(cells("BBBB2222"),
            (std::vector<std::string>{"PEDRO RUIZ", "11111111H", "SOCIEDAD LIMITADA EJEMPLO SL",
                                      "Representación", "Válido", "31/01/2099"}));
  EXPECT_EQ(cells("CCCC3333")[4], "Expirado");
  EXPECT_EQ(cells("DDDD4444")[4], "Por expirar");
  EXPECT_EQ(call({app->widgets().cert_tree, "item", "CCCC3333", "-tags"}), "expirado");
  EXPECT_EQ(call({app->widgets().cert_tree, "item", "DDDD4444", "-tags"}), "por_expirar");
  EXPECT_EQ(counter(), "4 de 4 certificados");
  EXPECT_EQ(text(app->widgets().active_label), "Activo: GARCIA LOPEZ ANA - 00000000T");
}

TEST_F(MainWindowTest, OddRecordsAndAnEmptyStore) {
  Json odd = make_cert("", "CN=SIN HUELLA, C=ES", "");
  odd["status"] = "revocado";
  Json twin = make_cert("EEEE5555", "CN=GEMELO UNO, C=ES", "31/12/2030");
  Json twin2 = make_cert("EEEE5555", "CN=GEMELO DOS, C=ES", "2099-01-01");
  g.set_certs({odd, twin, twin2});
  open();
  const auto ids = rows();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[1], "EEEE5555");
  EXPECT_EQ(cells(ids[0]),
            (std::vector<std::string>{"SIN HUELLA", "", "", "Personal", "revocado", "\u2014"}));
  EXPECT_EQ(call({app->widgets().cert_tree, "tag", "configure", "revocado", "-foreground"}), "");
  EXPECT_EQ(cells(ids[1])[5], "31/12/2030");
  // Rows without a thumbprint of their own still give their own record.
  select_row(ids[2]);
  auto cert = app->_get_selected_cert();
  ASSERT_TRUE(cert);
  EXPECT_EQ(text_of(*cert, "display_name"), "GEMELO DOS");
  select_row(ids[0]);
  cert = app->_get_selected_cert();
  ASSERT_TRUE(cert);
  EXPECT_EQ(text_of(*cert, "display_name"), "SIN HUELLA");

  g.set_certs({});
  press_key(app->path(), "<F5>");
  finish_loads();
  EXPECT_EQ(rows(), std::vector<std::string>{});
  EXPECT_EQ(counter(), "0 de 0 certificados");
}

TEST_F(MainWindowTest, FiltersCombineTypeStatusAndEveryTerm) {
  g.ctx.search_debounce_ms = 1;
  g.set_certs(sample_certs());
  open();
  struct Case {
    const char* search;
    const char* tipo;
    const char* status;
    std::vector<std::string> ids;
  } cases[] = {
      {"", "all", "all", {"AAAA1111", "BBBB2222", "CCCC3333", "DDDD4444"}},
      {"  sociedad  limitada ", "all", "all", {"BBBB2222", "DDDD4444"}},
      {"LIMITADA sociedad", "all", "all", {"BBBB2222", "DDDD4444"}},
      {"limitada sociedad", "Personal", "all", {"DDDD4444"}},
      {"", "Representacion", "all", {"BBBB2222"}},
      {"", "all", "expirado", {"CCCC3333"}},
      {"", "all", "por_expirar", {"DDDD4444"}},
      {"", "Personal", "valido", {"AAAA1111"}},
      {"7c8d", "all", "all", {"CCCC3333"}},             // serial number
      {"dddd44", "all", "all", {"DDDD4444"}},           // thumbprint
      {"entidad emisora", "all", "all", {"DDDD4444"}},  // issuer's whole name, no CN
      {"accv", "all", "all", {"CCCC3333"}},             // issuer's short name
      {"idces-00000000t", "all", "all", {"AAAA1111"}},  // full subject
      {"pedro empresa", "all", "all", {"BBBB2222"}},    // friendly name
      {"ruiz11111111h", "all", "all", {}},              // never across two fields
      {"nadie", "all", "all", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.search + "' " + c.tipo + " " + c.status);
    set(app->widgets().tipo_var, c.tipo);
    set(app->widgets().status_var, c.status);
    search(c.search);
    EXPECT_EQ(rows(), c.ids);
    // The second number is always what was loaded.
    EXPECT_EQ(counter(), std::to_string(c.ids.size()) + " de 4 certificados");
  }
}

TEST_F(MainWindowTest, SearchUsesUnicodeLowerCase) {
  g.ctx.search_debounce_ms = 1;
  g.set_certs({make_cert("F1", "CN=ÑANDÚ IBÁÑEZ ÉLODIE - 33333333P, C=ES", "2099-01-01"),
               make_cert("F2", "CN=OTRO, C=ES", "2099-01-01")});
  open();
  // Lower-casing only ASCII letters would leave the Ñ and Ú of the subject as they are, and these
  // terms would find nothing.
  search("ibáñez ñandú");
  EXPECT_EQ(rows(), std::vector<std::string>{"F1"});
  // Typed in capitals, so the search text has to be lowered as well as the record's.
  search("ÉLODIE");
  EXPECT_EQ(rows(), std::vector<std::string>{"F1"});
}

// People type without accents and in any case; the fields keep theirs.
TEST_F(MainWindowTest, SearchFoldsAccentsAndCase) {
  g.ctx.search_debounce_ms = 1;
  g.set_certs({make_cert("P1", "CN=PEÑA GARCÍA MARÍA JOSÉ - 44444444A, C=ES", "2099-01-01"),
               make_cert("P2", "CN=PENALVA RUIZ JOSE - 55555555B, C=ES", "2099-01-01"),
               make_cert("P3", "CN=OTRO, C=ES", "2099-01-01")});
  open();
  const struct {
    const char* search;
    std::vector<std::string> ids;
  } cases[] = {
      {"pena", {"P1", "P2"}},  {"peña", {"P1", "P2"}},  // folded on both sides
      {"maria jose", {"P1"}},  {"MARÍA josé", {"P1"}}, {"jose", {"P1", "P2"}},
      {"garcia pena", {"P1"}}, {"pená", {"P1", "P2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    search(c.search);
    EXPECT_EQ(rows(), c.ids);
  }
}

TEST_F(MainWindowTest, SearchWaitsForAPauseInTyping) {
  EXPECT_EQ(ui::AppContext{}.search_debounce_ms, 150);
  g.ctx.search_debounce_ms = 3600000;  // never fires within the test
  g.set_certs(sample_certs());
  open();
  set(app->widgets().search_var, "p");
  ASSERT_TRUE(app->search_timer());
  const std::string first = *app->search_timer();
  set(app->widgets().search_var, "pe");
  set(app->widgets().search_var, "ped");
  ASSERT_TRUE(app->search_timer());
  pump();
  // Each change replaced the pending timer; the list has not moved yet.
  EXPECT_THROW(call({"after", "info", first}), tk::TclError);
  EXPECT_NO_THROW(call({"after", "info", *app->search_timer()}));
  EXPECT_EQ(rows().size(), 4u);
  EXPECT_EQ(counter(), "4 de 4 certificados");
  // A radio button applies at once, with the text typed so far.
  set(app->widgets().tipo_var, "Representacion");
  EXPECT_EQ(rows(), std::vector<std::string>{"BBBB2222"});
  EXPECT_EQ(counter(), "1 de 4 certificados");
}

TEST_F(MainWindowTest, TheDebounceTimerRefreshesOnceItRuns) {
  g.ctx.search_debounce_ms = 20;
  g.set_certs(sample_certs());
  open();
  set(app->widgets().search_var, "garcia");
  EXPECT_EQ(rows().size(), 4u);
  ASSERT_TRUE(wait_until([&] { return rows().size() == 1; }));
  EXPECT_EQ(rows(), std::vector<std::string>{"AAAA1111"});
  EXPECT_FALSE(app->search_timer());
}

// What the error box says when the store query fails: Spanish, whoever wrote the failure.
TEST_F(MainWindowTest, AFailedLoadIsReportedInSpanish) {
  // Each case runs the real store query over the faked process runner, so the texts checked are
  // those the query itself produces. The parameter g hides the fixture's context and stands for
  // the case's own.
  const struct {
    const char* what;
    std::function<void(GuiContext&)> arrange;
    std::string expected;
  } cases[] = {
      {"PowerShell prints what is no JSON",
       [](GuiContext& g) {
         // Exit status 0 with output that is not JSON: the process counts as successful and it is
         // the parsing that fails.
         g.processes.push_result(0, "error");
         g.set_loader([&g] { return inventory::get_certificates_from_store(g.processes, g.env); });
       },
       "La respuesta no es JSON válido (línea 1, columna 1)."},
      {"PowerShell cannot be started",
       [](GuiContext& g) {
         g.processes.push_run_error(fakes::FakeProcessRunner::not_found("powershell"));
         g.set_loader([&g] { return inventory::get_certificates_from_store(g.processes, g.env); });
       },
       "El sistema no pudo completar la operación (powershell): " +
           std::error_code(ENOENT, std::system_category()).message()},
      {"PowerShell prints a number",
       [](GuiContext& g) {
         // This is valid JSON of the wrong shape, so it passes the parser and fails the check for
         // a list.
         g.processes.push_result(0, "42");
         g.set_loader([&g] { return inventory::get_certificates_from_store(g.processes, g.env); });
       },
       "La salida de PowerShell no es una lista de certificados."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A context of its own for each case, so exactly one message is expected. It is declared
    // before the window and therefore outlives it.
    GuiContext fresh;
    c.arrange(fresh);
    auto window = ui::OblentaApp::create(fresh.ctx, ".spanish");
    fresh.join_workers();
    pump();
    ASSERT_EQ(fresh.messages.size(), 1u);
    EXPECT_EQ(fresh.messages[0].text, "No se pudieron cargar los certificados:\n\n" + c.expected);
    // The next case creates its window under the same path, and Tk refuses a name that is still
    // taken.
    call({"destroy", window->path()});
  }
}

TEST_F(MainWindowTest, AFailedReloadKeepsThePreviousRows) {
  g.set_certs(sample_certs());
  open();
  select_row("BBBB2222");
  g.set_load_error("PowerShell error: acceso denegado");
  call({app->widgets().refresh_btn, "invoke"});
  EXPECT_TRUE(packed(app->widgets().loading_label));
  EXPECT_FALSE(packed(app->widgets()._cert_tree_frame));
  EXPECT_EQ(counter(), "");
  finish_loads();
  ASSERT_EQ(g.messages.size(), 1u);
  EXPECT_EQ(g.messages[0].icon, "error");
  EXPECT_EQ(g.messages[0].title, "Error");
  EXPECT_EQ(g.messages[0].text,
            "No se pudieron cargar los certificados:\n\nPowerShell error: acceso denegado");
  EXPECT_FALSE(packed(app->widgets().loading_label));
  EXPECT_TRUE(packed(app->widgets()._cert_tree_frame));
  EXPECT_EQ(rows().size(), 4u);
  EXPECT_EQ(app->all_certs().size(), 4u);
  EXPECT_EQ(counter(), "");
  // A filter click brings the counter back from the previous records.
  set(app->widgets().status_var, "valido");
  EXPECT_EQ(counter(), "2 de 4 certificados");
}

// The haystack is made once per load: a record changed behind the list's back is still found by
// what it held when it was loaded, until the next load.
TEST_F(MainWindowTest, TheSearchTextOfARecordIsMadeOncePerLoad) {
  g.set_certs(sample_certs());
  open();
  set(app->widgets().search_var, "garcia");
  app->_apply_filters();
  const auto first = rows();
  ASSERT_FALSE(first.empty());
  for (auto& cert : const_cast<std::vector<inventory::Record>&>(app->all_certs())) {
    Json changed = cert.to_json();
    changed["display_name"] = "OTRO";
    changed["Subject"] = "CN=OTRO";
    cert = inventory::Record::from_json(changed);
  }
  set(app->widgets().search_var, "garci");
  app->_apply_filters();
  EXPECT_EQ(rows(), first);
  call({app->widgets().refresh_btn, "invoke"});
  finish_loads();
  set(app->widgets().search_var, "garcia");
  app->_apply_filters();
  EXPECT_EQ(rows(), first);  // a fresh load, fresh records
}

// A reload hands the previous records to a worker of their own to be freed.
TEST_F(MainWindowTest, AReloadFreesThePreviousRecordsOffTheGuiThread) {
  g.set_certs(sample_certs());
  auto started = std::make_shared<std::atomic<int>>(0);
  auto start = g.ctx.start_worker;
  g.ctx.start_worker = [start, started](std::function<void()> fn) {
    ++*started;
    start(std::move(fn));
  };
  open();
  const int before = started->load();
  call({app->widgets().refresh_btn, "invoke"});
  finish_loads();
  EXPECT_EQ(started->load() - before, 2);  // the load, then the freeing
  EXPECT_EQ(rows().size(), 4u);
}

// A refill puts back the rows a search left out, in store order, with their own cells, however
// often the search changes.
TEST_F(MainWindowTest, SearchesBackAndForthShowTheirRowsInOrderWithTheirCells) {
  g.ctx.search_debounce_ms = 1;
  g.set_certs(sample_certs());
  open();
  const std::vector<std::string> all = {"AAAA1111", "BBBB2222", "CCCC3333", "DDDD4444"};
  std::map<std::string, std::vector<std::string>> loaded;
  for (const auto& id : all) loaded[id] = cells(id);
  const struct {
    const char* search;
    std::vector<std::string> ids;
  } steps[] = {
      {"limitada", {"BBBB2222", "DDDD4444"}},
      {"", all},
      {"sanz", {"CCCC3333"}},
      {"garcia", {"AAAA1111"}},
      {"nadie", {}},
      {"a", all},
      {"ruiz", {"BBBB2222"}},
      {"", all},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string("'") + step.search + "'");
    search(step.search);
    EXPECT_EQ(rows(), step.ids);
    EXPECT_EQ(counter(), std::to_string(step.ids.size()) + " de 4 certificados");
    for (const auto& id : step.ids) {
      EXPECT_EQ(cells(id), loaded[id]) << id;
      EXPECT_EQ(call({app->widgets().cert_tree, "parent", id}), "");
    }
    // A row left out is still known by its id, and comes back as it was.
    for (const auto& id : all) EXPECT_EQ(call({app->widgets().cert_tree, "exists", id}), "1");
  }
}

// Whatever was selected, a refill leaves nothing selected and no row holding the keyboard's
// focus, the rows that stay as much as those that leave and come back.
TEST_F(MainWindowTest, ARefillLeavesNoRowSelected) {
  g.ctx.search_debounce_ms = 1;
  g.set_certs(sample_certs());
  open();
  const std::string tree = app->widgets().cert_tree;
  const struct {
    const char* selected;
    std::vector<const char*> searches;
  } cases[] = {
      {"BBBB2222", {"sanz", ""}},              // leaves and comes back
      {"AAAA1111", {"garcia"}},                // stays
      {"CCCC3333", {"nadie", "", "sanz"}},     // leaves with every row, comes back alone
      {"DDDD4444", {"limitada", "sociedad"}},  // stays through two refills
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected);
    search("");
    const auto before = cells(c.selected);
    call({tree, "selection", "set", c.selected});
    call({tree, "focus", c.selected});
    for (const char* text : c.searches) search(text);
    EXPECT_EQ(call({tree, "selection"}), "");
    EXPECT_EQ(call({tree, "focus"}), "");
    search("");
    EXPECT_EQ(call({tree, "selection"}), "");
    EXPECT_EQ(cells(c.selected), before);
  }
}

// A new load replaces every row, the ones a search hid too: the changed records show their new
// cells, and no id of the previous load names a row any more.
TEST_F(MainWindowTest, AReloadWithChangedRecordsLeavesNoRowOfThePreviousLoad) {
  g.ctx.search_debounce_ms = 1;
  Json no_id = make_cert("", "CN=SIN HUELLA, C=ES", "2099-01-01");
  std::vector<Json> certs = sample_certs();
  certs.push_back(no_id);
  g.set_certs(certs);
  open();
  const std::string tree = app->widgets().cert_tree;
  const std::string old_made_id = rows().back();  // the list's own id for the row without one
  search("garcia");                               // the others left out, kept
  ASSERT_EQ(rows(), std::vector<std::string>{"AAAA1111"});

  std::vector<Json> changed = sample_certs();
  changed[0] = make_cert("AAAA1111", "CN=GARCIA LOPEZ ANA NUEVA - 00000000T, C=ES", "2001-01-01");
  changed.erase(changed.begin() + 2);  // CCCC3333 is gone
  changed.push_back(make_cert("EEEE5555", "CN=SANZ NUEVO - 44444444A, C=ES", "2099-01-01"));
  changed.push_back(no_id);
  g.set_certs(changed);
  press_key(app->path(), "<F5>");
  finish_loads();
  EXPECT_EQ(rows(), std::vector<std::string>{"AAAA1111"});
  EXPECT_EQ(cells("AAAA1111")[0], "GARCIA LOPEZ ANA NUEVA");
  EXPECT_EQ(call({tree, "exists", "CCCC3333"}), "0");
  EXPECT_EQ(call({tree, "exists", old_made_id}), "0");
  search("");
  const auto ids = rows();
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 4),
            (std::vector<std::string>{"AAAA1111", "BBBB2222", "DDDD4444", "EEEE5555"}));
  EXPECT_NE(ids[4], old_made_id);
  EXPECT_EQ(cells(ids[4])[0], "SIN HUELLA");
  EXPECT_EQ(cells("AAAA1111")[4], "Expirado");
  EXPECT_EQ(call({tree, "item", "AAAA1111", "-tags"}), "expirado");
  EXPECT_EQ(cells("EEEE5555")[0], "SANZ NUEVO");
  EXPECT_EQ(counter(), "5 de 5 certificados");
}

// Rows without a thumbprint, twins and a thumbprint in the form of the list's own ids each show
// once, with their own record, whichever of them a search showed first after the load.
TEST_F(MainWindowTest, RowsWithoutAnIdOfTheirOwnShowOnceEachThroughRefills) {
  g.ctx.search_debounce_ms = 1;
  const std::vector<Json> certs = {
      make_cert("", "CN=SIN HUELLA, C=ES", "2099-01-01"),
      make_cert("EEEE5555", "CN=GEMELO UNO, C=ES", "2099-01-01"),
      make_cert("EEEE5555", "CN=GEMELO DOS, C=ES", "2099-01-01"),
      make_cert("I001", "CN=FORMA PROPIA, C=ES", "2099-01-01"),
      make_cert("", "CN=SIN HUELLA OTRA, C=ES", "2099-01-01"),
  };
  const std::vector<std::string> names = {"SIN HUELLA", "GEMELO UNO", "GEMELO DOS", "FORMA PROPIA",
                                          "SIN HUELLA OTRA"};
  const struct {
    const char* at_load;  // the search when the records arrive
    std::vector<const char*> then;
  } cases[] = {
      {"", {"gemelo", "", "huella", ""}},
      {"gemelo dos", {"", "forma", ""}},
      {"otra", {"forma", "gemelo", ""}},
      {"forma", {"", "huella", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at_load);
    app.reset();
    g.set_certs(certs);
    open(false);
    set(app->widgets().search_var, c.at_load);
    finish_loads();
    ASSERT_TRUE(wait_until([&] { return !app->search_timer(); }));
    for (const char* text : c.then) {
      SCOPED_TRACE(text);
      search(text);
      const auto ids = rows();
      std::vector<std::string> shown;
      for (const auto& id : ids) {
        shown.push_back(cells(id)[0]);
        const inventory::Record* record = app->_record_of_row(id);
        ASSERT_NE(record, nullptr) << id;
        EXPECT_EQ(text_of(*record, "display_name"), cells(id)[0]) << id;
      }
      std::vector<std::string> wanted;
      for (const auto& name : names) {
        if (base::search_fold(name).find(base::search_fold(text)) != std::string::npos) {
          wanted.push_back(name);
        }
      }
      EXPECT_EQ(shown, wanted);
      EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    }
  }
}

TEST_F(MainWindowTest, AReloadDropsTheSelection) {
  g.set_certs(sample_certs());
  open();
  select_row("AAAA1111");
  ASSERT_TRUE(app->_get_selected_cert());
  press_key(app->widgets().search_entry, "<F5>");
  finish_loads();
  EXPECT_EQ(call({app->widgets().cert_tree, "selection"}), "");
  EXPECT_FALSE(app->_get_selected_cert());
  ASSERT_EQ(g.messages.size(), 1u);
  EXPECT_EQ(g.messages[0].icon, "info");
  EXPECT_EQ(g.messages[0].title, "Oblenta");
  EXPECT_EQ(g.messages[0].text, "Selecciona un certificado de la lista.");
}

TEST_F(MainWindowTest, AReloadAskedForDuringALoadWaitsForItAndWins) {
  std::promise<void> first_go;
  auto first = first_go.get_future().share();
  auto calls = std::make_shared<std::atomic<int>>(0);
  // The first load is slow; the store changes meanwhile.
  g.set_loader([first, calls] {
    if (++*calls == 1) {
      first.wait();
      return std::vector<Json>{make_cert("OLD1", "CN=VIEJO, C=ES", "2099-01-01")};
    }
    return std::vector<Json>{make_cert("NEW1", "CN=NUEVO, C=ES", "2099-01-01")};
  });
  open(false);
  ASSERT_TRUE(wait_until([&] { return calls->load() == 1; }));
  // Three more requests while it runs: no second query starts.
  for (int i = 0; i < 3; ++i) press_key(app->widgets().search_entry, "<F5>");
  pump();
  EXPECT_EQ(calls->load(), 1);
  EXPECT_TRUE(packed(app->widgets().loading_label));
  first_go.set_value();
  finish_loads();  // the first query's result starts the one asked for meanwhile
  finish_loads();
  // One query after the first, and it is the one shown.
  EXPECT_EQ(calls->load(), 2);
  EXPECT_EQ(rows(), std::vector<std::string>{"NEW1"});
  EXPECT_FALSE(packed(app->widgets().loading_label));
  EXPECT_TRUE(g.messages.empty());
  // Once none is out, a reload starts its query at once.
  press_key(app->widgets().search_entry, "<F5>");
  finish_loads();
  EXPECT_EQ(calls->load(), 3);
}

TEST_F(MainWindowTest, AResultAfterTheWindowClosedDoesNothing) {
  std::promise<void> go;
  auto released = go.get_future().share();
  g.set_loader([released] {
    released.wait();
    return sample_certs();
  });
  open(false);
  const std::string w = app->path();
  // Closes the window while its load is still out; the worker's result then has nowhere to go.
  app.reset();
  EXPECT_FALSE(interp().exists(w));
  go.set_value();
  // Delivers the late result. Apart from the missing message box, TearDown checks that no
  // event-loop callback raised an error.
  finish_loads();
  EXPECT_TRUE(g.messages.empty());
}

TEST_F(MainWindowTest, AListFileThatCannotBeReadLeavesTheBuiltInListInMemory) {
  // A folder where the access list should be: it can be neither read nor replaced.
  std::filesystem::create_directories(g.ctx.cfg.ACCESSES_FILE / "x");
  open();
  EXPECT_EQ(app->accesses().size(), 10u);
  EXPECT_EQ(var(app->widgets().access_var), text_of(app->accesses()[0], "name"));
  EXPECT_EQ(text(app->widgets().status_label).rfind("Error: ", 0), 0u)
      << text(app->widgets().status_label);
  EXPECT_EQ(style(app->widgets().status_label), "StatusErr.TLabel");
  EXPECT_TRUE(std::filesystem::is_directory(g.ctx.cfg.ACCESSES_FILE));
  // The site list, readable, was loaded and seeded as usual.
  EXPECT_TRUE(std::filesystem::is_regular_file(g.ctx.cfg.SITES_FILE));
}

// Before: the built-in list took the file's place silently.
TEST_F(MainWindowTest, AListFileReplacedByTheBuiltInListIsNamedInTheStatusLine) {
  const auto copy_of = [](std::filesystem::path file) { return file += ".invalid"; };
  const auto& cfg = g.ctx.cfg;
  const struct {
    const char* what;
    const char* sites;    // nullptr: left as seeded
    const char* accesos;  // nullptr: left as seeded
    std::string want;
  } cases[] = {
      {"a hand edit with a typo", "[\"https://[*.]a.es\",]", nullptr,
       "El archivo sites.json no era JSON válido y se ha sustituido por la lista predeterminada; "
       "su contenido anterior está en " +
           base::path_to_utf8(copy_of(cfg.SITES_FILE)) + "."},
      {"both files", "{", "",
       "Los archivos sites.json y accesos.json no eran JSON válido y se han sustituido por las "
       "listas predeterminadas; su contenido anterior está en " +
           base::path_to_utf8(copy_of(cfg.SITES_FILE)) + " y " +
           base::path_to_utf8(copy_of(cfg.ACCESSES_FILE)) + "."},
      {"a byte-order mark before valid JSON is no fault", "\xEF\xBB\xBF[]", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories(cfg.DATA_DIR);
    if (c.sites) test_support::put_file(cfg.SITES_FILE, c.sites);
    if (c.accesos) test_support::put_file(cfg.ACCESSES_FILE, c.accesos);
    open();
    EXPECT_EQ(text(app->widgets().status_label), c.want);
    if (!c.want.empty()) {
      EXPECT_EQ(style(app->widgets().status_label), "StatusErr.TLabel");
    }
    app.reset();
    std::filesystem::remove_all(cfg.DATA_DIR);
  }
}

TEST_F(MainWindowTest, HostileTextIsShownAndSearchedAsPlainText) {
  g.ctx.search_debounce_ms = 1;
  const auto marker = g.dir / "INJECTED";
  const std::string hostile_cn = "[exec touch " + marker.string() + "] $env(HOME) {abc";
  g.set_certs({make_cert("H1", "CN=" + hostile_cn + " - 44444444A, C=ES", "2099-01-01",
                         "CN=[exec touch " + marker.string() + "], C=ES", "{", "$env(HOME)"),
               make_cert("H2", "CN=NORMAL, C=ES", "2099-01-01")});
  open();
  // Wide enough for the whole name in its cell.
  call({"wm", "geometry", app->path(), "1900x660"});
  pump();
  EXPECT_EQ(cells("H1")[0], hostile_cn);
  search("[exec");
  EXPECT_EQ(rows(), std::vector<std::string>{"H1"});
  search("$env(home)");
  EXPECT_EQ(rows(), std::vector<std::string>{"H1"});
  search("{");
  EXPECT_EQ(rows(), std::vector<std::string>{"H1"});
  select_row("H1");
  auto cert = app->_get_selected_cert();
  ASSERT_TRUE(cert);
  EXPECT_EQ(text_of(*cert, "subject_cn"), hostile_cn + " - 44444444A");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace oblenta::gui_test
