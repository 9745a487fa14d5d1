/*
 * Drives the dialog that edits the saved accesses through real Tk commands, on top of the main
 * window from the shared fixture. Each test starts from two stored accesses and an open main
 * window, then edits rows that live in the dialog's tree until its save button is pressed. Saving
 * writes the list file and then refreshes the main window's list, selection and address, while the
 * other ways out leave all of these alone. The checks therefore compare three places: the tree
 * rows, the file and the list held by the main window.
 */
#include "oblenta/ui/accesses_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"
#include "base/json.h"
#include "base/text.h"
#include "oblenta/lists.h"
#include "tests/gui/main_window_fixture.h"
#include "tk/window.h"

namespace oblenta::gui_test {
namespace {

// The additional key in the first entry makes dropped fields visible: an untouched list still
// equals this text when parsed, while a saved one has lost the key.
const char* kAccesses = R"([
  {"name": "AEAT - Sede Electrónica", "url": "https://sede.agenciatributaria.gob.es", "extra": 1},
  {"name": "DEHu - Notificaciones", "url": "https://dehu.redsara.es"}])";

class AccessesDialogTest : public MainWindowTest {
 protected:
  // The list must be in the file before open(), because the tests expect the new window to start
  // with these two accesses.
  void SetUp() override {
    MainWindowTest::SetUp();
    lists::save_accesses(g.ctx.cfg, Json::parse(kAccesses));
    open();
    // Read back from disk instead of built from kAccesses, so later comparisons are byte for byte
    // against what was really written.
    file_before = base::read_file(g.ctx.cfg.ACCESSES_FILE);
  }

  // Opens the dialog directly, without the main window's button, and lets pending Tk events run so
  // that its widgets can be read. The returned pointer keeps the widget paths readable after the
  // Tk window is gone.
  std::shared_ptr<ui::AccessesDialog> open_dialog() {
    auto d = ui::AccessesDialog::open(app);
    pump();
    return d;
  }

  // Asks the tree for the children of its root item "", which come in display order, then for each
  // row's values. Each reply is split as a Tcl list, so a name with spaces stays one element.
  std::vector<std::vector<std::string>> dialog_rows(const ui::AccessesDialog& d) {
    std::vector<std::vector<std::string>> out;
    for (const auto& row : interp().call_list({d.tree, "children", ""})) {
      out.push_back(interp().call_list({d.tree, "item", row, "-values"}));
    }
    return out;
  }

  // Replaces the whole content of an entry. The delete comes first because a rejected add leaves
  // the earlier text in place. Since the text is inserted by command, no key binding fires.
  void type(const std::string& entry, const std::string& text) {
    call({entry, "delete", "0", "end"});
    call({entry, "insert", "0", text});
  }

  std::string file_before;
};

TEST_F(AccessesDialogTest, OpensModalAndCentredOverTheMainWindow) {
  // A known position for the main window lets the centred position of the dialog be computed
  // below.
  call({"wm", "geometry", app->path(), "+37+21"});
  pump();
  // Goes through the main window's own button, so the link from button to dialog is tested too.
  call({app->path() + ".bottom.access_row.manage_btn", "invoke"});
  pump();
  const std::string d = app->path() + ".accesses_dialog";
  ASSERT_TRUE(interp().exists(d));
  EXPECT_EQ(call({"wm", "title", d}), "Gestionar accesos");
  EXPECT_EQ(call({"winfo", "width", d}), "580");
  EXPECT_EQ(call({"winfo", "height", d}), "420");
  EXPECT_EQ(call({"wm", "resizable", d}), "0 0");
  EXPECT_EQ(call({"wm", "transient", d}), app->path());
  EXPECT_EQ(call({"grab", "current"}), d);
  // The dialog is centred on a main window of 1020 by 660: x is 37 + 440 / 2 = 257 and y is 21 +
  // 240 / 2 = 141, so the geometry must read 580x420+257+141.
  const int x = 37 + tk::floor_half(1020 - 580);
  const int y = 21 + tk::floor_half(660 - 420);
  EXPECT_EQ(call({"wm", "geometry", d}), "580x420+" + std::to_string(x) + "+" + std::to_string(y));
  EXPECT_EQ(text(d + ".caption"), "Accesos guardados (nombre + URL):");
  EXPECT_EQ(call({d + ".caption", "cget", "-font"}), "{Segoe UI} 9");
  const std::string tree = d + ".list.tree";
  EXPECT_EQ(call({tree, "cget", "-columns"}), "nombre url");
  EXPECT_EQ(call({tree, "cget", "-height"}), "10");
  // Tk stretches the columns over spare width; they never get narrower than set.
  EXPECT_GE(std::stoi(call({tree, "column", "url", "-width"})), 350);
  EXPECT_GE(std::stoi(call({tree, "column", "nombre", "-width"})), 180);
  EXPECT_EQ(call({tree, "column", "nombre", "-minwidth"}), "100");
  EXPECT_EQ(call({d + ".add_row.name_entry", "cget", "-width"}), "25");
  EXPECT_EQ(call({d + ".add_row.url_entry", "cget", "-width"}), "35");
  // Spare width in the add row goes to columns 1 and 3 in the ratio 1 to 2: of 30 spare pixels
  // they get 10 and 20. Column 0 has weight 0 and does not grow.
  EXPECT_EQ(call({"grid", "columnconfigure", d + ".add_row", "1", "-weight"}), "1");
  EXPECT_EQ(call({"grid", "columnconfigure", d + ".add_row", "3", "-weight"}), "2");
  EXPECT_EQ(call({"grid", "columnconfigure", d + ".add_row", "0", "-weight"}), "0");
  // The first pair is spelled out to fix the element type of the list; bare braces alone would
  // give the compiler nothing to deduce it from.
  for (const auto& [button, label] : {std::pair{"add_btn", "Añadir"},
                                      {"remove_btn", "Eliminar seleccionado"},
                                      {"save_btn", "Guardar"},
                                      {"cancel_btn", "Cancelar"}}) {
    const std::string path = d + ".buttons." + button;
    EXPECT_EQ(text(path), label);
    // Every button stays fully inside the fixed-size dialog.
    const int bottom =
        std::stoi(call({"winfo", "rooty", path})) + std::stoi(call({"winfo", "height", path}));
    // Both values are screen coordinates, so the dialog's top plus its fixed height of 420 is the
    // lowest allowed edge.
    EXPECT_LE(bottom, std::stoi(call({"winfo", "rooty", d})) + 420) << button;
  }
  // Both positions are relative to the same parent frame, which makes them comparable: cancel
  // stands to the left of save.
  const int save_x = std::stoi(call({"winfo", "x", d + ".buttons.save_btn"}));
  const int cancel_x = std::stoi(call({"winfo", "x", d + ".buttons.cancel_btn"}));
  EXPECT_LT(cancel_x, save_x);

  // The keyboard starts in the name field; Escape closes the dialog and gives the grab back.
  EXPECT_EQ(call({"focus", "-lastfor", d}), d + ".add_row.name_entry");
  press_key(d, "<Escape>");
  pump();
  EXPECT_FALSE(interp().exists(d));
  EXPECT_EQ(call({"grab", "current"}), "");
}

TEST_F(AccessesDialogTest, OpensCentredAlsoWhenTheMainWindowIsPartlyOffScreen) {
  // Tk writes a position left of or above the screen edge as a plus sign followed by a negative
  // number.
  call({"wm", "geometry", app->path(), "+-400+-200"});
  pump();
  auto d = open_dialog();
  // The real position is read back, as the window manager may not grant the one asked for. If it
  // does, the dialog belongs at -400 + 220 = -180 and -200 + 120 = -80, still centred though
  // partly outside the screen.
  const int px = std::stoi(call({"winfo", "x", app->path()}));
  const int py = std::stoi(call({"winfo", "y", app->path()}));
  EXPECT_EQ(call({"wm", "geometry", d->path}),
            "580x420+" + std::to_string(px + 220) + "+" + std::to_string(py + 120));
}

TEST_F(AccessesDialogTest, AddAndRemoveRows) {
  auto d = open_dialog();
  EXPECT_EQ(dialog_rows(*d),
            (std::vector<std::vector<std::string>>{
                {"AEAT - Sede Electrónica", "https://sede.agenciatributaria.gob.es"},
                {"DEHu - Notificaciones", "https://dehu.redsara.es"}}));
  struct Case {
    const char* name;
    const char* url;
    bool added;
    const char* stored_url;
  } cases[] = {
      {"  Mi sede  ", "  misede.es/x ", true, "https://misede.es/x"},
      {"Plano", "http://plano.es", true, "http://plano.es"},
      {"AEAT - Sede Electrónica", "https://otra.es", true, "https://otra.es"},  // names repeat
      {"   ", "https://nada.es", false, ""},
      {"Sin URL", "  ", false, ""},
  };
  // Starts at the two stored rows and grows with each accepted case, so it ends at five.
  size_t expected_rows = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    type(d->name_entry, c.name);
    type(d->url_entry, c.url);
    call({d->add_btn, "invoke"});
    const auto rows_now = dialog_rows(*d);
    if (c.added) {
      ++expected_rows;
      ASSERT_EQ(rows_now.size(), expected_rows);
      EXPECT_EQ(rows_now.back(), (std::vector<std::string>{base::trim(c.name), c.stored_url}));
      // After an accepted add both fields are empty and the name field has the keyboard, ready for
      // the next entry.
      EXPECT_EQ(call({d->name_entry, "get"}), "");
      EXPECT_EQ(call({d->url_entry, "get"}), "");
      EXPECT_EQ(call({"focus", "-lastfor", d->path}), d->name_entry);
    } else {
      EXPECT_EQ(rows_now.size(), expected_rows);
      // A rejected add leaves both fields exactly as typed, blanks included, so the user can
      // correct them.
      EXPECT_EQ(call({d->name_entry, "get"}), c.name);
      EXPECT_EQ(call({d->url_entry, "get"}), c.url);
    }
  }

  // Return in the URL field adds; in the name field it does nothing.
  type(d->name_entry, "Con Intro");
  type(d->url_entry, "intro.es");
  // The same text stays in both fields for the two key presses, so the only difference between
  // them is the field that receives Return.
  press_key(d->name_entry, "<Return>");
  EXPECT_EQ(dialog_rows(*d).size(), expected_rows);
  press_key(d->url_entry, "<Return>");
  pump();
  ASSERT_EQ(dialog_rows(*d).size(), expected_rows + 1);
  EXPECT_EQ(dialog_rows(*d).back(), (std::vector<std::string>{"Con Intro", "https://intro.es"}));

  // Remove: nothing without a selection, else the selected row.
  call({d->remove_btn, "invoke"});
  EXPECT_EQ(dialog_rows(*d).size(), expected_rows + 1);
  // The first row shares its name with one added above. Getting back to five rows with DEHu on top
  // shows that the selected row goes and its namesake stays.
  const auto ids = interp().call_list({d->tree, "children", ""});
  call({d->tree, "selection", "set", ids[0]});
  call({d->remove_btn, "invoke"});
  const auto after = dialog_rows(*d);
  ASSERT_EQ(after.size(), expected_rows);
  EXPECT_EQ(after[0][0], "DEHu - Notificaciones");

  // None of it reached the file or the main window.
  EXPECT_EQ(base::read_file(g.ctx.cfg.ACCESSES_FILE), file_before);
  // Still equal to the full starting list, including the additional key, since the edits so far
  // exist in the tree alone.
  EXPECT_EQ(app->accesses(), Json::parse(kAccesses));
}

// The typed address is there to be overwritten: a successful save selects the first access again
// and puts that access's address in the field.
TEST_F(AccessesDialogTest, SaveWritesTheRowsAndRefreshesTheMainWindow) {
  set(app->widgets().url_var, "https://tecleada.es");
  auto d = open_dialog();
  type(d->name_entry, "Nuevo");
  type(d->url_entry, "nuevo.es");
  call({d->add_btn, "invoke"});
  call({d->save_btn, "invoke"});
  pump();
  EXPECT_FALSE(interp().exists(d->path));
  EXPECT_EQ(call({"grab", "current"}), "");
  // The additional key of the first entry is missing here on purpose, because the rows carry just
  // a name and an address.
  const Json expected = Json::parse(R"([
    {"name": "AEAT - Sede Electrónica", "url": "https://sede.agenciatributaria.gob.es"},
    {"name": "DEHu - Notificaciones", "url": "https://dehu.redsara.es"},
    {"name": "Nuevo", "url": "https://nuevo.es"}])");
  // Only name and url are kept, in that order, in the file format.
  EXPECT_EQ(base::read_file(g.ctx.cfg.ACCESSES_FILE), base::to_file_text(expected));
  EXPECT_EQ(app->accesses(), expected);
  EXPECT_EQ(
      interp().call_list({app->widgets().access_combo, "cget", "-values"}),
      (std::vector<std::string>{"AEAT - Sede Electrónica", "DEHu - Notificaciones", "Nuevo"}));
  EXPECT_EQ(var(app->widgets().access_var), "AEAT - Sede Electrónica");
  EXPECT_EQ(var(app->widgets().url_var), "https://sede.agenciatributaria.gob.es");
}

TEST_F(AccessesDialogTest, SavingNoRowsWritesAnEmptyList) {
  set(app->widgets().url_var, "https://tecleada.es");
  auto d = open_dialog();
  // The row ids are collected before the loop starts, so removing rows inside it does not disturb
  // the iteration.
  for (const auto& row : interp().call_list({d->tree, "children", ""})) {
    call({d->tree, "selection", "set", row});
    call({d->remove_btn, "invoke"});
  }
  call({d->save_btn, "invoke"});
  EXPECT_EQ(base::read_file(g.ctx.cfg.ACCESSES_FILE), "[]");
  EXPECT_EQ(app->accesses(), Json::array());
  EXPECT_EQ(call({app->widgets().access_combo, "cget", "-values"}), "");
  // With no first access to select, the refresh empties the drop-down but leaves the selected name
  // and the typed address as they were.
  EXPECT_EQ(var(app->widgets().access_var), "AEAT - Sede Electrónica");
  EXPECT_EQ(var(app->widgets().url_var), "https://tecleada.es");
}

TEST_F(AccessesDialogTest, CancelEscapeAndCloseDiscardEverything) {
  struct Case {
    const char* how;
  } cases[] = {{"cancel"}, {"escape"}, {"close"}};
  // The cases share one main window. Each must leave the file and the list unchanged, which is
  // also what gives the next case its starting state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    set(app->widgets().url_var, "https://tecleada.es");
    auto d = open_dialog();
    type(d->name_entry, "Nuevo");
    type(d->url_entry, "nuevo.es");
    call({d->add_btn, "invoke"});
    // Removes an original row as well as adding a new one, so both kinds of pending edit have to
    // be discarded.
    call({d->tree, "selection", "set", interp().call_list({d->tree, "children", ""})[0]});
    call({d->remove_btn, "invoke"});
    const std::string how = c.how;
    if (how == "cancel") call({d->cancel_btn, "invoke"});
    // The key goes to an entry and not to the dialog itself, so closing has to work while a child
    // widget holds the keyboard.
    if (how == "escape") press_key(d->name_entry, "<Escape>");
    if (how == "close") {
      // No handler of our own: the window manager's close destroys the window.
      EXPECT_EQ(call({"wm", "protocol", d->path, "WM_DELETE_WINDOW"}), "");
      call({"destroy", d->path});
    }
    pump();
    EXPECT_FALSE(interp().exists(d->path));
    EXPECT_EQ(base::read_file(g.ctx.cfg.ACCESSES_FILE), file_before);
    EXPECT_EQ(app->accesses(), Json::parse(kAccesses));
    EXPECT_EQ(var(app->widgets().url_var), "https://tecleada.es");
    EXPECT_EQ(call({"grab", "current"}), "");
  }
}

// An unedited save takes the same path as any other: the second access gives way to the first one,
// the typed address is replaced, and the file loses the additional key.
TEST_F(AccessesDialogTest, SaveWithoutChangesStillResetsTheSelection) {
  set(app->widgets().access_var, "DEHu - Notificaciones");
  set(app->widgets().url_var, "https://tecleada.es");
  auto d = open_dialog();
  call({d->save_btn, "invoke"});
  EXPECT_EQ(var(app->widgets().access_var), "AEAT - Sede Electrónica");
  EXPECT_EQ(var(app->widgets().url_var), "https://sede.agenciatributaria.gob.es");
  EXPECT_EQ(base::read_file(g.ctx.cfg.ACCESSES_FILE), base::to_file_text(Json::parse(R"([
    {"name": "AEAT - Sede Electrónica", "url": "https://sede.agenciatributaria.gob.es"},
    {"name": "DEHu - Notificaciones", "url": "https://dehu.redsara.es"}])")));
}

TEST_F(AccessesDialogTest, AFailedSaveKeepsTheDialogAndItsRows) {
  set(app->widgets().url_var, "https://tecleada.es");
  auto d = open_dialog();
  type(d->name_entry, "Nuevo");
  type(d->url_entry, "nuevo.es");
  call({d->add_btn, "invoke"});
  // The list file turns into a folder: it can be neither read nor replaced.
  std::filesystem::remove(g.ctx.cfg.ACCESSES_FILE);
  // The child "x" keeps the folder from being empty, so a plain remove cannot clear it out of the
  // way.
  std::filesystem::create_directories(g.ctx.cfg.ACCESSES_FILE / "x");
  call({d->save_btn, "invoke"});
  pump();
  ASSERT_TRUE(interp().exists(d->path));
  EXPECT_EQ(dialog_rows(*d).size(), 3u);
  ASSERT_EQ(g.messages.size(), 1u);
  EXPECT_EQ(g.messages[0].icon, "error");
  EXPECT_EQ(g.messages[0].title, "Error");
  // A search pinned to position 0 tests for a prefix. The system's own reason follows it and
  // varies, so the next check asks just that something is there.
  EXPECT_EQ(g.messages[0].text.rfind("No se pudo guardar la lista de accesos:\n\n", 0), 0u);
  EXPECT_GT(g.messages[0].text.size(),
            std::string("No se pudo guardar la lista de accesos:\n\n").size());
  // A failed save must change nothing outside the dialog: the main window keeps its list and typed
  // address, and the dialog keeps the grab so the user can try again.
  EXPECT_EQ(app->accesses(), Json::parse(kAccesses));
  EXPECT_EQ(var(app->widgets().url_var), "https://tecleada.es");
  EXPECT_EQ(call({"grab", "current"}), d->path);
  // Once the file can be written again, the same rows go through.
  std::filesystem::remove_all(g.ctx.cfg.ACCESSES_FILE);
  call({d->save_btn, "invoke"});
  EXPECT_FALSE(interp().exists(d->path));
  EXPECT_EQ(app->accesses().size(), 3u);
}

// A save has to tell entries the user removed from entries that reached the file after the dialog
// opened. DEHu was among the opening rows and was removed, so it stays out although the file still
// holds it. "Del servidor" was never shown in the dialog, so it is kept and placed after the
// dialog's rows.
TEST_F(AccessesDialogTest, EntriesMergedWhileOpenSurviveTheSave) {
  auto d = open_dialog();
  // A data list update appends an entry to the file and reloads the main window underneath.
  Json merged = Json::parse(kAccesses);
  merged.push_back(Json::parse(R"({"name": "Del servidor", "url": "https://servidor.es"})"));
  base::write_json_file(g.ctx.cfg.ACCESSES_FILE, merged);
  app->set_accesses(lists::load_accesses(g.ctx.cfg));
  // The user removes one row and adds one.
  call({d->tree, "selection", "set", interp().call_list({d->tree, "children", ""})[1]});
  call({d->remove_btn, "invoke"});
  type(d->name_entry, "Mio");
  type(d->url_entry, "mio.es");
  call({d->add_btn, "invoke"});
  call({d->save_btn, "invoke"});
  const Json expected = Json::parse(R"([
    {"name": "AEAT - Sede Electrónica", "url": "https://sede.agenciatributaria.gob.es"},
    {"name": "Mio", "url": "https://mio.es"},
    {"name": "Del servidor", "url": "https://servidor.es"}])");
  EXPECT_EQ(Json::parse(base::read_file(g.ctx.cfg.ACCESSES_FILE)), expected);
  EXPECT_EQ(app->accesses(), expected);
}

TEST_F(AccessesDialogTest, HostileTextStaysText) {
  const auto marker = g.dir / "INJECTED";
  auto d = open_dialog();
  // Holds a command in brackets, a variable and an unmatched brace. If the text were evaluated as
  // Tcl, the command would create the marker file or the brace would break the script.
  const std::string name = "[exec touch " + marker.string() + "] $env(HOME) {";
  type(d->name_entry, name);
  type(d->url_entry, "https://x.es/{[exec touch " + marker.string() + "]}");
  call({d->add_btn, "invoke"});
  call({d->save_btn, "invoke"});
  EXPECT_EQ(app->accesses().back()["name"], name);
  EXPECT_EQ(Json::parse(base::read_file(g.ctx.cfg.ACCESSES_FILE)).back()["name"], name);
  EXPECT_EQ(var(app->widgets().access_var), "AEAT - Sede Electrónica");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// From the keyboard alone: Enter in the list saves (the default button), Enter in the name
// field does nothing, Enter in the URL field adds; Escape closes and the keyboard goes back to
// the button that opened the dialog.
TEST_F(AccessesDialogTest, TheKeyboardAlone) {
  const std::string manage = app->path() + ".bottom.access_row.manage_btn";
  // Gives the button the keyboard even if another application has it, so that Tk has a widget to
  // go back to when the dialog closes.
  call({"focus", "-force", manage});
  pump();
  call({manage, "invoke"});
  pump();
  const std::string d = app->path() + ".accesses_dialog";
  ASSERT_TRUE(interp().exists(d));
  const std::string name_entry = d + ".add_row.name_entry";
  const std::string url_entry = d + ".add_row.url_entry";
  // Read as Tk records it per window: other test programs on the display may hold the keyboard.
  EXPECT_TRUE(wait_until([&] { return call({"focus", "-lastfor", d}) == name_entry; }, 5000ms));
  type(name_entry, "Nuevo");
  press_key(name_entry, "<Return>");
  ASSERT_TRUE(interp().exists(d));
  EXPECT_EQ(call({d + ".list.tree", "children", ""}).empty(), false);
  type(url_entry, "nuevo.es");
  press_key(url_entry, "<Return>");
  ASSERT_TRUE(interp().exists(d));
  press_key(d + ".list.tree", "<Return>");
  EXPECT_FALSE(interp().exists(d));
  const Json saved = Json::parse(base::read_file(g.ctx.cfg.ACCESSES_FILE));
  // Two stored accesses plus one: the Return in the name field added no row, and the Return in the
  // list saved what was already there.
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[2]["url"], "https://nuevo.es");
  EXPECT_TRUE(wait_until(
      [&] {
        return call({"focus", "-lastfor", app->path()}) == manage;
      },
      5000ms));

  call({manage, "invoke"});
  pump();
  ASSERT_TRUE(interp().exists(d));
  // Escape is pressed in the list this time, and the keyboard must again go back to the button
  // that opened the dialog.
  press_key(d + ".list.tree", "<Escape>");
  EXPECT_FALSE(interp().exists(d));
  EXPECT_TRUE(wait_until(
      [&] {
        return call({"focus", "-lastfor", app->path()}) == manage;
      },
      5000ms));
}

}  // namespace
}  // namespace oblenta::gui_test
