// The list's cells at every window size: the name column takes the spare width, the
// organisation gives way first, and a cell too narrow for its text ends in "…" with the whole
// text in a tip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oblenta/ui/tooltip.h"
#include "tests/gui/main_window_fixture.h"

namespace oblenta::gui_test {
namespace {

// Too long for its cell at 1020 pixels, whole at 1280.
const std::string kLongName = "MARIA DEL CARMEN FERNANDEZ DE LA TORRE Y SANCHEZ";
const std::string kLongOrg =
    "CONSTRUCCIONES Y PROMOCIONES INMOBILIARIAS DEL MEDITERRANEO ORIENTAL SOCIEDAD ANONIMA";

class ListCellsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    g.ctx.tooltip_delay_ms = 1;
    g.ctx.search_debounce_ms = 1;
    g.set_certs(
        {make_cert("L1", "CN=99999999R " + kLongName + " (R: A87654321), O=" + kLongOrg + ", C=ES",
                   "2099-01-01T00:00:00Z", "CN=AC Representacion, O=FNMT-RCM, C=ES"),
         make_cert("S1", "CN=CORTO ANA - 00000000T, C=ES", "2099-01-01T00:00:00Z")});
    open();
  }
  void resize(const std::string& size) {
    call({"wm", "geometry", app->path(), size});
    ASSERT_TRUE(wait_until([&] {
      return call({"winfo", "width", app->path()}) == size.substr(0, size.find('x'));
    }));
    pump();
  }
  int width(const char* column) {
    return std::stoi(call({app->widgets().cert_tree, "column", column, "-width"}));
  }
  std::string cell(const std::string& row, const char* column) {
    return call({app->widgets().cert_tree, "set", row, column});
  }
};

TEST_F(ListCellsTest, TheNameTakesTheSpareWidthAndTheOrganisationGivesWayFirst) {
  resize("1020x660");
  const int name_1020 = width("nombre");
  const int org_1020 = width("organizacion");
  const int dni = width("dni");
  resize("1280x800");
  EXPECT_EQ(width("nombre") - name_1020, 260);
  EXPECT_EQ(width("organizacion"), org_1020);
  EXPECT_EQ(width("dni"), dni);
  // The columns fill the list, no more.
  int sum = 0;
  for (const char* c : {"nombre", "dni", "organizacion", "tipo", "estado", "caduca"}) {
    sum += width(c);
  }
  const int tree = std::stoi(call({"winfo", "width", app->widgets().cert_tree}));
  EXPECT_LE(sum, tree);
  EXPECT_GE(sum, tree - 8);
  resize("850x500");
  EXPECT_LT(width("organizacion"), org_1020);
  EXPECT_GE(width("organizacion"),
            std::stoi(call({app->widgets().cert_tree, "column", "organizacion", "-minwidth"})));
  EXPECT_GE(width("nombre"),
            std::stoi(call({app->widgets().cert_tree, "column", "nombre", "-minwidth"})));
}

TEST_F(ListCellsTest, ATooNarrowCellEndsInAnEllipsisWithTheWholeTextInATip) {
  resize("1020x660");
  const std::string name = cell("L1", "nombre");
  const std::string org = cell("L1", "organizacion");
  for (const auto& [shown, whole] : {std::pair{name, kLongName}, std::pair{org, kLongOrg}}) {
    SCOPED_TRACE(whole);
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
    EXPECT_EQ(whole.rfind(shown.substr(0, shown.size() - 3), 0), 0u) << shown;
  }
  EXPECT_EQ(cell("S1", "nombre"), "CORTO ANA");

  // The tip over the cut name shows it whole; over a whole one there is none.
  const std::string tree = app->widgets().cert_tree;
  const auto box = interp().call_list({tree, "bbox", "L1", "nombre"});
  ASSERT_EQ(box.size(), 4u);
  const int x = std::stoi(box[0]) + 10;
  const int y = std::stoi(box[1]) + 5;
  call({"event", "generate", tree, "<Enter>", "-x", std::to_string(x), "-y", std::to_string(y)});
  const std::string tip = ui::tooltip_path(tree);
  ASSERT_TRUE(wait_until([&] { return interp().exists(tip); }));
  EXPECT_EQ(call({tip + ".text", "cget", "-text"}), kLongName);
  const auto short_box = interp().call_list({tree, "bbox", "S1", "nombre"});
  call({"event", "generate", tree, "<Motion>", "-x", std::to_string(x), "-y",
        std::to_string(std::stoi(short_box[1]) + 5)});
  pump();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pump();
  EXPECT_FALSE(interp().exists(tip));
  call({"event", "generate", tree, "<Leave>"});

  // Wide enough again: whole. The spare width is the name's; the organisation stays cut.
  resize("1280x800");
  EXPECT_EQ(cell("L1", "nombre"), kLongName);
  EXPECT_NE(cell("L1", "organizacion"), kLongOrg);
}

// A row a search left out keeps what was last written into its cells: it comes back whole when
// the window grew meanwhile, and cut when it did not.
TEST_F(ListCellsTest, ARowLeftOutWhileTheWidthChangedComesBackFitted) {
  const struct {
    const char* hidden_at;
    const char* shown_at;
    bool whole;
  } cases[] = {
      {"1020x660", "1280x800", true},
      {"1280x800", "1020x660", false},
      {"1020x660", "1020x660", false},
      {"1280x800", "1280x800", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hidden_at) + " -> " + c.shown_at);
    resize(c.hidden_at);
    search("corto");
    ASSERT_EQ(rows(), std::vector<std::string>{"S1"});
    resize(c.shown_at);
    search("");
    ASSERT_EQ(rows(), (std::vector<std::string>{"L1", "S1"}));
    const std::string name = cell("L1", "nombre");
    if (c.whole) {
      EXPECT_EQ(name, kLongName);
    } else {
      EXPECT_TRUE(name.ends_with("\u2026")) << name;
      EXPECT_EQ(kLongName.rfind(name.substr(0, name.size() - 3), 0), 0u) << name;
    }
    EXPECT_EQ(cell("S1", "nombre"), "CORTO ANA");
  }
}

}  // namespace
}  // namespace oblenta::gui_test
