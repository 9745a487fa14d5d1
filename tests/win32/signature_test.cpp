/*
 * Checks which installers pass as signed by the publisher, at two levels. The first test gives
 * signature_refusal made-up trust outcomes and compares its messages; the others run the real
 * checker on sample programs copied to a scratch folder. A good signature can pass only where the
 * system trusts the test root, so one TestRoot for the suite tries to install it and records the
 * result. Tests that need that trust skip without it, or fail if the environment says it must be
 * there. While the object returned by verify lives, the file cannot be changed.
 */
#include "platform/win32/signature_win32.h"

// windows.h comes before the other Windows headers.
#include "platform/win32/windows_api.h"

#include <wincrypt.h>
#include <wintrust.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platform/win32/handle.h"
#include "platform/win32/process_win32.h"
#include "platform/win32/signature_verdict.h"
#include "test_support.h"

namespace oblenta::platform::win32 {
namespace {

using testing::build_path;
using testing::ScratchDir;

const std::filesystem::path kFixtures = build_path(OBLENTA_TEST_FIXTURES);
const std::string kPublisher = OBLENTA_TEST_PUBLISHER;
const char kInvalid[] = "La firma del instalador no es válida.";
const char kUnsigned[] = "El instalador no está firmado.";

// The name decides only once the status is a success and the chain is sound: the right name does
// not save a bad digest or an unsound chain. The name must match exactly, so a longer one or other
// capitals are refused.
TEST(SignatureRefusal, FromTheTrustOutcome) {
  // The publisher's own closing full stop ends the sentence; no second one.
  const std::string other = "El instalador no está firmado por Oblenta Software S.L.";
  // The expected sentence above spells the name out, so a build set up with another publisher
  // stops here with a clear cause.
  ASSERT_EQ(kPublisher, "Oblenta Software S.L.");
  enum Expect { pass, not_signed, invalid, other_signer };
  const struct {
    const char* what;
    HRESULT status;
    bool chain_sound;
    const char* signer_cn;
    Expect expect;
  } cases[] = {
      {"sound", ERROR_SUCCESS, true, OBLENTA_TEST_PUBLISHER, pass},
      {"no signature", TRUST_E_NOSIGNATURE, false, "", not_signed},
      {"not a program", TRUST_E_SUBJECT_FORM_UNKNOWN, false, "", not_signed},
      {"bad digest", TRUST_E_BAD_DIGEST, false, OBLENTA_TEST_PUBLISHER, invalid},
      {"untrusted root", CERT_E_UNTRUSTEDROOT, false, OBLENTA_TEST_PUBLISHER, invalid},
      {"revoked", CERT_E_REVOKED, false, OBLENTA_TEST_PUBLISHER, invalid},
      {"passed but the chain is unsound", ERROR_SUCCESS, false, OBLENTA_TEST_PUBLISHER, invalid},
      {"another signer", ERROR_SUCCESS, true, "Otra Empresa S.A.", other_signer},
      {"a longer name", ERROR_SUCCESS, true, OBLENTA_TEST_PUBLISHER " Ltd", other_signer},
      {"other case", ERROR_SUCCESS, true, "OBLENTA SOFTWARE S.L.", other_signer},
      {"no name", ERROR_SUCCESS, true, "", other_signer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TrustOutcome outcome;
    outcome.status = static_cast<std::int32_t>(c.status);
    outcome.chain_sound = c.chain_sound;
    outcome.signer_cn = c.signer_cn;
    const auto refusal = signature_refusal(outcome, kPublisher);
    switch (c.expect) {
      case pass:
        EXPECT_EQ(refusal, std::nullopt);
        break;
      case not_signed:
        EXPECT_EQ(refusal, kUnsigned);
        break;
      case invalid:
        EXPECT_EQ(refusal, kInvalid);
        break;
      case other_signer:
        EXPECT_EQ(refusal, other);
        break;
    }
  }
  // The publisher asked for is empty and no signer name is set: two empty names must not count as
  // a match. As this name has no full stop of its own, the sentence adds one.
  TrustOutcome nameless;
  nameless.chain_sound = true;
  EXPECT_EQ(signature_refusal(nameless, ""), "El instalador no está firmado por .");
}

// Binary mode keeps the certificate bytes unchanged. A file that cannot be opened gives an empty
// string, not an error.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the test root trusted for the suite if this system lets it: LocalMachine\Root takes a
// root without asking anybody (given the rights). Tells whether the publisher's chain is then
// trusted, and why not.
class TestRoot {
 public:
  TestRoot() {
    const std::string der = read_all(kFixtures / L"ca.der");
    // Opening or adding may fail for lack of rights. That is no error here: added_ stays null and
    // trusted_ tells the outcome. An existing copy is replaced, so a root left by an earlier run
    // does no harm.
    HCERTSTORE root =
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (root != nullptr) {
      ::CertAddEncodedCertificateToStore(
          root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
          static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added_);
      ::CertCloseStore(root, 0);
    }
    // Asked even when nothing was added, since the root may already be trusted by other means.
    trusted_ = publisher_chain_trusted();
    // with-test-root.sh put the root in the trust store Wine reads: then it must be trusted.
    required_ = ::GetEnvironmentVariableW(L"OBLENTA_TEST_ROOT_TRUSTED", nullptr, 0) != 0;
  }
  ~TestRoot() {
    // This call also frees the context, even when it fails, so added_ must not be freed again.
    if (added_ != nullptr) ::CertDeleteCertificateFromStore(added_);
  }
  // A copy would delete and free the same certificate twice.
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  bool trusted() const { return trusted_; }
  bool required() const { return required_; }
  std::string why_not() const {
    if (testing::running_under_wine()) {
      return "Wine's root store holds only the build machine's roots, so the test root cannot "
             "be trusted and no test signature can pass";
    }
    return "the test root could not be put in LocalMachine\\Root (run the test elevated)";
  }

 private:
  static bool publisher_chain_trusted() {
    const std::string der = read_all(kFixtures / L"publisher.der");
    PCCERT_CONTEXT cert =
        ::CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                       static_cast<DWORD>(der.size()));
    if (cert == nullptr) return false;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // Success only means that a chain was built, not that it is trusted; that is in its
    // TrustStatus. With flags 0 no revocation is checked.
    bool ok = ::CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr,
                                        &chain) != FALSE;
    if (ok) {
      // Only these two errors matter: the chain ends in a root that is not trusted, or reaches no
      // root. Others are left to the tests.
      ok = (chain->TrustStatus.dwErrorStatus &
            (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) == 0;
      ::CertFreeCertificateChain(chain);
    }
    ::CertFreeCertificateContext(cert);
    return ok;
  }

  PCCERT_CONTEXT added_ = nullptr;
  bool trusted_ = false;
  // True when the variable is set, even to an empty text: asked with size 0, the call returns the
  // room needed, terminator included.
  bool required_ = false;
};

class SignatureTest : public ::testing::Test {
 protected:
  // Shared by the suite, so the machine's root store is changed once and restored once.
  static void SetUpTestSuite() { root_ = new TestRoot(); }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }

  // Fresh copies for each test, because some delete or try to replace them.
  void SetUp() override {
    for (const auto* f : {L"signed.exe", L"tampered.exe", L"stranger.exe", L"unsigned.exe",
                          L"revoked.exe", L"untrusted.exe"}) {
      std::filesystem::copy_file(kFixtures / f, dir_.path() / f);
    }
  }

  std::filesystem::path file(const wchar_t* name) const { return dir_.path() / name; }

  // The message of the refusal; empty when the file passed.
  std::string refusal(const wchar_t* name, const std::string& publisher) {
    try {
      // The returned object is dropped at once, so the file is free again when this helper
      // returns.
      checker_->verify(file(name), publisher);
      return {};
    } catch (const std::runtime_error& e) {
      // std::system_error is a runtime_error too, so a system failure also ends up here; its text
      // then fails the comparison with the expected sentence.
      return e.what();
    }
  }

  static TestRoot* root_;
  ScratchDir dir_;
  std::unique_ptr<SignatureChecker> checker_ = make_signature_checker();
};

TestRoot* SignatureTest::root_ = nullptr;

// A macro because ASSERT_FALSE and GTEST_SKIP return from the function they stand in; inside a
// helper function they would leave only the helper and the test would go on.
#define SKIP_UNLESS_THE_TEST_ROOT_IS_TRUSTED()                           \
  do {                                                                   \
    if (!root_->trusted()) {                                             \
      ASSERT_FALSE(root_->required()) << "the test root is not trusted"; \
      GTEST_SKIP() << root_->why_not();                                  \
    }                                                                    \
  } while (false)

TEST_F(SignatureTest, RefusesAnUnsignedFile) {
  EXPECT_EQ(refusal(L"unsigned.exe", kPublisher), kUnsigned);
}

// Refused with the same sentence whether or not the test root is trusted, so no skip is needed.
TEST_F(SignatureTest, RefusesATamperedFile) {
  EXPECT_EQ(refusal(L"tampered.exe", kPublisher), kInvalid);
}

TEST_F(SignatureTest, RefusesTheRightNameFromARootNobodyTrusts) {
  EXPECT_EQ(refusal(L"untrusted.exe", kPublisher), kInvalid);
}

TEST_F(SignatureTest, RefusesAFileThatIsNoProgram) {
  testing::write_bytes(file(L"text.exe"), "not a program");
  EXPECT_EQ(refusal(L"text.exe", kPublisher), kUnsigned);
}

TEST_F(SignatureTest, AMissingFileIsTheSystemsError) {
  // The exact type matters: a file that cannot be read must not look like a verdict on its
  // signature.
  EXPECT_THROW(checker_->verify(file(L"missing.exe"), kPublisher), std::system_error);
}

TEST_F(SignatureTest, ARefusedFileIsNeitherDeletedNorLeftLocked) {
  EXPECT_NE(refusal(L"tampered.exe", kPublisher), "");
  EXPECT_TRUE(std::filesystem::exists(file(L"tampered.exe")));
  // Deleting works only if no handle that denies it is still open after the refusal.
  EXPECT_TRUE(::DeleteFileW(file(L"tampered.exe").c_str()));
}

// The counterpart of the next test: of the two, only one runs on a given system.
TEST_F(SignatureTest, WithoutATrustedRootEvenThePublishersSignatureIsRefused) {
  if (root_->trusted()) GTEST_SKIP() << "the test root is trusted here";
  EXPECT_EQ(refusal(L"signed.exe", kPublisher), kInvalid);
}

TEST_F(SignatureTest, AcceptsThePublishersSignature) {
  SKIP_UNLESS_THE_TEST_ROOT_IS_TRUSTED();
  auto verified = checker_->verify(file(L"signed.exe"), kPublisher);
  ASSERT_NE(verified, nullptr);
  EXPECT_EQ(verified->path(), file(L"signed.exe"));
}

TEST_F(SignatureTest, RefusesAnotherSigner) {
  SKIP_UNLESS_THE_TEST_ROOT_IS_TRUSTED();
  EXPECT_EQ(refusal(L"stranger.exe", kPublisher),
            "El instalador no está firmado por Oblenta Software S.L.");
  // The same signed file, asked for under a shorter name: the start of the signer's name is not
  // enough.
  EXPECT_EQ(refusal(L"signed.exe", "Oblenta Software"),
            "El instalador no está firmado por Oblenta Software.");
}

TEST_F(SignatureTest, RefusesARevokedSigner) {
  SKIP_UNLESS_THE_TEST_ROOT_IS_TRUSTED();
  const std::string why = refusal(L"revoked.exe", kPublisher);
  // An empty text means that the file passed. Only Wine is excused; elsewhere the check below
  // fails.
  if (why.empty() && testing::running_under_wine()) {
    GTEST_SKIP() << "Wine's WinVerifyTrust checks no revocation (it passes no revocation flag to "
                    "the chain), so the CRL that revokes this signer is never read";
  }
  EXPECT_EQ(why, kInvalid);
}

TEST_F(SignatureTest, TheVerifiedFileCannotBeSwappedButCanBeStarted) {
  SKIP_UNLESS_THE_TEST_ROOT_IS_TRUSTED();
  const auto path = file(L"signed.exe");
  {
    auto verified = checker_->verify(path, kPublisher);
    // This open shares everything itself, so it can fail only because of what the verified object
    // holds.
    UniqueHandle writer(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer) << "opened for writing while verified";
    EXPECT_FALSE(::DeleteFileW(path.c_str())) << "deleted while verified";
    EXPECT_FALSE(
        ::MoveFileExW(file(L"unsigned.exe").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        << "replaced while verified";
    // The lock must still let the system read and run the program, since the installer is started
    // while it is held.
    EXPECT_EQ(make_process_runner()->run(path, {}).exit_code, 0);
  }
  // The block above ended the life of verified, and the lock with it.
  EXPECT_TRUE(::DeleteFileW(path.c_str())) << "still locked after the check object is gone";
}

}  // namespace
}  // namespace oblenta::platform::win32
