#include "platform/server_trust.h"

namespace oblenta::platform {

// OpenSSL has checked the chain and the name during the handshake (libcurl's VERIFYPEER and
// VERIFYHOST), before any request goes out.
bool checks_tls_server_itself() {
  return false;
}

std::optional<std::string> tls_server_refusal(const void*, const std::string&) {
  return std::nullopt;
}

}  // namespace oblenta::platform
