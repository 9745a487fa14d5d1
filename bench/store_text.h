#pragma once
// A generated personal store as the PowerShell query prints it, shared by the benchmarks.
#include <string>

namespace oblenta::bench {

// The store query's output layout (4-space indentation, two blanks after the colon, CR LF),
// with personal, representation and non-ASCII names and dates on both sides of today.
inline std::string store_output(int n) {
  std::string out = "[\r\n";
  for (int i = 0; i < n; ++i) {
    const std::string num = std::to_string(10000000 + i);
    std::string subject;
    switch (i % 4) {
      case 0:
        subject = "CN=GARCIA LOPEZ ANA - " + num + "T, SERIALNUMBER=IDCES-" + num +
                  "T, G=ANA, SN=GARCIA LOPEZ, C=ES";
        break;
      case 1:
        subject = "CN=" + num + "T ANA GARCIA (R: B" + num +
                  "), SN=GARCIA, G=ANA, SERIALNUMBER=IDCES-" + num + "T, OID.2.5.4.97=VATES-B" +
                  num + ", O=EMPRESA EJEMPLO SL, C=ES";
        break;
      case 2:
        subject = "CN=MUÑOZ PEÑA JOSÉ - " + num + "J, SERIALNUMBER=IDCES-" + num +
                  "J, G=JOSÉ, SN=MUÑOZ PEÑA, C=ES";
        break;
      default:
        subject = "CN=(R: B" + num + ") ASOCIACIÓN DEMO, O=\\\"ASOCIACIÓN, DEMO\\\", C=ES";
    }
    const int year = 2020 + i % 12;
    out += "    {\r\n";
    out += "        \"Thumbprint\":  \"3F1C9A0B7D2E4F6A8B0C1D2E3F4A5B" + num + "\",\r\n";
    out += "        \"Subject\":  \"" + subject + "\",\r\n";
    out +=
        "        \"Issuer\":  \"CN=AC DEMO PERSONAS, OU=CERTIFICADOS DE PRUEBA, O=ENTIDAD "
        "EMISORA DEMO, C=ES\",\r\n";
    out += "        \"FriendlyName\":  \"\",\r\n";
    out += "        \"NotBefore\":  \"" + std::to_string(year - 2) +
           "-05-14T09:13:02.0000000+02:00\",\r\n";
    out +=
        "        \"NotAfter\":  \"" + std::to_string(year) + "-05-14T09:13:02.0000000+02:00\",\r\n";
    out += "        \"HasPrivateKey\":  true,\r\n";
    out += "        \"SerialNumber\":  \"0A1B2C3D4E5F6071" + num + "\",\r\n";
    out += "        \"EnhancedKeyUsage\":  \"Autenticación del cliente, Correo seguro\",\r\n";
    out += "        \"SignatureAlgorithm\":  \"sha256RSA\"\r\n";
    out += i + 1 < n ? "    },\r\n" : "    }\r\n";
  }
  out += "]\r\n";
  return out;
}

}  // namespace oblenta::bench
