// Prints the user's personal store as the program's own reader reads it: one JSON array with the
// store query's ten members per certificate, for bench/wine-run's comparison of both readers.
#include <cstdio>
#include <string>

#include "base/json.h"
#include "platform/win32/cert_store_win32.h"

using oblenta::Json;

int main() {
  Json all = Json::array();
  for (const auto& c :
       oblenta::platform::win32::make_certificate_store()->personal_certificates()) {
    Json o;
    o["Thumbprint"] = c.thumbprint;
    o["Subject"] = c.subject;
    o["Issuer"] = c.issuer;
    o["FriendlyName"] = c.friendly_name;
    o["NotBefore"] = c.not_before;
    o["NotAfter"] = c.not_after;
    o["HasPrivateKey"] = c.has_private_key;
    o["SerialNumber"] = c.serial_number;
    o["EnhancedKeyUsage"] = c.enhanced_key_usage;
    o["SignatureAlgorithm"] = c.signature_algorithm ? Json(*c.signature_algorithm) : Json();
    all.push_back(std::move(o));
  }
  const std::string text = all.dump(1);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
