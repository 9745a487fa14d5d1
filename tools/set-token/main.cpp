// oblenta-token set     reads the token from standard input and stores it
// oblenta-token delete  removes the stored token
// oblenta-token status  tells whether a token is stored, without showing it
// The token never comes from the command line, where other processes could read it.
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/win32/console_win32.h"
#include "platform/win32/credentials_win32.h"

namespace {

using oblenta::platform::win32::StdStream;
using oblenta::platform::win32::write_text;

constexpr const char* kTarget = OBLENTA_CREDENTIAL_TARGET;

int usage() {
  write_text(StdStream::err,
             "uso: oblenta-token set|delete|status   (set lee el token de la entrada)\n");
  return 2;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int set_token() {
  std::string token;
  std::getline(std::cin, token);
  if (std::cin.bad()) {
    write_text(StdStream::err, "No se pudo leer el token.\n");
    return 1;
  }
  while (!token.empty() && is_blank(token.back())) token.pop_back();
  size_t first = 0;
  while (first < token.size() && is_blank(token[first])) ++first;
  token.erase(0, first);
  if (token.empty()) {
    write_text(StdStream::err, "El token está vacío; no se ha guardado nada.\n");
    return 1;
  }
  oblenta::platform::win32::make_credential_store(kTarget)->store_token(token);
  write_text(StdStream::out, "Token guardado.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return usage();
  const std::string_view cmd = argv[1];
  try {
    if (cmd == "set") return set_token();
    if (cmd == "delete") {
      const bool had = oblenta::platform::win32::delete_credential(kTarget);
      write_text(StdStream::out, had ? "Token eliminado.\n" : "No había ningún token.\n");
      return 0;
    }
    if (cmd == "status") {
      const auto token = oblenta::platform::win32::make_credential_store(kTarget)->read_token();
      const bool held = token && !token->empty();
      write_text(StdStream::out, held ? "Hay un token guardado.\n" : "No hay ningún token.\n");
      return held ? 0 : 1;
    }
  } catch (const std::exception& e) {
    write_text(StdStream::err, std::string("Error: ") + e.what() + "\n");
    return 1;
  }
  return usage();
}
