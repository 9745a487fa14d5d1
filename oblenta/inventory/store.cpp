#include "oblenta/inventory/store.h"

#include <algorithm>

#include "base/text.h"
#include "oblenta/inventory/json_reader.h"
#include "oblenta/inventory/trim_ends.h"

namespace oblenta::inventory {

const std::string STORE_QUERY_SCRIPT = R"ps([Console]::OutputEncoding = [System.Text.Encoding]::UTF8
Get-ChildItem -Path 'cert:\CurrentUser\My' | ForEach-Object {
    [PSCustomObject]@{
        Thumbprint         = $_.Thumbprint
        Subject            = $_.Subject
        Issuer             = $_.Issuer
        FriendlyName       = $_.FriendlyName
        NotBefore          = $_.NotBefore.ToString('o')
        NotAfter           = $_.NotAfter.ToString('o')
        HasPrivateKey      = $_.HasPrivateKey
        SerialNumber       = $_.SerialNumber
        EnhancedKeyUsage   = ($_.EnhancedKeyUsageList | ForEach-Object { $_.FriendlyName }) -join ', '
        SignatureAlgorithm = $_.SignatureAlgorithm.FriendlyName
    }
} | ConvertTo-Json -Depth 3
)ps";

std::vector<Json> records_from_store_output(std::string_view out, const Now& now) {
  static constexpr const char* kNotAList =
      "La salida de PowerShell no es una lista de certificados.";
  const std::string_view text = trim_ends(out);
  std::vector<Json> records;
  if (text.empty()) return records;
  Json value = read_json(text, kAddedMembers);
  if (value.is_object()) {
    records.push_back(std::move(value));
  } else if (value.is_array()) {
    records = std::move(*value.get_ptr<Json::array_t*>());
  } else {
    throw StoreQueryError(kNotAList);
  }
  for (const auto& record : records) {
    if (!record.is_object()) throw StoreQueryError(kNotAList);
  }
  for (auto& record : records) enrich_certificate(record, now);
  return records;
}

std::string store_timeout_text(std::chrono::milliseconds time_limit) {
  const long long ms = time_limit.count();
  std::string span;
  if (ms >= 60000 && ms % 60000 == 0) {
    const long long minutes = ms / 60000;
    span = std::to_string(minutes) + (minutes == 1 ? " minuto" : " minutos");
  } else {
    const long long seconds = std::max(1LL, (ms + 999) / 1000);
    span = std::to_string(seconds) + (seconds == 1 ? " segundo" : " segundos");
  }
  return "El almacén de certificados de Windows no respondió en " + span +
         ": se ha detenido la consulta. Pulsa «Actualizar (F5)» para intentarlo de nuevo.";
}

std::vector<Json> get_certificates_from_store(platform::ProcessRunner& runner,
                                              const platform::Environment& env, const Now& now,
                                              std::chrono::milliseconds time_limit) {
  const auto result = runner.run(env.system_tool("powershell"),
                                 {"-NoProfile", "-Command", STORE_QUERY_SCRIPT}, time_limit);
  if (result.timed_out) throw StoreQueryError(store_timeout_text(time_limit));
  if (result.exit_code != 0) {
    throw StoreQueryError("PowerShell error: " + base::trim(base::repair_utf8(result.err)));
  }
  return records_from_store_output(base::repair_utf8(result.out), now);
}

std::vector<Json> get_certificates_from_store(platform::ProcessRunner& runner,
                                              const platform::Environment& env) {
  return get_certificates_from_store(runner, env, read_clock());
}

}  // namespace oblenta::inventory
