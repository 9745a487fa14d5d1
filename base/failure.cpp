/*
 * Turns a caught exception into a text for the user by rethrowing it and choosing the wording by
 * its type. JSON syntax errors are reworded from the position found in the parser's message, and
 * system errors are split into a context and the system's own message.
 */
#include "base/failure.h"

#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>

#include "base/json.h"
#include "base/text.h"

namespace oblenta::base {

namespace {

// The decimal number right after marker in text, or "" when there is none.
std::string number_after(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return {};
  std::string digits;
  for (size_t i = at + marker.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    digits += text[i];
  return digits;
}

std::string system_text(const std::string& context, const std::string& message) {
  std::string out = "El sistema no pudo completar la operación";
  if (!context.empty()) out += " (" + context + ")";
  return out + ": " + message;
}

}  // namespace

std::string json_syntax_text(const std::string& parser_text) {
  const std::string line = number_after(parser_text, " at line ");
  const std::string column = number_after(parser_text, ", column ");
  // Line and column are used only as a pair; failing that, the byte position, and last a text
  // without any position.
  if (!line.empty() && !column.empty()) {
    return "La respuesta no es JSON válido (línea " + line + ", columna " + column + ").";
  }
  const std::string byte = number_after(parser_text, " at byte ");
  if (!byte.empty()) return "La respuesta no es JSON válido (posición " + byte + ").";
  return "La respuesta no es JSON válido.";
}

std::string failure_text(const std::exception_ptr& error) {
  // The handlers go from derived to general: parse_error is a Json::exception and filesystem_error
  // a system_error, so a base placed first would take their cases. error must not be null, since
  // rethrowing a null pointer is undefined.
  try {
    std::rethrow_exception(error);
  } catch (const Json::parse_error& e) {
    return json_syntax_text(e.what());
  } catch (const Json::exception&) {
    return "Los datos recibidos no tienen la forma esperada.";
  } catch (const std::filesystem::filesystem_error& e) {
    return system_text(path_to_utf8(e.path1()), e.code().message());
  } catch (const std::system_error& e) {
    // what() is the context, ": " and the system's message; the lead replaces neither.
    const std::string message = e.code().message();
    std::string context = e.what();
    // Cuts the message off the end so it is not shown twice: "a.json: No such file or directory"
    // leaves the context "a.json". A what() that does not end with the message is kept whole.
    if (context.size() >= message.size() &&
        context.compare(context.size() - message.size(), message.size(), message) == 0) {
      context.resize(context.size() - message.size());
      if (context.ends_with(": ")) context.resize(context.size() - 2);
    }
    return system_text(context, message);
  } catch (const std::bad_alloc&) {
    return "No hay memoria suficiente para completar la operación.";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Error inesperado.";
  }
}

}  // namespace oblenta::base
