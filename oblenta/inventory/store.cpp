/*
 * Loads the user's personal certificates from the Windows store as classified records, through the
 * native reader or through a PowerShell script that prints JSON. load_store chooses the way and,
 * in automatic mode, falls back from the first to the second. Both ways fill a StoreMembers array
 * for each certificate and hand it to classify_record with the same now. Failures leave as
 * exceptions, with messages written for the user.
 */
#include "oblenta/inventory/store.h"

#include <algorithm>

#include "base/text.h"
#include "oblenta/inventory/json_reader.h"
#include "oblenta/inventory/trim_ends.h"

namespace oblenta::inventory {

// The encoding is set first because the output is read as UTF-8. The 'o' format writes dates in
// ISO 8601 form whatever the user's culture. For a single certificate ConvertTo-Json prints a bare
// object, and for none nothing at all; records_from_store_output takes both.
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

namespace {

using F = Record::Field;

// The record of one certificate's object as the script prints it. Only the ten members it
// prints are read: the added ones are made again, as enrich_certificate replaces them.
Record record_of_object(const Json& object, const Now& now) {
  // Holds texts that members and store only view, so it must live until classify_record returns.
  Record::Dumps dumps;
  const Record::Members members = Record::members_of(object, dumps);
  StoreMembers store;
  // Relies on the store's fields coming first in Record::Field.
  std::copy_n(members.begin(), store.size(), store.begin());
  return classify_record(store, now);
}

}  // namespace

std::vector<Record> records_from_store_output(std::string_view out, const Now& now) {
  static constexpr const char* kNotAList =
      "La salida de PowerShell no es una lista de certificados.";
  const std::string_view text = trim_ends(out);
  std::vector<Record> records;
  if (text.empty()) return records;
  bool a_list = true;
  read_json_elements(text, [&](std::size_t index, Json&& element) {
    // Index 0 can come twice: when the fast reader gives up midway, the text is read again from
    // the start. What the first pass left must go, or its certificates would appear twice.
    if (index == 0) {
      records.clear();
      a_list = true;
    }
    // A wrong shape is told only once the whole text has proved to be JSON.
    if (!a_list) return;
    if (!element.is_object()) {
      a_list = false;
      return;
    }
    records.push_back(record_of_object(element, now));
  });
  if (!a_list) throw StoreQueryError(kNotAList);
  return records;
}

std::string store_timeout_text(std::chrono::milliseconds time_limit) {
  const long long ms = time_limit.count();
  std::string span;
  // Only whole minutes are told in minutes: 120000 ms gives "2 minutos", 90000 ms gives "90
  // segundos".
  if (ms >= 60000 && ms % 60000 == 0) {
    const long long minutes = ms / 60000;
    span = std::to_string(minutes) + (minutes == 1 ? " minuto" : " minutos");
  } else {
    // Rounds up, so 1500 ms gives 2 seconds, and a limit of 0 still reads as 1.
    const long long seconds = std::max(1LL, (ms + 999) / 1000);
    span = std::to_string(seconds) + (seconds == 1 ? " segundo" : " segundos");
  }
  return "El almacén de certificados de Windows no respondió en " + span +
         ": se ha detenido la consulta. Pulsa «Actualizar (F5)» para intentarlo de nuevo.";
}

std::vector<Record> get_certificates_from_store(platform::ProcessRunner& runner,
                                                const platform::Environment& env, const Now& now,
                                                std::chrono::milliseconds time_limit) {
  auto result = runner.run(env.system_tool("powershell"),
                           {"-NoProfile", "-Command", STORE_QUERY_SCRIPT}, time_limit);
  // Tested before the exit code, so that a stopped query gets its own message and not the general
  // PowerShell one.
  if (result.timed_out) throw StoreQueryError(store_timeout_text(time_limit));
  if (result.exit_code != 0) {
    throw StoreQueryError("PowerShell error: " + base::trim(base::repair_utf8(result.err)));
  }
  // Valid output is read in place: no second copy of a large store's text.
  return records_from_store_output(base::repair_utf8_owned(std::move(result.out)), now);
}

std::vector<Record> get_certificates_from_store(platform::ProcessRunner& runner,
                                                const platform::Environment& env) {
  // The clock is read once, so that all records are classified against the same moment.
  return get_certificates_from_store(runner, env, read_clock());
}

std::vector<Record> records_from_store_certificates(
    const std::vector<platform::StoreCertificate>& certs, const Now& now) {
  std::vector<Record> records;
  records.reserve(certs.size());
  for (const auto& c : certs) {
    // Views the strings of c, which stay in place until classify_record has run.
    StoreMembers store;
    const auto set = [&](F f, Record::Kind kind, std::string_view value = {}) {
      store[Record::index(f)] = {kind, value};
    };
    const auto text = [&](F f, const std::string& value) { set(f, Record::Kind::text, value); };
    text(F::Thumbprint, c.thumbprint);
    text(F::Subject, c.subject);
    text(F::Issuer, c.issuer);
    text(F::FriendlyName, c.friendly_name);
    text(F::NotBefore, c.not_before);
    text(F::NotAfter, c.not_after);
    set(F::HasPrivateKey, c.has_private_key ? Record::Kind::yes : Record::Kind::no);
    text(F::SerialNumber, c.serial_number);
    text(F::EnhancedKeyUsage, c.enhanced_key_usage);
    // A missing algorithm is kept as null, distinct from an empty text.
    if (c.signature_algorithm) {
      text(F::SignatureAlgorithm, *c.signature_algorithm);
    } else {
      set(F::SignatureAlgorithm, Record::Kind::null);
    }
    records.push_back(classify_record(store, now));
  }
  return records;
}

std::optional<StoreReader> parse_store_reader(std::string_view name) {
  if (name == "auto") return StoreReader::automatic;
  if (name == "native") return StoreReader::native;
  if (name == "powershell") return StoreReader::powershell;
  return std::nullopt;
}

// Automatic tries the native reader, if there is one, and then PowerShell. Native never falls
// back, and powershell never touches the native reader.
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
        // Kept for two uses: the message if PowerShell fails as well, and, if it succeeds, a trace
        // in the result of why the native reader was passed over.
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
    // No native error was recorded, as when that reader was not asked or does not exist, so
    // PowerShell's own exception goes out unchanged.
    if (load.native_error.empty()) throw;
    // Both readers failed: the user (and support) must see why the first one did too.
    throw StoreQueryError("La lectura directa del almacén falló (" + load.native_error +
                          ") y PowerShell tampoco pudo leerlo:\n" + e.what());
  }
  load.reader = "powershell";
  return load;
}

}  // namespace oblenta::inventory
