#include "platform/win32/command_line.h"

// windows.h comes before the other Windows headers.
#include "platform/win32/windows_api.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <system_error>

#include "platform/win32/wide.h"

namespace oblenta::platform::win32 {
namespace {

struct QuoteCase {
  std::wstring arg;
  std::wstring quoted;
};

TEST(QuoteArgument, FollowsTheCommandLineToArgvRules) {
  const QuoteCase cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"C:\\dir\\", L"C:\\dir\\"},              // no blank: left alone
      {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},  // closing backslash doubled
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},      // backslashes before a quote doubled
      {L"a\\b c", L"\"a\\b c\""},                // other backslashes untouched
      {L"\"", L"\"\\\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_utf8(c.arg));
    EXPECT_EQ(quote_argument(c.arg), c.quoted);
  }
}

TEST(BuildCommandLine, SplitsBackIntoTheSameArguments) {
  const std::vector<std::string> args = {"",
                                         "x",
                                         "with space",
                                         "\"quoted\"",
                                         "trail\\",
                                         "trail space\\",
                                         "\\\\\"",
                                         "a\\\\b\\\\",
                                         "\t",
                                         "multi\nline",
                                         "ñandú €",
                                         "%PATH%",
                                         "\\\\server\\share\\x y",
                                         "-Command",
                                         "& { 'a' }"};
  const std::filesystem::path program = L"C:\\Program Files\\Tool\\tool.exe";
  const std::wstring line = build_command_line(program, args);
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(argc, static_cast<int>(args.size()) + 1);
  EXPECT_EQ(std::wstring(argv[0]), program.native());
  for (size_t i = 0; i < args.size(); ++i) {
    SCOPED_TRACE(args[i]);
    EXPECT_EQ(to_utf8(argv[i + 1]), args[i]);
  }
  ::LocalFree(argv);
}

TEST(BuildCommandLine, RefusesAnArgumentWithANul) {
  EXPECT_THROW(build_command_line(L"C:\\x.exe", {std::string("a\0b", 3)}), std::system_error);
}

}  // namespace
}  // namespace oblenta::platform::win32
