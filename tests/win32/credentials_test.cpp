#include "platform/win32/credentials_win32.h"

// windows.h comes before the other Windows headers.
#include "platform/win32/windows_api.h"

#include <wincred.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/win32/command_line.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "test_support.h"

namespace oblenta::platform::win32 {
namespace {

using testing::build_path;
using testing::ScratchDir;
using testing::write_bytes;

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = "Oblenta/Test/" + std::to_string(::GetCurrentProcessId()) + "/" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override { delete_credential(target_); }

  std::string target_;
};

TEST_F(CredentialsTest, NoneHeldIsNullopt) {
  EXPECT_EQ(make_credential_store(target_)->read_token(), std::nullopt);
  EXPECT_FALSE(delete_credential(target_));
}

TEST_F(CredentialsTest, TokensRoundTripAndReplace) {
  auto store = make_credential_store(target_);
  const std::string tokens[] = {
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMiJ9.c2lnbmF0dXJh",
      "ñandú € 漢字",
      std::string(1000, 't'),
      "x",
  };
  for (const auto& t : tokens) {
    SCOPED_TRACE(t.substr(0, 40));
    store->store_token(t);
    EXPECT_EQ(store->read_token(), t);
    // A second store object sees it too: nothing is cached.
    EXPECT_EQ(make_credential_store(target_)->read_token(), t);
  }
  EXPECT_TRUE(delete_credential(target_));
  EXPECT_EQ(store->read_token(), std::nullopt);
}

TEST_F(CredentialsTest, IsAGenericCredentialHoldingUtf16) {
  make_credential_store(target_)->store_token("abc-ñ");
  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(::CredReadW(to_wide(target_).c_str(), CRED_TYPE_GENERIC, 0, &cred));
  const std::wstring expected = L"abc-ñ";
  ASSERT_EQ(cred->CredentialBlobSize, expected.size() * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t*>(cred->CredentialBlob), expected.size()),
            expected);
  ::CredFree(cred);
}

void write_raw(const std::string& target, std::string blob) {
  std::wstring t = to_wide(target);
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = t.data();
  c.CredentialBlobSize = static_cast<DWORD>(blob.size());
  c.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(::CredWriteW(&c, 0));
}

TEST_F(CredentialsTest, ReadsWhatOtherToolsStoreAndRefusesABrokenBlob) {
  const std::wstring w = L"from-cmdkey";
  write_raw(target_, std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2));
  EXPECT_EQ(make_credential_store(target_)->read_token(), "from-cmdkey");
  write_raw(target_, "odd");
  EXPECT_THROW(make_credential_store(target_)->read_token(), std::system_error);
}

// Runs the token tool with standard input read from a file; returns its exit code. What it
// writes to standard output and error goes to *output when given.
DWORD run_tool(const std::vector<std::string>& args, const std::string& input,
               std::string* output = nullptr) {
  ScratchDir dir;
  const auto in_path = dir.path() / L"stdin.txt";
  const auto out_path = dir.path() / L"output.txt";
  write_bytes(in_path, input);
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  UniqueHandle in(::CreateFileW(in_path.c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING,
                                0, nullptr));
  UniqueHandle nul(
      output != nullptr
          ? ::CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0,
                          nullptr)
          : ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(in && nul);
  const auto tool = build_path(OBLENTA_TEST_TOKEN_TOOL);
  std::wstring cmd = build_command_line(tool, args);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.get();
  si.hStdOutput = nul.get();
  si.hStdError = nul.get();
  PROCESS_INFORMATION pi{};
  EXPECT_TRUE(::CreateProcessW(tool.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &si, &pi));
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  ::WaitForSingleObject(process.get(), 60000);
  DWORD code = 1000;
  ::GetExitCodeProcess(process.get(), &code);
  if (output != nullptr) {
    nul.reset();
    std::ifstream read(out_path, std::ios::binary);
    output->assign(std::istreambuf_iterator<char>(read), std::istreambuf_iterator<char>());
  }
  return code;
}

TEST(TokenTool, StoresTheTokenFromStandardInput) {
  const std::string target = OBLENTA_TEST_TOOL_TARGET;
  delete_credential(target);
  auto store = make_credential_store(target);

  EXPECT_EQ(run_tool({"status"}, ""), 1u);
  EXPECT_EQ(run_tool({"set"}, "   \r\n"), 1u) << "a blank token is refused";
  EXPECT_EQ(store->read_token(), std::nullopt);

  EXPECT_EQ(run_tool({"set"}, "  tok-123.abc\r\n"), 0u);
  EXPECT_EQ(store->read_token(), "tok-123.abc");
  EXPECT_EQ(run_tool({"status"}, ""), 0u);

  EXPECT_EQ(run_tool({"set", "argv-token"}, "ignored\n"), 2u) << "no token from the command line";
  EXPECT_EQ(store->read_token(), "tok-123.abc");

  EXPECT_EQ(run_tool({"delete"}, ""), 0u);
  EXPECT_EQ(store->read_token(), std::nullopt);
  EXPECT_EQ(run_tool({}, ""), 2u);
}

// Before: "No hay ningun token." and the like, without their accents.
TEST(TokenTool, WritesItsTextsWithAccentsInUtf8) {
  const std::string target = OBLENTA_TEST_TOOL_TARGET;
  delete_credential(target);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    DWORD code;
    std::string text;
  } cases[] = {
      {{"status"}, "", 1, "No hay ning\xC3\xBAn token.\n"},
      {{"delete"},
       "",
       0,
       "No hab\xC3\xAD"
       "a ning\xC3\xBAn token.\n"},
      {{"set"},
       " \r\n",
       1,
       "El token est\xC3\xA1 vac\xC3\xAD"
       "o; no se ha guardado nada.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string out;
    EXPECT_EQ(run_tool(c.args, c.input, &out), c.code);
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
}  // namespace oblenta::platform::win32
