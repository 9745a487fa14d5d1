#include "oblenta/inventory/display.h"

#include <cstdio>

#include "oblenta/inventory/iso8601.h"

namespace oblenta::inventory {

namespace {

constexpr const char* kNone = "\u2014";

std::string format_date_text(std::string_view text) {
  if (text.empty()) return kNone;
  const auto dt = read_iso8601(text);
  if (!dt) return std::string(text);
  // "05/03/2025" needs ten characters and the closing zero, which fits in 16.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", dt->day, dt->month, dt->year);
  return buf;
}

}  // namespace

std::string format_date(const Json& value) {
  if (value.is_null()) return kNone;
  // The replace handler keeps invalid UTF-8 inside the value from throwing.
  if (!value.is_string()) return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return format_date_text(value.get_ref<const std::string&>());
}

std::string format_date(const Record& cert, Record::Field member) {
  switch (cert.kind(member)) {
    case Record::Kind::text:
      return format_date_text(cert.text(member));
    case Record::Kind::json:
      return std::string(cert.json_text(member));
    case Record::Kind::yes:
      return "true";
    case Record::Kind::no:
      return "false";
    case Record::Kind::absent:
    case Record::Kind::null:
      break;
  }
  return kNone;
}

const std::map<std::string, std::string>& STATUS_LABELS() {
  static const auto& labels =
      *new std::map<std::string, std::string>{{"valido", "Válido"},
                                              {"expirado", "Expirado"},
                                              {"por_expirar", "Por expirar"},
                                              {"aun_no_valido", "Aún no válido"}};
  return labels;
}

std::string status_label(const std::string& code) {
  const auto& labels = STATUS_LABELS();
  const auto it = labels.find(code);
  return it == labels.end() ? code : it->second;
}

std::string tipo_label(const std::string& code) {
  return code == "Representacion" ? "Representación" : code;
}

}  // namespace oblenta::inventory
