#pragma once
// The Spanish text shown for a failure caught at the GUI boundary.
#include <exception>
#include <string>

namespace oblenta::base {

// The failure's own text, except where a library or the system speaks another language or
// in its own terms: a JSON syntax error becomes "La respuesta no es JSON válido (línea L,
// columna C).", another JSON reader failure a Spanish text, a system error keeps the system's
// message (which Windows gives in the user's language) after a Spanish lead.
std::string failure_text(const std::exception_ptr& error);

// The text of a JSON syntax error as nlohmann words it ("... at line 3, column 7: ...").
std::string json_syntax_text(const std::string& parser_text);

}  // namespace oblenta::base
