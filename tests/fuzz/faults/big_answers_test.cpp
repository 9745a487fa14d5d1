// Answers under the service client's size cap that would hold the GUI thread or take its memory:
// one long description, many messages, long messages, thousands of tickets, a list of empty
// objects. What the conversation and the ticket list put into Tk stays bounded, so each answer
// is shown within moments, and the window's memory stays within tens of megabytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/auth/client.h"
#include "oblenta/ui/support_dialog.h"
#include "oblenta/ui/theme.h"
#include "oblenta/ui/ticket_detail_dialog.h"
#include "oblenta/ui/ticket_fields.h"
#include "tests/fuzz/faults/memory.h"
#include "tests/gui/gui_test_util.h"
#include "tests/gui_support/support_test_util.h"

namespace oblenta::ui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using gui_test::interp;

// The shift turns MiB into bytes. AddressSanitizer pads allocations and holds freed blocks back
// for a while, so the same work has a much higher peak under it.
constexpr std::uint64_t kMemoryAllowance = (fault_test::kUnderAsan ? 512ull : 160ull) << 20;
// Before: a 512 KiB line took Tk about 15 s, far more than any run's noise.
constexpr auto kMoment = 3s;

// Words on one line, the worst case for Tk's line layout.
std::string one_line(std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "palabra ";
  // The loop adds whole 8-byte words and may overshoot; this trims to the exact size. For 20 bytes
  // it builds 24 and drops 4. The text is ASCII, so no character is split.
  s.resize(bytes);
  return s;
}

Json detail_with(const std::string& description, const Json& messages) {
  return {{"subject", "Largo"},
          {"status", "abierto"},
          {"priority", "media"},
          {"description", description},
          {"created_at", "2024-05-01T10:20:30Z"},
          {"messages", messages}};
}

Json message(const std::string& body, bool is_admin = true) {
  return {{"is_admin", is_admin}, {"body", body}, {"created_at", "2024-05-02T08:00:00Z"}};
}

class BigAnswers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { support_test::open_opener(kMain); }
  static void TearDownTestSuite() { interp().call({"destroy", kMain}); }

  void SetUp() override {
    // The ticket store is attached before the service starts, so it is in place for the first
    // request.
    store.install(service.server);
    service.start(gui.ctx);
  }
  void TearDown() override {
    support_test::close_dialogs_over(kMain);
    settler.settle();
  }

  // Opens the conversation of a ticket with this detail and lets it load and lay out; returns
  // how long the GUI thread took for it.
  Clock::duration show_detail(const Json& detail, std::shared_ptr<TicketDetailDialog>& d) {
    // An answer above the client's cap would not be the case under test, so the test data itself
    // is checked against it.
    EXPECT_LE(detail.dump().size(), auth::kMaxAnswerBytes);
    store.set_detail("5", detail);
    d = TicketDetailDialog::open(gui.ctx, kMain, "5");
    // Fetching and parsing finish before the clock starts; what is timed is the handling of the
    // workers' results on the GUI thread and Tk's layout in update().
    gui.join_workers();
    const auto start = Clock::now();
    gui_test::pump();
    interp().update();
    return Clock::now() - start;
  }
  static std::string content(const std::string& w) {
    // Tk's text widget keeps a newline of its own at the end; "end-1c" leaves it out.
    return interp().call({w, "get", "1.0", "end-1c"});
  }
  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  static constexpr const char* kMain = ".big_main";
  // Declared before settler and service because both are built from it; members are destroyed in
  // reverse order, so it also outlives them.
  gui_test::GuiContext gui;
  support_test::Settler settler{gui};
  support_test::TicketStore store;
  support_test::TestService service{gui.dir.path() / "pki"};
};

TEST_F(BigAnswers, LongTextsAreCutWithANoteAndShownAtOnce) {
  // Four entries of 448 KiB on one line each: together under the answer cap.
  const std::string long_text = one_line(448 * 1024);
  // This detail is a placeholder: show_detail() replaces it before the dialog asks for it.
  store.add({{"id", 5}, {"subject", "Largo"}}, detail_with("x", Json::array()));
  std::shared_ptr<TicketDetailDialog> d;
  const auto took =
      show_detail(detail_with(long_text, Json::array({message(long_text), message(long_text, false),
                                                      message("Última respuesta.")})),
                  d);
  std::printf("4 entries of 448 KiB: shown in %.2f s\n",
              std::chrono::duration<double>(took).count());
  EXPECT_LT(took, kMoment);
  const std::string shown = content(d->conversation_text);
  const std::string note = "[Texto recortado: se muestran los primeros 64 KB de 448 KB.]";
  // Three notes: one for the description and one for each of the two long messages. The short last
  // message fits and gets none.
  EXPECT_EQ(count(shown, note), 3u);
  // Ties each note to its text: exactly the allowed head, a line break, then the note.
  EXPECT_EQ(count(shown, std::string(utf8_head(long_text, kMaxEntryBytes)) + "\n" + note), 3u);
  // Three cut texts use three times the entry bound; the fourth share is room for the headings,
  // the notes and the short message.
  EXPECT_LT(shown.size(), 4 * kMaxEntryBytes);
  EXPECT_NE(shown.find("Última respuesta.\n\n"), std::string::npos);
  EXPECT_TRUE(
      gui_test::screenshot(d->path(), gui_test::screenshot_dir() / "ui_conversation_cut.png"));
  // Everything up to the cut is one byte per character apart from the heading, so a character
  // index can be derived from the byte bound. The extra 30 characters get past the heading line
  // and into the note.
  const std::string in_first_note = "1.0 + " + std::to_string(kMaxEntryBytes + 30) + " chars";
  EXPECT_EQ(interp().call_list({d->conversation_text, "tag", "names", in_first_note}),
            std::vector<std::string>{"note"});
}

TEST_F(BigAnswers, ACutNeverSplitsACharacter) {
  // "ñ" is two bytes; at an odd offset the cut falls inside one.
  const std::string text = "a" + [] {
    std::string s;
    while (s.size() < 70 * 1024) s += "ñ";
    return s;
  }();
  store.add({{"id", 5}, {"subject", "Eñe"}}, detail_with("x", Json::array()));
  std::shared_ptr<TicketDetailDialog> d;
  show_detail(detail_with(text, Json::array()), d);
  const std::string first_line = interp().call({d->conversation_text, "get", "2.0", "2.end"});
  // After the "a", each "ñ" starts at an odd offset. With a bound of 65536 bytes, the last one
  // within reach starts at 65535 and would need byte 65536 as well, so it is dropped whole and
  // 65535 bytes remain.
  EXPECT_EQ(first_line.size(), kMaxEntryBytes - 1);
  EXPECT_EQ(first_line, std::string(utf8_head(text, kMaxEntryBytes)));
}

TEST_F(BigAnswers, ManyMessagesShowTheNewestWithANote) {
  // shown is the number of messages left after both bounds. In the third case 3 x 512 KiB is far
  // more than 256 KiB, but each message is first cut to 64 KiB, so 192 KiB count and all three
  // stay.
  struct Case {
    const char* name;
    std::size_t messages;
    std::size_t body_bytes;
    std::size_t shown;
  } cases[] = {
      {"the message count", 5000, 8, kMaxConversationMessages},
      // 60 KiB each: four fit in 256 KiB, a fifth does not.
      {"the shown bytes", 12, 60 * 1024, 4},
      // Each counts with the part shown.
      {"messages longer than their own bound", 3, 512 * 1024, 3},
      {"within both", 40, 100, 40},
  };
  store.add({{"id", 5}, {"subject", "Muchos"}}, detail_with("x", Json::array()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json messages = Json::array();
    for (std::size_t i = 0; i < c.messages; ++i) {
      // The number at the start identifies the message in the shown text and is part of its size:
      // with 8 bytes, message 4999 is "m4999 pa".
      std::string body = "m" + std::to_string(i) + " ";
      // std::min keeps the unsigned subtraction from wrapping around if the prefix were longer
      // than the wanted body.
      body += one_line(c.body_bytes - std::min(c.body_bytes, body.size()));
      messages.push_back(message(body, i % 2 == 0));
    }
    std::shared_ptr<TicketDetailDialog> d;
    const auto took = show_detail(detail_with("Descripción", messages), d);
    EXPECT_LT(took, kMoment);
    const std::string shown = content(d->conversation_text);
    // Also the index of the oldest message shown: 12 sent and 4 shown gives 8, so m8 to m11 must
    // appear and m7 must not. The line break and the space around the searched name keep m1 from
    // matching m11.
    const std::size_t omitted = c.messages - c.shown;
    if (omitted == 0) {
      EXPECT_EQ(shown.find("[No se muestra"), std::string::npos);
    } else {
      EXPECT_NE(shown.find(omitted_messages_note(omitted) + "\n\n"), std::string::npos);
    }
    // The newest are shown, in order; the one before them is not.
    EXPECT_NE(shown.find("\nm" + std::to_string(c.messages - 1) + " "), std::string::npos);
    EXPECT_NE(shown.find("\nm" + std::to_string(omitted) + " "), std::string::npos);
    if (omitted > 0) {
      EXPECT_EQ(shown.find("\nm" + std::to_string(omitted - 1) + " "), std::string::npos);
    }
    // Each entry has a heading with one of these two names. The description has one as well, which
    // the 1 takes off.
    EXPECT_EQ(count(shown, "Soporte   ") + count(shown, "Tú   ") - 1, c.shown);
    if (omitted > 0 && c.body_bytes < 100) {
      interp().call({d->conversation_text, "see", "1.0"});
      EXPECT_TRUE(gui_test::screenshot(d->path(),
                                       gui_test::screenshot_dir() / "ui_conversation_omitted.png"));
    }
    // Each case opens ticket 5 again, so this window has to go first.
    interp().call({"destroy", d->path()});
  }
  // A single omitted message has its own wording, which the cases above do not reach.
  EXPECT_EQ(omitted_messages_note(1),
            "[No se muestra el mensaje anterior: la conversación es demasiado larga.]");
}

TEST_F(BigAnswers, LongLabelsAndCellsAreCut) {
  const std::string long_text = one_line(300 * 1024);
  // The bound counts the characters kept; the ellipsis comes on top of it.
  const std::string cut = first_chars(long_text, kMaxLabelChars) + "\u2026";
  store.set_list(Json::array({{{"id", 7},
                               {"subject", long_text},
                               {"priority", long_text},
                               {"status", long_text},
                               {"created_at", long_text}}}));
  store.set_detail(
      "7",
      {{"subject", long_text}, {"status", long_text}, {"priority", "alta"}, {"description", "x"}});
  auto support = SupportDialog::open(gui.ctx, kMain);
  settler.settle();
  // The date column is different: it takes the first 10 characters, the length of a date such as
  // 2024-05-01, and adds no ellipsis.
  EXPECT_EQ(interp().call_list({support->tickets_tree, "item", "7", "-values"}),
            (std::vector<std::string>{"7", cut, cut, cut, long_text.substr(0, 10)}));
  auto d = TicketDetailDialog::open(gui.ctx, support->path(), "7");
  settler.settle();
  EXPECT_EQ(interp().call({d->title_label, "cget", "-text"}), cut);
  // A known priority is shown by its label, "alta" as "Alta", while the unknown status passes
  // through as sent and is cut.
  EXPECT_EQ(interp().call({d->info_label, "cget", "-text"}),
            "Estado: " + cut + " | Prioridad: Alta");
}

TEST_F(BigAnswers, TheTicketListShowsAtMostItsBoundOfRows) {
  // Exactly the bound is still a complete list and must show no note; the note belongs to lists
  // that lose rows.
  struct Case {
    std::size_t tickets;
    std::size_t rows;
    bool note;
  } cases[] = {
      {kMaxTicketRows, kMaxTicketRows, false}, {20000, kMaxTicketRows, true}, {3, 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tickets);
    Json list = Json::array();
    for (std::size_t i = 0; i < c.tickets; ++i) {
      list.push_back({{"id", i}, {"subject", "T" + std::to_string(i)}});
    }
    store.set_list(list);
    // Unlike in show_detail(), the clock starts before the dialog opens, so loading the list
    // counts too.
    const auto start = Clock::now();
    auto support = SupportDialog::open(gui.ctx, kMain);
    settler.settle();
    interp().update();
    EXPECT_LT(Clock::now() - start, kMoment);
    const auto rows = interp().call_list({support->tickets_tree, "children", ""});
    // ASSERT rather than EXPECT, because rows.back() below is undefined on an empty list.
    ASSERT_EQ(rows.size(), c.rows);
    // Ids count up from 0 and name the rows, so a last row of 499 among 500 shows that the first
    // tickets were kept, not the last.
    EXPECT_EQ(rows.back(), std::to_string(c.rows - 1));
    // Tk reports an empty manager for a widget that is not placed in the window, so this tells a
    // hidden note from a shown one.
    EXPECT_EQ(interp().call({"winfo", "manager", support->tickets_note}), c.note ? "pack" : "");
    if (c.note) {
      EXPECT_EQ(interp().call({support->tickets_note, "cget", "-text"}),
                "Solo se muestran los primeros 500 tickets.");
      interp().call({support->notebook, "select", support->list_tab});
      EXPECT_TRUE(gui_test::screenshot(support->path(),
                                       gui_test::screenshot_dir() / "ui_ticket_list_cut.png"));
    }
    // A reload with fewer tickets takes the note away again.
    if (c.note) {
      store.set_list(Json::array({{{"id", 1}, {"subject", "Uno"}}}));
      support->_load_tickets();
      settler.settle();
      EXPECT_EQ(interp().call({"winfo", "manager", support->tickets_note}), "");
    }
    interp().call({"destroy", support->path()});
  }
}

TEST_F(BigAnswers, TheWorstAnswerAtTheCapTakesTensOfMegabytesInTheWindow) {
  // The most memory per byte once parsed: empty objects, 3 bytes each, as the ticket list and
  // as the messages of a conversation.
  const auto empty_objects = [](std::size_t bytes) {
    Json list = Json::array();
    // Each "{}" takes 3 bytes with its comma, the brackets take 2, and the last object has no
    // comma. For 11 bytes this gives 3 objects, written in 10 bytes, so the list does not exceed
    // the limit.
    for (std::size_t i = 0; i < (bytes - 2) / 3; ++i) list.push_back(Json::object());
    return list;
  };
  store.set_list(empty_objects(auth::kMaxAnswerBytes));
  // The 64 bytes leave room for the object around the list, with its subject and member names.
  const Json messages = empty_objects(auth::kMaxAnswerBytes - 64);
  store.set_detail("9", {{"subject", "x"}, {"messages", messages}});
  // VmHWM is the kernel's peak resident size for the process and does not fall when memory is
  // freed. Without the reset, a higher peak from earlier tests or from building these lists could
  // hide the growth.
  fault_test::reset_peak_memory();
  const auto before = fault_test::memory_bytes("VmHWM:");
  // Only the GUI thread's part counts for the window: the answers arrive and parse on workers.
  Clock::duration took{};
  const auto on_gui_thread = [&] {
    gui.join_workers();
    const auto start = Clock::now();
    gui_test::pump();
    interp().update();
    // Adds up over both dialogs, so the limit applies to the ticket list and the conversation
    // together.
    took += Clock::now() - start;
  };
  auto support = SupportDialog::open(gui.ctx, kMain);
  on_gui_thread();
  auto d = TicketDetailDialog::open(gui.ctx, support->path(), "9");
  on_gui_thread();
  const auto growth = fault_test::growth(before, fault_test::memory_bytes("VmHWM:"));
  std::printf(
      "2 MiB of empty objects as the ticket list and as the messages: %.2f s on the GUI "
      "thread, peak memory grew by %llu MiB\n",
      std::chrono::duration<double>(took).count(), static_cast<unsigned long long>(growth >> 20));
  // None of the empty objects becomes a row, yet as messages they still count towards the omitted
  // number checked next.
  EXPECT_TRUE(interp().call_list({support->tickets_tree, "children", ""}).empty());
  EXPECT_NE(content(d->conversation_text)
                .find(omitted_messages_note(messages.size() - kMaxConversationMessages)),
            std::string::npos);
  EXPECT_LT(took, kMoment);
  EXPECT_LT(growth, kMemoryAllowance);
}

}  // namespace
}  // namespace oblenta::ui
