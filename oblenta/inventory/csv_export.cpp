#include "oblenta/inventory/csv_export.h"

#include <cstdio>

#include "oblenta/inventory/display.h"

namespace oblenta::inventory {

using F = Record::Field;

std::string csv_field(std::string_view value) {
  std::string text;
  if (!value.empty() &&
      std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos) {
    text = "'";
  }
  text += value;
  if (text.find_first_of(";\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

namespace {

void add_row(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) out += ';';
    out += csv_field(fields[i]);
  }
  out += "\r\n";
}

}  // namespace

std::string certificates_csv(const std::vector<Record>& records,
                             const std::vector<std::size_t>& rows) {
  std::string out = "\xEF\xBB\xBF";
  add_row(out, {"Nombre", "DNI", "Organización", "Tipo", "Estado", "Caduca", "Válido desde",
                "Emisor", "Número de serie", "Huella"});
  for (std::size_t i : rows) {
    if (i >= records.size()) continue;
    const Record& r = records[i];
    add_row(out, {std::string(r.text(F::display_name)), std::string(r.text(F::dni)),
                  std::string(r.text(F::organization)), tipo_label(std::string(r.text(F::tipo))),
                  status_label(std::string(r.text(F::status))), format_date(r, F::NotAfter),
                  format_date(r, F::NotBefore), std::string(r.text(F::issuer_short)),
                  std::string(r.text(F::SerialNumber)), std::string(r.text(F::Thumbprint))});
  }
  return out;
}

std::string export_file_name(int year, unsigned month, unsigned day) {
  char name[48];
  std::snprintf(name, sizeof name, "certificados-%04d-%02u-%02u.csv", year, month, day);
  return name;
}

}  // namespace oblenta::inventory
