/*
 * Checks one record's JSON in steps that build on each other: first its shape and text members,
 * then the fixed codes, then the names worked out again from the raw Issuer and Subject.
 */
#pragma once
// What every classified certificate record must hold, whatever the store printed.
#include <string>

#include "base/json.h"
#include "fuzz_input.h"
#include "oblenta/inventory/dn.h"
#include "utf8_check.h"

namespace oblenta::fuzz {

inline void check_record(const Json& record) {
  require(record.is_object(), "a record is an object");
  for (const char* name : {"display_name", "dni", "tipo", "organization", "issuer_short", "status",
                           "subject_cn", "issuer_cn"}) {
    const auto it = record.find(name);
    require(it != record.end() && it->is_string(), "each added member is text");
    require(valid_utf8(it->get_ref<const std::string&>()), "each added member is valid UTF-8");
  }
  // The loop above must come first: operator[] on a const Json needs the key to exist, and
  // get<std::string> throws on a value that is not text.
  const std::string tipo = record["tipo"].get<std::string>();
  require(tipo == "Personal" || tipo == "Representacion", "tipo is one of the two kinds");
  // Only this direction is required; a Representacion record may have an empty organization.
  if (tipo == "Personal") {
    require(record["organization"].get<std::string>().empty(),
            "a personal record has no organization");
  }
  const std::string status = record["status"].get<std::string>();
  require(status == "valido" || status == "expirado" || status == "por_expirar" ||
              status == "aun_no_valido",
          "status is one of the four codes");
  const std::string issuer_cn = record["issuer_cn"].get<std::string>();
  const std::string issuer_short = record["issuer_short"].get<std::string>();
  if (!issuer_cn.empty()) require(issuer_short == issuer_cn, "issuer_short is the issuer's CN");
  // With no issuer CN, the short name must equal the record's raw Issuer text.
  if (issuer_cn.empty()) require(issuer_short == text_of(record, "Issuer"), "or the whole issuer");
  // Parsed afresh from the raw Subject, so a subject without a CN must give an empty subject_cn.
  const auto subject = inventory::parse_dn(text_of(record, "Subject"));
  const auto cn = subject.find("CN");
  require(record["subject_cn"].get<std::string>() ==
              (cn == subject.end() ? "" : inventory::dn_attribute_value(cn->second)),
          "subject_cn is the subject's CN without the DN text's quotes");
}

}  // namespace oblenta::fuzz
