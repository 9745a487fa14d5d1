#pragma once
#include <map>
#include <string>

#include "base/json.h"
#include "oblenta/inventory/record.h"

namespace oblenta::inventory {

// The "Caduca" column: the written date as dd/mm/yyyy (no time-zone conversion), "—" for
// nothing or empty text, any other text unchanged.
std::string format_date(const Json& value);
// The same for a record's member.
std::string format_date(const Record& cert, Record::Field member);

// Display labels of the status codes.
const std::map<std::string, std::string>& STATUS_LABELS();

// The label of a status code, or the code itself when it has none.
std::string status_label(const std::string& code);

// The "Tipo" column: the type code as the user reads it ("Representacion" is written
// "Representación"); any other code unchanged.
std::string tipo_label(const std::string& code);

}  // namespace oblenta::inventory
