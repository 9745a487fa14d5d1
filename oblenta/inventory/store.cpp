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
  auto result = runner.run(env.system_tool("powershell"),
                           {"-NoProfile", "-Command", STORE_QUERY_SCRIPT}, time_limit);
  if (result.timed_out) throw StoreQueryError(store_timeout_text(time_limit));
  if (result.exit_code != 0) {
    throw StoreQueryError("PowerShell error: " + base::trim(base::repair_utf8(result.err)));
  }
  // Valid output is read in place: no second copy of a large store's text.
  return records_from_store_output(base::repair_utf8_owned(std::move(result.out)), now);
}

std::vector<Json> get_certificates_from_store(platform::ProcessRunner& runner,
                                              const platform::Environment& env) {
  return get_certificates_from_store(runner, env, read_clock());
}

std::vector<Json> records_from_store_certificates(
    const std::vector<platform::StoreCertificate>& certs, const Now& now) {
  std::vector<Json> records;
  records.reserve(certs.size());
  for (const auto& c : certs) {
    Json record = Json::object();
    record.get_ptr<Json::object_t*>()->reserve(10 + kAddedMembers);
    record["Thumbprint"] = c.thumbprint;
    record["Subject"] = c.subject;
    record["Issuer"] = c.issuer;
    record["FriendlyName"] = c.friendly_name;
    record["NotBefore"] = c.not_before;
    record["NotAfter"] = c.not_after;
    record["HasPrivateKey"] = c.has_private_key;
    record["SerialNumber"] = c.serial_number;
    record["EnhancedKeyUsage"] = c.enhanced_key_usage;
    if (c.signature_algorithm) {
      record["SignatureAlgorithm"] = *c.signature_algorithm;
    } else {
      record["SignatureAlgorithm"] = nullptr;
    }
    enrich_certificate(record, now);
    records.push_back(std::move(record));
  }
  return records;
}

std::optional<StoreReader> parse_store_reader(std::string_view name) {
  if (name == "auto") return StoreReader::automatic;
  if (name == "native") return StoreReader::native;
  if (name == "powershell") return StoreReader::powershell;
  return std::nullopt;
}

StoreLoad load_store(StoreReader reader, platform::CertificateStore* native,
                     platform::ProcessRunner& runner, const platform::Environment& env,
                     const Now& now) {
  StoreLoad load;
  if (reader != StoreReader::powershell) {
    if (native != nullptr) {
      try {
        load.records = records_from_store_certificates(native->personal_certificates(), now);
        load.reader = "native";
        return load;
      } catch (const std::exception& e) {
        if (reader == StoreReader::native) throw;
        load.native_error = e.what();
      }
    } else if (reader == StoreReader::native) {
      throw StoreQueryError(
          "Esta versión de Oblenta no tiene lector nativo del almacén de certificados.");
    }
  }
  try {
    load.records = get_certificates_from_store(runner, env, now);
  } catch (const std::exception& e) {
    if (load.native_error.empty()) throw;
    // Both readers failed: the user (and support) must see why the first one did too.
    throw StoreQueryError("La lectura directa del almacén falló (" + load.native_error +
                          ") y PowerShell tampoco pudo leerlo:\n" + e.what());
  }
  load.reader = "powershell";
  return load;
}

}  // namespace oblenta::inventory
