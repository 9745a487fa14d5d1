#pragma once
#include <optional>
#include <string>

namespace oblenta::platform {

// Whether the program checks a TLS server's certificate itself once the handshake is done. On
// Windows it does when no CA file of its own is given: libcurl's Schannel then leaves chain and
// name to Schannel's automatic validation, which not every Windows performs (Wine 8 does not),
// and a change that dropped one option would go unseen. With a CA file, and on POSIX, where
// OpenSSL checks both during the handshake, libcurl's own check stands alone.
bool checks_tls_server_itself();

// The reason to refuse the server certificate of an established Schannel session (libcurl's
// CURLINFO_TLS_SSL_PTR internals: a CtxtHandle*), judged by the system's chain and SSL server
// policy for host; nullopt when it passes. Never called where checks_tls_server_itself() is
// false.
std::optional<std::string> tls_server_refusal(const void* schannel_context,
                                              const std::string& host);

}  // namespace oblenta::platform
