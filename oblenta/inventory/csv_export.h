#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "oblenta/inventory/record.h"

namespace oblenta::inventory {

// The certificate list as CSV that Spanish Excel opens as it is: UTF-8 with a byte-order mark,
// ";" between fields, CR LF after every row, a field in double quotes (inner quotes doubled)
// when it holds ";", a quote or a line break, and a leading apostrophe on a field that starts
// with "=", "+", "-", "@", a tab or a CR, so that no cell runs as a formula.

// One field as written.
std::string csv_field(std::string_view value);

// The header row and one row per record of rows (indices into records), in that order:
// Nombre, DNI, Organización, Tipo, Estado, Caduca, Válido desde, Emisor, Número de serie, Huella.
std::string certificates_csv(const std::vector<Record>& records,
                             const std::vector<std::size_t>& rows);

// The name the save dialog proposes: certificados-AAAA-MM-DD.csv.
std::string export_file_name(int year, unsigned month, unsigned day);

}  // namespace oblenta::inventory
