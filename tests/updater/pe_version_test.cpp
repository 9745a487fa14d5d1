// The version resource of Windows programs built with mingw-w64 and windres, and of damaged ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/updater/pe_version.h"
#include "base/file.h"
#include "platform/posix/environment_posix.h"
#include "platform/posix/process_posix.h"
#include "tests/base/test_files.h"
#include "tools/devservice/signed_installer.h"

namespace oblenta::updater {
namespace {

namespace fs = std::filesystem;

std::string program_with_version(const fs::path& dir, const std::string& name,
                                 const std::string& version) {
  const auto env = platform::posix::make_posix_environment();
  const auto runner = platform::posix::make_posix_process_runner();
  const auto tools = devservice::find_installer_tools(*env);
  return base::read_file(devservice::build_tiny_program(*runner, tools, dir, name, version));
}

TEST(PeFileVersion, ReadsTheFixedFileVersion) {
  test_support::TempDir dir;
  struct Case {
    const char* version;
    std::optional<FileVersion> want;
  } cases[] = {
      {"3.1.0", FileVersion{3, 1, 0, 0}},
      {"3.2.0.7", FileVersion{3, 2, 0, 7}},
      {"65535.0.1", FileVersion{65535, 0, 1, 0}},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string image = program_with_version(dir.path(), "p.exe", c.version);
    EXPECT_EQ(pe_image_version(image), c.want);
    // Data appended after the sections (a setup's payload) changes nothing.
    const fs::path file = dir / "appended.exe";
    base::write_file_atomic(file, image + std::string(300000, 'x'));
    EXPECT_EQ(pe_file_version(file), c.want);
  }
}

TEST(PeFileVersion, DamagedImagesGiveNoVersionAndAreReadSafely) {
  test_support::TempDir dir;
  const std::string image = program_with_version(dir.path(), "p.exe", "3.2.0");
  ASSERT_EQ(pe_image_version(image), (FileVersion{3, 2, 0, 0}));
  // Every cut gives the version or none (a cut past the resources keeps it), and every single
  // byte turned anything, but never a read outside the bytes (ASan watches).
  for (size_t n = 0; n < image.size(); ++n) {
    const auto got = pe_image_version(std::string_view(image).substr(0, n));
    EXPECT_TRUE(!got || *got == (FileVersion{3, 2, 0, 0})) << n;
  }
  EXPECT_EQ(pe_image_version(std::string_view(image).substr(0, 200)), std::nullopt);
  for (size_t i = 0; i < image.size(); ++i) {
    std::string damaged = image;
    damaged[i] = static_cast<char>(damaged[i] ^ 0xFF);
    (void)pe_image_version(damaged);  // any answer, but no read outside the bytes
  }
  EXPECT_EQ(pe_image_version("MZ"), std::nullopt);
  EXPECT_EQ(pe_image_version(""), std::nullopt);
  EXPECT_EQ(pe_file_version(dir / "missing.exe"), std::nullopt);
}

TEST(NewerThan, ComparesFourNumbersWithTheMissingOnesZero) {
  struct Case {
    FileVersion v;
    const char* running;
    bool want;
  } cases[] = {
      {{3, 1, 0, 0}, "3.1.0", false},      {{3, 1, 0, 1}, "3.1.0", true},
      {{3, 1, 1, 0}, "3.1.0", true},       {{3, 0, 9, 9}, "3.1.0", false},
      {{4, 0, 0, 0}, "3.9", true},         {{3, 10, 0, 0}, "3.9.9", true},
      {{3, 1, 0, 0}, "3.1", false},        {{3, 1, 0, 0}, "3.1.0.0.1", false},
      {{9, 0, 0, 0}, "3.1.0-beta", false}, {{9, 0, 0, 0}, "", false},
      {{9, 0, 0, 0}, "3..1", false},       {{9, 0, 0, 0}, "70000.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(version_text(c.v) + " vs " + c.running);
    EXPECT_EQ(newer_than(c.v, c.running), c.want);
  }
}

}  // namespace
}  // namespace oblenta::updater
