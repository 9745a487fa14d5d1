#include "platform/server_trust.h"

// windows.h must come before the security and crypto headers.
#include "platform/win32/windows_api.h"

#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <cstdio>
#include <memory>

#include "platform/win32/wide.h"

namespace oblenta::platform {

namespace {

std::string code_text(const char* what, DWORD code) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%s (0x%08lX)", what, static_cast<unsigned long>(code));
  return buf;
}

struct CertFree {
  void operator()(PCCERT_CONTEXT c) const { ::CertFreeCertificateContext(c); }
};
struct ChainFree {
  void operator()(PCCERT_CHAIN_CONTEXT c) const { ::CertFreeCertificateChain(c); }
};

// Faults of the chain itself that refuse it whatever the policy says; Wine's policy has let
// some of them pass before (see signature_win32.cpp). Revocation that could not be checked is
// not among them: like the browsers, only a certificate known to be revoked is refused.
constexpr DWORD kFatalChain =
    CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_NOT_SIGNATURE_VALID |
    CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_CYCLIC | CERT_TRUST_IS_PARTIAL_CHAIN |
    CERT_TRUST_INVALID_BASIC_CONSTRAINTS | CERT_TRUST_IS_NOT_VALID_FOR_USAGE |
    CERT_TRUST_INVALID_EXTENSION | CERT_TRUST_INVALID_NAME_CONSTRAINTS;

// wininet.h's SECURITY_FLAG_IGNORE_REVOCATION, the SSL policy's own flag for it.
constexpr DWORD kIgnoreUnknownRevocation = 0x00000080;

}  // namespace

bool checks_tls_server_itself() {
  return true;
}

std::optional<std::string> tls_server_refusal(const void* schannel_context,
                                              const std::string& host) {
  if (schannel_context == nullptr) return "no TLS session to check";
  auto* context = static_cast<CtxtHandle*>(const_cast<void*>(schannel_context));
  PCCERT_CONTEXT leaf_raw = nullptr;
  const SECURITY_STATUS got =
      ::QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf_raw);
  if (got != SEC_E_OK || leaf_raw == nullptr) {
    return code_text("the server presented no certificate", static_cast<DWORD>(got));
  }
  const std::unique_ptr<const CERT_CONTEXT, CertFree> leaf(leaf_raw);

  // The chain from the certificate the handshake authenticated, with the intermediates the
  // server sent beside it, up to a root of the system's store.
  static char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain_raw = nullptr;
  if (!::CertGetCertificateChain(nullptr, leaf.get(), nullptr, leaf->hCertStore, &para,
                                 CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, nullptr,
                                 &chain_raw) ||
      chain_raw == nullptr) {
    return code_text("the certificate chain could not be built", ::GetLastError());
  }
  const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(chain_raw);
  const DWORD faults = chain->TrustStatus.dwErrorStatus & kFatalChain;
  if (faults != 0) return code_text("the certificate chain is not trusted", faults);

  // Brackets of an IPv6 address are the address's notation, not part of the name.
  std::string name = host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  std::wstring wide_name = win32::to_wide(name);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // Revocation that could not be checked is no refusal (a revoked certificate was refused
  // above); Wine's policy stops at it before the name unless told so here.
  ssl.fdwChecks = kIgnoreUnknownRevocation;
  ssl.pwszServerName = wide_name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    return code_text("the SSL policy could not be checked", ::GetLastError());
  }
  if (status.dwError != 0) {
    return code_text("the server certificate is refused by the SSL policy", status.dwError);
  }
  return std::nullopt;
}

}  // namespace oblenta::platform
