#include "oblenta/inventory/store.h"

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

std::vector<Json> get_certificates_from_store(platform::ProcessRunner& runner,
                                              const platform::Environment& env, const Now& now) {
  const auto result =
      runner.run(env.system_tool("powershell"), {"-NoProfile", "-Command", STORE_QUERY_SCRIPT});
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
