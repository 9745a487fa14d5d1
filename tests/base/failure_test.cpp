/*
 * Checks the Spanish sentence that failure_text gives for different kinds of exception, and the
 * position that json_syntax_text takes from a parser message. Cases throw for real, through JSON
 * calls or a throw statement, so that the exception's type and text arrive as they would in the
 * program.
 */
#include "base/failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/json.h"

namespace oblenta::base {
namespace {

std::string text_of_failure(const std::function<void()>& fail) {
  try {
    fail();
  } catch (...) {
    // Reached through catch (...) because one case throws an int, which a handler for
    // std::exception would let through.
    return failure_text(std::current_exception());
  }
  // FAIL() returns without a value and so cannot be used in a function that returns a string.
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

TEST(FailureText, SpeaksSpanishForEveryKindOfFailure) {
  const struct {
    const char* what;
    std::function<void()> fail;
    // Columns count from 1. In "  2,," the second comma is column 5; {"a": with its trailing space
    // has six characters, so the end of the text is column 7; and of 65 opening brackets the last,
    // column 65, is the one refused.
    std::string expected;
  } cases[] = {
      {"a word that is no JSON", [] { parse_json("error"); },
       "La respuesta no es JSON válido (línea 1, columna 1)."},
      {"a syntax error on the third line", [] { parse_json("[\n  1,\n  2,,\n]"); },
       "La respuesta no es JSON válido (línea 3, columna 5)."},
      {"text cut short", [] { parse_json("{\"a\": "); },
       "La respuesta no es JSON válido (línea 1, columna 7)."},
      {"empty text", [] { parse_json(""); },
       "La respuesta no es JSON válido (línea 1, columna 1)."},
      {"a NUL byte on the second line", [] { parse_json(std::string("[\n 1\0]", 6)); },
       "La respuesta no es JSON válido (línea 2, columna 3)."},
      {"nested too deeply", [] { parse_json(std::string(65, '[') + std::string(65, ']')); },
       "La respuesta no es JSON válido (línea 1, columna 65)."},
      {"another JSON reader failure", [] { (void)Json(1).get<std::string>(); },
       "Los datos recibidos no tienen la forma esperada."},
      {"a full disk",
       [] {
         // The path passed as context is expected in parentheses, followed by the system's own
         // message, which is asked for at run time as its wording depends on the platform.
         throw std::system_error(std::make_error_code(std::errc::no_space_on_device),
                                 "/datos/policies.json");
       },
       "El sistema no pudo completar la operación (/datos/policies.json): " +
           std::make_error_code(std::errc::no_space_on_device).message()},
      {"a system error without context",
       [] { throw std::system_error(std::make_error_code(std::errc::permission_denied)); },
       "El sistema no pudo completar la operación: " +
           std::make_error_code(std::errc::permission_denied).message()},
      {"a file system error",
       [] {
         // Here the path comes from the exception's own path member, and the English description
         // must not show.
         throw std::filesystem::filesystem_error("cannot create directory",
                                                 std::filesystem::path("/datos/Oblenta"),
                                                 std::make_error_code(std::errc::not_a_directory));
       },
       "El sistema no pudo completar la operación (/datos/Oblenta): " +
           std::make_error_code(std::errc::not_a_directory).message()},
      {"no memory", [] { throw std::bad_alloc(); },
       "No hay memoria suficiente para completar la operación."},
      {"a text of our own", [] { throw std::runtime_error("El servidor no responde."); },
       "El servidor no responde."},
      {"something that is no exception", [] { throw 42; }, "Error inesperado."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of_failure(c.fail), c.expected);
  }
}

TEST(JsonSyntaxText, ReadsWhereNlohmannSaysTheTextStops) {
  EXPECT_EQ(json_syntax_text("[json.exception.parse_error.101] parse error at line 12, column 40: "
                             "syntax error while parsing value - invalid literal; last read: 'e'"),
            "La respuesta no es JSON válido (línea 12, columna 40).");
  EXPECT_EQ(json_syntax_text("[json.exception.parse_error.101] parse error at byte 9: x"),
            "La respuesta no es JSON válido (posición 9).");
  // With neither a line nor a byte to read, the sentence is given without a position.
  EXPECT_EQ(json_syntax_text("anything else"), "La respuesta no es JSON válido.");
}

}  // namespace
}  // namespace oblenta::base
