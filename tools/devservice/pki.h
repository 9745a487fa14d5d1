#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace oblenta::devservice {

// A certificate and its private key, both PEM.
struct KeyPair {
  std::string cert_pem;
  std::string key_pem;
};

// A validity period, as offsets from the moment of issue (negative: in the past).
struct Validity {
  std::chrono::seconds not_before;
  std::chrono::seconds not_after;
};

// A self-signed certificate authority, valid for `days` days.
KeyPair make_ca(const std::string& common_name, int days = 30);

// A certificate authority issued by ca, that issues end-entity certificates only.
KeyPair make_intermediate_ca(const KeyPair& ca, const std::string& common_name, int days = 30);

// A TLS server certificate issued by ca for the given IP addresses and host names.
KeyPair make_server_cert(const KeyPair& ca, const std::vector<std::string>& ips,
                         const std::vector<std::string>& dns_names, int days = 30);

// The same valid for the given period (one in the past for an expired certificate).
KeyPair make_server_cert(const KeyPair& ca, const std::vector<std::string>& ips,
                         const std::vector<std::string>& dns_names, const Validity& validity);

// A code-signing certificate issued by ca whose subject common name is common_name.
KeyPair make_code_signing_cert(const KeyPair& ca, const std::string& common_name, int days = 30);

// A TLS client certificate issued by ca whose subject common name is common_name.
KeyPair make_client_cert(const KeyPair& ca, const std::string& common_name,
                         const Validity& validity);
// The same with a subject of these attributes ("CN", "O", "OU"...), in this order.
using NameEntries = std::vector<std::pair<std::string, std::string>>;
KeyPair make_code_signing_cert(const KeyPair& ca, const NameEntries& subject, int days = 30);

// Writes <stem>.pem and <stem>.key into dir, the key readable by its owner only. Returns the
// certificate's path; the key's is the same with the extension ".key".
std::filesystem::path write_key_pair(const KeyPair& pair, const std::filesystem::path& dir,
                                     const std::string& stem);

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(const std::string& bytes);

}  // namespace oblenta::devservice
