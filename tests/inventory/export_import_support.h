#pragma once
// Records for the export, expiry and import tests, with only the members those read.
#include <string>

#include "base/json.h"
#include "oblenta/inventory/record.h"

namespace oblenta::inventory::test_support {

struct CertSpec {
  const char* thumbprint;
  const char* subject_cn;
  const char* issuer_cn;
  const char* not_after;
  const char* status;
  bool key = true;
};

inline Record record_of(const CertSpec& s) {
  Json j = Json::object();
  j["Thumbprint"] = s.thumbprint;
  j["NotBefore"] = "2025-01-02T10:00:00.0000000+01:00";
  j["NotAfter"] = s.not_after;
  j["HasPrivateKey"] = s.key;
  j["display_name"] = s.subject_cn;
  j["status"] = s.status;
  j["subject_cn"] = s.subject_cn;
  j["issuer_cn"] = s.issuer_cn;
  return Record::from_json(j);
}

}  // namespace oblenta::inventory::test_support
