#include "tools/devservice/pki.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "base/file.h"
#include "platform/posix/credentials_file.h"

namespace oblenta::devservice {

namespace {

// The free function is a template argument, so the deleter holds no state and each alias below is
// tied to its matching OpenSSL call.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Takes the result of an OpenSSL call as a bool, so null pointers and zero returns count as
// failure. Calls that signal errors with negative numbers need a comparison at the call site, as
// in sign.
void ensure(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  ensure(key != nullptr, "key generation");
  return key;
}

std::string to_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  ensure(bio && PEM_write_bio_X509(bio.get(), cert), "PEM_write_bio_X509");
  char* data = nullptr;
  // data points into the BIO's own buffer, so the bytes are copied into the string before the BIO
  // is freed. The length is needed because the buffer has no terminating zero.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string to_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The null cipher leaves the key unencrypted in the PEM text, so whoever stores it has to
  // restrict access, as write_key_pair does.
  ensure(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
         "PEM_write_bio_PrivateKey");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

Cert cert_from_pem(const std::string& pem) {
  // The BIO reads straight from pem without copying it; pem outlives it here. Only the first
  // certificate in the text is read.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ensure(cert != nullptr, "PEM_read_bio_X509");
  return cert;
}

Key key_from_pem(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ensure(key != nullptr, "PEM_read_bio_PrivateKey");
  return key;
}

// The context tells OpenSSL which certificates to derive values from: "hash" uses the key of cert,
// "keyid" the identifier of issuer. Both must therefore be filled in before the call. X509_add_ext
// stores a copy, so ext is still freed here.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  ensure(ext && X509_add_ext(cert, ext.get(), -1), "X509_add_ext");
}

// An hour back, so clocks a little apart still accept it.
Validity days_from_now(int days) {
  return {std::chrono::hours(-1), std::chrono::hours(24L * days)};
}

// A certificate for key with the given subject, issued by issuer (itself when null).
Cert new_cert(EVP_PKEY* key, const NameEntries& subject, X509* issuer, const Validity& validity) {
  Cert cert(X509_new());
  // Versions count from zero, so 2 stands for X.509 v3, the version that allows extensions.
  ensure(cert && X509_set_version(cert.get(), 2), "X509_new");
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> serial(BN_new());
  // 64 random bits with the top one set give a serial that is never zero and practically never
  // repeats under one issuer.
  ensure(serial && BN_rand(serial.get(), 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY), "BN_rand");
  ensure(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())), "serial");
  // The offsets are seconds from now: days_from_now(30) gives -3600 and 2592000.
  ensure(X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.not_before.count()) &&
             X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.not_after.count()),
         "validity");
  // The name belongs to the certificate, so entries are added in place and it is not freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const auto& [field, value] : subject) {
    ensure(X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                      0),
           "subject");
  }
  ensure(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name), "issuer");
  ensure(X509_set_pubkey(cert.get(), key), "public key");
  // The identifier is a hash of the public key, so it has to come after X509_set_pubkey.
  // Certificates issued later copy it from their issuer.
  add_ext(cert.get(), issuer ? issuer : cert.get(), NID_subject_key_identifier, "hash");
  return cert;
}

void sign(X509* cert, EVP_PKEY* issuer_key) {
  // X509_sign returns the size of the signature, or zero on failure.
  ensure(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "X509_sign");
}

KeyPair issue(const KeyPair& ca, const NameEntries& subject, const Validity& validity,
              const std::vector<std::pair<int, std::string>>& extensions,
              const char* basic_constraints = "critical,CA:FALSE") {
  // The authority arrives as PEM and is parsed at each call, so any KeyPair from make_ca or
  // make_intermediate_ca will do.
  const Cert ca_cert = cert_from_pem(ca.cert_pem);
  const Key ca_key = key_from_pem(ca.key_pem);
  const Key key = new_key();
  Cert cert = new_cert(key.get(), subject, ca_cert.get(), validity);
  // With "always" this fails when the issuer has no key identifier; new_cert puts one into each
  // certificate it makes.
  add_ext(cert.get(), ca_cert.get(), NID_authority_key_identifier, "keyid:always");
  add_ext(cert.get(), ca_cert.get(), NID_basic_constraints, basic_constraints);
  for (const auto& [nid, value] : extensions) add_ext(cert.get(), ca_cert.get(), nid, value);
  sign(cert.get(), ca_key.get());
  return KeyPair{to_pem(cert.get()), to_pem(key.get())};
}

}  // namespace

KeyPair make_ca(const std::string& common_name, int days) {
  const Key key = new_key();
  Cert cert = new_cert(key.get(), {{"CN", common_name}}, nullptr, days_from_now(days));
  // No path length is set, so intermediate authorities may be issued below this one.
  add_ext(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  sign(cert.get(), key.get());
  return KeyPair{to_pem(cert.get()), to_pem(key.get())};
}

KeyPair make_intermediate_ca(const KeyPair& ca, const std::string& common_name, int days) {
  // A path length of 0 lets this authority sign end-entity certificates but no further authority.
  return issue(ca, {{"CN", common_name}}, days_from_now(days),
               {{NID_key_usage, "critical,keyCertSign,cRLSign"}}, "critical,CA:TRUE,pathlen:0");
}

KeyPair make_server_cert(const KeyPair& ca, const std::vector<std::string>& ips,
                         const std::vector<std::string>& dns_names, int days) {
  return make_server_cert(ca, ips, dns_names, days_from_now(days));
}

KeyPair make_server_cert(const KeyPair& ca, const std::vector<std::string>& ips,
                         const std::vector<std::string>& dns_names, const Validity& validity) {
  std::string san;
  for (const auto& ip : ips) san += (san.empty() ? "IP:" : ",IP:") + ip;
  for (const auto& dns : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
  const std::string cn = !ips.empty() ? ips.front() : dns_names.empty() ? "server" : dns_names[0];
  return issue(ca, {{"CN", cn}}, validity,
               {{NID_key_usage, "critical,digitalSignature"},
                {NID_ext_key_usage, "serverAuth"},
                {NID_subject_alt_name, san}});
}

KeyPair make_code_signing_cert(const KeyPair& ca, const std::string& common_name, int days) {
  return make_code_signing_cert(ca, NameEntries{{"CN", common_name}}, days);
}

KeyPair make_code_signing_cert(const KeyPair& ca, const NameEntries& subject, int days) {
  return issue(ca, subject, days_from_now(days),
               {{NID_key_usage, "critical,digitalSignature"}, {NID_ext_key_usage, "codeSigning"}});
}

KeyPair make_client_cert(const KeyPair& ca, const std::string& common_name,
                         const Validity& validity) {
  // The caller's validity is used as it stands, without the hour of tolerance from days_from_now.
  // A negative not_after thus gives a certificate that has already expired.
  return issue(ca, {{"CN", common_name}}, validity,
               {{NID_key_usage, "critical,digitalSignature"}, {NID_ext_key_usage, "clientAuth"}});
}

std::filesystem::path write_key_pair(const KeyPair& pair, const std::filesystem::path& dir,
                                     const std::string& stem) {
  // The stem "server" gives server.pem and server.key.
  const auto cert = dir / (stem + ".pem");
  const auto key = dir / (stem + ".key");
  base::write_file_atomic(cert, pair.cert_pem);
  // The owner-only file store keeps the key private from its first byte.
  platform::posix::make_file_credential_store(key)->store_token(pair.key_pem);
  return cert;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ensure(EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr), "EVP_Digest");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // SHA-256 yields 32 bytes, hence 64 digits.
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace oblenta::devservice
