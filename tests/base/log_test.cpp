#include "base/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "tests/base/test_files.h"

namespace oblenta::base {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

TEST(Log, EachEntryIsOneLineWithItsTime) {
  test_support::TempDir dir;
  Log log(dir.path() / "oblenta.log");
  log.write("Actualizaciones", "No hay conexi\u00F3n.\nInt\u00E9ntalo m\u00E1s tarde.");
  const auto lines = lines_of(read_file(log.path()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ Actualizaciones: .*)")))
      << lines[0];
  EXPECT_NE(lines[0].find("No hay conexi\u00F3n. | Int\u00E9ntalo m\u00E1s tarde."),
            std::string::npos);
}

TEST(Log, SecretsNeverReachIt) {
  const struct {
    const char* text;
    const char* kept;
    const char* gone;
  } cases[] = {
      {"Authorization: Bearer abc.DEF-123_xyz", "Bearer ***", "abc.DEF"},
      {"{\"token\": \"s3cr3t\"}", "***", "s3cr3t"},
      {"password=hunter2&user=ana", "user=ana", "hunter2"},
      {"contrase\u00F1a: Clave1", "***", "Clave1"},
      {"Token=t0k", "***", "t0k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string safe = log_safe(c.text);
    EXPECT_NE(safe.find(c.kept), std::string::npos) << safe;
    EXPECT_EQ(safe.find(c.gone), std::string::npos) << safe;
  }
  EXPECT_LE(log_safe(std::string(5000, 'x')).size(), 2000u + 3);
  // Cut at a character's start.
  const std::string cut = log_safe(std::string(1999, 'x') + "\u00F1\u00F1");
  EXPECT_EQ(cut.substr(cut.size() - 4), "x\u2026");
}

TEST(Log, TheOldestLinesGoPastTheBound) {
  test_support::TempDir dir;
  const std::uintmax_t limit = 4096;
  Log log(dir.path() / "oblenta.log", limit);
  for (int i = 0; i < 500; ++i) log.write("prueba", "entrada " + std::to_string(i));
  const std::string text = read_file(log.path());
  EXPECT_LE(text.size(), limit);
  const auto lines = lines_of(text);
  ASSERT_FALSE(lines.empty());
  // Whole lines only, the newest kept.
  EXPECT_NE(lines.back().find("prueba: entrada 499"), std::string::npos);
  for (const auto& line : lines) EXPECT_EQ(line.find("prueba: entrada "), 21u) << line;
}

TEST(Log, WritersOnSeveralThreadsLoseNoLine) {
  test_support::TempDir dir;
  Log log(dir.path() / "oblenta.log");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 100; ++i) log.write("hilo" + std::to_string(t), std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(lines_of(read_file(log.path())).size(), 400u);
}

TEST(Log, AnUnwritableLogLosesTheEntrySilently) {
  test_support::TempDir dir;
  Log log(dir.path() / "missing" / "oblenta.log");
  EXPECT_NO_THROW(log.write("prueba", "nada"));
}

}  // namespace
}  // namespace oblenta::base
