#include "oblenta/inventory/cert_import.h"

#include <system_error>

#include "base/file.h"
#include "base/text.h"
#include "oblenta/inventory/display.h"
#include "oblenta/inventory/expiry.h"

namespace oblenta::inventory {

namespace fs = std::filesystem;
using F = Record::Field;

std::string import_certificate_file(platform::CertificateImporter& importer, const fs::path& file,
                                    base::SecretText password, bool exportable) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (!ec && size > kMaxPfxBytes) throw platform::ImportError(platform::ImportFailure::not_pkcs12);
  std::string bytes = base::read_file(file);
  std::string thumbprint = importer.import_pfx(bytes, password, exportable);
  // The file holds the encrypted key; its copy in memory goes as well.
  base::wipe_bytes(bytes.data(), bytes.size());
  return thumbprint;
}

std::string import_failure_text(platform::ImportFailure failure) {
  switch (failure) {
    case platform::ImportFailure::not_pkcs12:
      return "El archivo no es un certificado PKCS#12 (.pfx o .p12).";
    case platform::ImportFailure::wrong_password:
      return "La contraseña no es correcta para este archivo.";
    case platform::ImportFailure::no_private_key:
      return "El archivo no contiene la clave privada del certificado: sin ella no sirve para "
             "identificarse en las sedes.";
    case platform::ImportFailure::already_in_store:
      return "Este certificado ya está en el almacén personal.";
  }
  return "";
}

std::string certificate_holder(const Record& r) {
  std::string name(r.text(F::organization).empty() ? r.text(F::display_name)
                                                   : r.text(F::organization));
  if (!r.text(F::dni).empty()) name += " (" + std::string(r.text(F::dni)) + ")";
  return name;
}

std::string imported_text(const std::vector<Record>& records, const std::string& thumbprint,
                          std::optional<std::size_t>& index, const PresentedFor& presented) {
  index.reset();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (base::to_lower(records[i].text(F::Thumbprint)) == base::to_lower(thumbprint)) index = i;
  }
  if (!index) return "Certificado importado, pero la lista recargada no lo muestra.";
  const Record& cert = records[*index];
  std::string text = "Certificado importado: " + certificate_holder(cert) + ", caduca el " +
                     format_date(cert, F::NotAfter) + ".";
  std::vector<std::size_t> same = same_rule_certificates(records, *index);
  if (same.empty()) return text;
  same.push_back(*index);
  const std::size_t latest = presented_of(records, same);
  const std::optional<std::size_t> shown = presented ? presented(records, *index) : latest;
  text += same.size() == 2
              ? " Ya había otro con los mismos nombres"
              : " Ya había otros " + std::to_string(same.size() - 1) + " con los mismos nombres";
  if (!shown) return text + "; los navegadores no presentarán ninguno: ninguno es válido ahora.";
  text += "; los navegadores presentarán ";
  text += *shown == *index ? "el nuevo"
                           : "el que caduca el " + format_date(records[*shown], F::NotAfter);
  // The usual reason; the order has others (a start of validity, the private key), which the
  // warning before an activation names.
  if (*shown == latest) text += ", el de caducidad más tardía";
  return text + ".";
}

}  // namespace oblenta::inventory
