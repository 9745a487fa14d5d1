#include "platform/posix/cert_import_demo.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/opensslv.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/file.h"
#include "base/json.h"
#include "base/made_once.h"
#include "platform/posix/shared_library.h"

namespace oblenta::platform::posix {

namespace {

// The libcrypto functions the import uses, opened on the first import.
struct Crypto {
  decltype(&d2i_PKCS12) d2i_pkcs12;
  decltype(&PKCS12_free) pkcs12_free;
  decltype(&PKCS12_mac_present) mac_present;
  decltype(&PKCS12_verify_mac) verify_mac;
  decltype(&PKCS12_parse) parse;
  decltype(&EVP_PKEY_free) pkey_free;
  decltype(&X509_free) x509_free;
  decltype(&OPENSSL_sk_pop_free) stack_pop_free;
  decltype(&X509_digest) digest;
  decltype(&EVP_sha1) sha1;
  decltype(&X509_get_subject_name) subject_name;
  decltype(&X509_get_issuer_name) issuer_name;
  decltype(&X509_NAME_entry_count) entry_count;
  decltype(&X509_NAME_get_entry) name_entry;
  decltype(&X509_NAME_ENTRY_get_object) entry_object;
  decltype(&X509_NAME_ENTRY_get_data) entry_data;
  decltype(&OBJ_obj2nid) obj2nid;
  decltype(&OBJ_obj2txt) obj2txt;
  decltype(&OBJ_nid2sn) nid2sn;
  decltype(&ASN1_STRING_to_UTF8) to_utf8;
  decltype(&ASN1_STRING_length) string_length;
  decltype(&ASN1_STRING_get0_data) string_data;
  decltype(&ASN1_TIME_to_tm) time_to_tm;
  decltype(&X509_get0_notBefore) not_before;
  decltype(&X509_get0_notAfter) not_after;
  decltype(&X509_get_serialNumber) serial;
  decltype(&X509_get_extended_key_usage) key_usage;
  decltype(&X509_get_signature_nid) signature_nid;
  decltype(&X509_alias_get0) alias;
  decltype(&CRYPTO_free) crypto_free;
  decltype(&ERR_clear_error) clear_error;
};

Crypto load_crypto() {
  const SharedLibrary lib("libcrypto.so." OPENSSL_MSTR(OPENSSL_SHLIB_VERSION));
  Crypto c{};
  lib.bind(c.d2i_pkcs12, "d2i_PKCS12");
  lib.bind(c.pkcs12_free, "PKCS12_free");
  lib.bind(c.mac_present, "PKCS12_mac_present");
  lib.bind(c.verify_mac, "PKCS12_verify_mac");
  lib.bind(c.parse, "PKCS12_parse");
  lib.bind(c.pkey_free, "EVP_PKEY_free");
  lib.bind(c.x509_free, "X509_free");
  lib.bind(c.stack_pop_free, "OPENSSL_sk_pop_free");
  lib.bind(c.digest, "X509_digest");
  lib.bind(c.sha1, "EVP_sha1");
  lib.bind(c.subject_name, "X509_get_subject_name");
  lib.bind(c.issuer_name, "X509_get_issuer_name");
  lib.bind(c.entry_count, "X509_NAME_entry_count");
  lib.bind(c.name_entry, "X509_NAME_get_entry");
  lib.bind(c.entry_object, "X509_NAME_ENTRY_get_object");
  lib.bind(c.entry_data, "X509_NAME_ENTRY_get_data");
  lib.bind(c.obj2nid, "OBJ_obj2nid");
  lib.bind(c.obj2txt, "OBJ_obj2txt");
  lib.bind(c.nid2sn, "OBJ_nid2sn");
  lib.bind(c.to_utf8, "ASN1_STRING_to_UTF8");
  lib.bind(c.string_length, "ASN1_STRING_length");
  lib.bind(c.string_data, "ASN1_STRING_get0_data");
  lib.bind(c.time_to_tm, "ASN1_TIME_to_tm");
  lib.bind(c.not_before, "X509_get0_notBefore");
  lib.bind(c.not_after, "X509_get0_notAfter");
  lib.bind(c.serial, "X509_get_serialNumber");
  lib.bind(c.key_usage, "X509_get_extended_key_usage");
  lib.bind(c.signature_nid, "X509_get_signature_nid");
  lib.bind(c.alias, "X509_alias_get0");
  lib.bind(c.crypto_free, "CRYPTO_free");
  lib.bind(c.clear_error, "ERR_clear_error");
  return c;
}

const Crypto& crypto() {
  static base::MadeOnce<Crypto> table;
  return table.get(load_crypto, [](const std::string& reason) {
    return std::runtime_error("No se pudo importar el certificado: " + reason + ".");
  });
}

std::string hex(const unsigned char* p, std::size_t n) {
  std::string out;
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02X", p[i]);
    out += two;
  }
  return out;
}

// The attribute types Windows writes by a short name of its own.
std::string windows_type(const Crypto& c, const ASN1_OBJECT* obj) {
  switch (c.obj2nid(obj)) {
    case NID_commonName:
      return "CN";
    case NID_organizationName:
      return "O";
    case NID_organizationalUnitName:
      return "OU";
    case NID_countryName:
      return "C";
    case NID_localityName:
      return "L";
    case NID_stateOrProvinceName:
      return "S";
    case NID_serialNumber:
      return "SERIALNUMBER";
    case NID_givenName:
      return "G";
    case NID_surname:
      return "SN";
    case NID_title:
      return "T";
    case NID_pkcs9_emailAddress:
      return "E";
    case NID_domainComponent:
      return "DC";
    case NID_streetAddress:
      return "STREET";
    default:
      break;
  }
  char number[128];
  c.obj2txt(number, sizeof number, obj, 1);
  return std::string("OID.") + number;
}

// A distinguished name as Windows writes it: the most specific attribute first, ", " between
// them, a value holding a separator between double quotes.
std::string windows_name(const Crypto& c, const X509_NAME* name) {
  std::string out;
  for (int i = c.entry_count(name) - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* e = c.name_entry(name, i);
    unsigned char* utf8 = nullptr;
    const int n = c.to_utf8(&utf8, c.entry_data(e));
    std::string value = n >= 0 ? std::string(reinterpret_cast<char*>(utf8), std::size_t(n)) : "";
    if (utf8 != nullptr) c.crypto_free(utf8, __FILE__, __LINE__);
    if (value.find_first_of(",+=\"\n<>#;") != std::string::npos) {
      std::string quoted = "\"";
      for (char ch : value) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      value = quoted + "\"";
    }
    if (!out.empty()) out += ", ";
    out += windows_type(c, c.entry_object(e)) + "=" + value;
  }
  return out;
}

// A certificate time as the store query prints it: local time, seven fractional digits, offset.
std::string round_trip_local(const Crypto& c, const ASN1_TIME* t) {
  std::tm utc{};
  if (t == nullptr || c.time_to_tm(t, &utc) != 1) return "";
  const std::time_t when = timegm(&utc);
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.0000000", &local);
  const long off = local.tm_gmtoff;
  const long a = off < 0 ? -off : off;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  return std::string(text) + zone;
}

std::string signature_name(const Crypto& c, const X509* cert) {
  switch (c.signature_nid(cert)) {
    case NID_sha256WithRSAEncryption:
      return "sha256RSA";
    case NID_sha384WithRSAEncryption:
      return "sha384RSA";
    case NID_sha512WithRSAEncryption:
      return "sha512RSA";
    case NID_sha1WithRSAEncryption:
      return "sha1RSA";
    case NID_ecdsa_with_SHA256:
      return "sha256ECDSA";
    case NID_ecdsa_with_SHA384:
      return "sha384ECDSA";
    default: {
      const char* sn = c.nid2sn(c.signature_nid(cert));
      return sn != nullptr ? sn : "";
    }
  }
}

std::string key_usages(const Crypto& c, X509* cert) {
  const std::uint32_t xku = c.key_usage(cert);
  if (xku == UINT32_MAX) return "";  // no extension
  std::string out;
  auto add = [&out](const char* name) { out += (out.empty() ? "" : ", ") + std::string(name); };
  if (xku & XKU_SSL_CLIENT) add("Autenticación del cliente");
  if (xku & XKU_SMIME) add("Correo seguro");
  if (xku & XKU_CODE_SIGN) add("Firma de código");
  if (xku & XKU_SSL_SERVER) add("Autenticación del servidor");
  return out;
}

struct Parsed {
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key{nullptr, nullptr};
  std::unique_ptr<X509, void (*)(X509*)> cert{nullptr, nullptr};
};

Json store_entry(const Crypto& c, X509* cert, bool exportable) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  c.digest(cert, c.sha1(), md, &md_len);
  const ASN1_INTEGER* serial = c.serial(cert);
  int alias_len = 0;
  const unsigned char* alias = c.alias(cert, &alias_len);
  Json e = Json::object();
  e["Thumbprint"] = hex(md, md_len);
  e["Subject"] = windows_name(c, c.subject_name(cert));
  e["Issuer"] = windows_name(c, c.issuer_name(cert));
  e["FriendlyName"] =
      alias != nullptr ? std::string(reinterpret_cast<const char*>(alias), std::size_t(alias_len))
                       : "";
  e["NotBefore"] = round_trip_local(c, c.not_before(cert));
  e["NotAfter"] = round_trip_local(c, c.not_after(cert));
  e["HasPrivateKey"] = true;
  e["SerialNumber"] = hex(c.string_data(serial), static_cast<std::size_t>(c.string_length(serial)));
  e["EnhancedKeyUsage"] = key_usages(c, cert);
  e["SignatureAlgorithm"] = signature_name(c, cert);
  // Not a store query member: the stand-in's record of the choice (the reader ignores it).
  e["KeyExportable"] = exportable;
  return e;
}

class DemoImporter final : public CertificateImporter {
 public:
  explicit DemoImporter(std::filesystem::path file) : file_(std::move(file)) {}

  std::string import_pfx(std::string_view pfx, const base::SecretText& password,
                         bool exportable) override {
    const Crypto& c = crypto();
    const auto* p = reinterpret_cast<const unsigned char*>(pfx.data());
    std::unique_ptr<PKCS12, void (*)(PKCS12*)> p12(
        c.d2i_pkcs12(nullptr, &p, static_cast<long>(pfx.size())), c.pkcs12_free);
    if (!p12) {
      c.clear_error();
      throw ImportError(ImportFailure::not_pkcs12);
    }
    // libcrypto takes a NUL-terminated password; the copy is overwritten below.
    base::SecretText pass(std::string(password.view()) + '\0');
    const char* pw = pass.view().data();
    if (c.mac_present(p12.get()) &&
        !c.verify_mac(p12.get(), pw, static_cast<int>(password.view().size()))) {
      // A file made without a password may use none rather than the empty one.
      if (!password.empty() || !c.verify_mac(p12.get(), nullptr, 0)) {
        c.clear_error();
        throw ImportError(ImportFailure::wrong_password);
      }
      pw = nullptr;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    const int ok = c.parse(p12.get(), pw, &key, &cert, &chain);
    pass.clear();
    if (chain != nullptr) {
      c.stack_pop_free(reinterpret_cast<OPENSSL_STACK*>(chain),
                       reinterpret_cast<OPENSSL_sk_freefunc>(c.x509_free));
    }
    const std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key_owner(key, c.pkey_free);
    const std::unique_ptr<X509, void (*)(X509*)> cert_owner(cert, c.x509_free);
    c.clear_error();
    if (!ok) throw ImportError(ImportFailure::wrong_password);
    if (key == nullptr || cert == nullptr) throw ImportError(ImportFailure::no_private_key);

    Json entry = store_entry(c, cert, exportable);
    const std::string thumbprint = entry["Thumbprint"];
    std::lock_guard<std::mutex> lock(mutex_);
    Json store = Json::array();
    std::error_code ec;
    if (std::filesystem::exists(file_, ec)) {
      // A file that is no list is not overwritten: the certificates in it would be lost.
      store = base::parse_json(base::read_file(file_), /*allow_exceptions=*/false);
      if (!store.is_array()) {
        throw std::runtime_error("El almacén de demostración " + file_.string() +
                                 " no es una lista JSON; no se ha cambiado.");
      }
    }
    for (const Json& e : store) {
      if (text_of(e, "Thumbprint") == thumbprint)
        throw ImportError(ImportFailure::already_in_store);
    }
    store.push_back(std::move(entry));
    std::filesystem::create_directories(file_.parent_path(), ec);
    base::write_json_file(file_, store);
    return thumbprint;
  }

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<CertificateImporter> make_demo_importer(std::filesystem::path store_file) {
  return std::make_unique<DemoImporter>(std::move(store_file));
}

}  // namespace oblenta::platform::posix
