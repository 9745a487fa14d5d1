// The certificate list's CSV for Spanish Excel.
#include "oblenta/inventory/csv_export.h"

#include <gtest/gtest.h>

namespace oblenta::inventory {
namespace {

// A value and the exact text expected for it in the file, quotes included.
struct FieldCase {
  const char* value;
  const char* written;
};

// Two rules combine here. A semicolon, a quote or a line break puts the field in quotes and
// doubles the quotes inside; a leading =, +, -, @, tab or carriage return gets an apostrophe
// first. So the tab row gains only the apostrophe, while the carriage return row gains both, with
// the apostrophe inside the quotes.
const FieldCase kFields[] = {
    {"", ""},
    {"ANA GARCIA", "ANA GARCIA"},
    {"MUÑOZ PEÑA JOSÉ", "MUÑOZ PEÑA JOSÉ"},
    {"EMPRESA; SL", "\"EMPRESA; SL\""},
    {"\"CONSTRUCCIONES DEMO, S.L.\"", "\"\"\"CONSTRUCCIONES DEMO, S.L.\"\"\""},
    {"dos\nlíneas", "\"dos\nlíneas\""},
    {"a,b", "a,b"},  // "," is no separator here
    {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
    {"+34 600", "'+34 600"},
    {"-1+1", "'-1+1"},
    {"@SUM(A1)", "'@SUM(A1)"},
    {"\tTAB", "'\tTAB"},
    {"\rCR", "\"'\rCR\""},
    {"a=b", "a=b"},  // only a leading sign runs as a formula
    {"—", "—"},
};

TEST(CsvExport, FieldTable) {
  for (const FieldCase& c : kFields) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(csv_field(c.value), c.written);
  }
}

// The organization holds quotes and a semicolon on purpose, so that a whole row also passes
// through the quoting.
Record full_record() {
  Json j = Json::object();
  j["Thumbprint"] = "3F1C9A";
  j["Subject"] = "CN=x";
  j["NotBefore"] = "2025-05-14T09:13:02.0000000+02:00";
  j["NotAfter"] = "2027-05-14T09:13:02.0000000+02:00";
  j["SerialNumber"] = "0A1B";
  j["display_name"] = "ANA GARCIA";
  j["dni"] = "00000000T";
  j["tipo"] = "Representacion";
  j["organization"] = "\"EMPRESA; DEMO\"";
  j["issuer_short"] = "AC DEMO";
  j["status"] = "por_expirar";
  return Record::from_json(j);
}

TEST(CsvExport, WholeFileWithBomSemicolonsAndCrLf) {
  // The second record has no members: its two dates come out as a dash and the other fields empty,
  // but the row keeps its nine separators.
  const std::vector<Record> records = {full_record(), Record::from_json(Json::object())};
  EXPECT_EQ(certificates_csv(records, {0, 1}),
            "\xEF\xBB\xBF"
            "Nombre;DNI;Organización;Tipo;Estado;Caduca;Válido desde;Emisor;Número de serie;"
            "Huella\r\n"
            "ANA GARCIA;00000000T;\"\"\"EMPRESA; DEMO\"\"\";Representación;Por expirar;"
            "14/05/2027;14/05/2025;AC DEMO;0A1B;3F1C9A\r\n"
            ";;;;;—;—;;;\r\n");
}

TEST(CsvExport, OnlyTheRowsShownInTheirOrder) {
  Json a = Json::object(), b = Json::object();
  a["display_name"] = "A";
  b["display_name"] = "B";
  const std::vector<Record> records = {Record::from_json(a), Record::from_json(b)};
  // The hex escape ends at the N because that is no hex digit. A heading beginning with A to F
  // would be absorbed into it, and the literal would have to be split.
  const std::string head =
      "\xEF\xBB\xBFNombre;DNI;Organización;Tipo;Estado;Caduca;Válido desde;Emisor;Número de "
      "serie;Huella\r\n";
  EXPECT_EQ(certificates_csv(records, {}), head);
  EXPECT_EQ(certificates_csv(records, {1}), head + "B;;;;;—;—;;;\r\n");
  // Rows follow the given indices, not the order of the records, and index 7 lies past the two
  // records and is left out.
  EXPECT_EQ(certificates_csv(records, {1, 0, 7}), head + "B;;;;;—;—;;;\r\nA;;;;;—;—;;;\r\n");
}

TEST(CsvExport, ProposedFileName) {
  // Month and day are padded to two digits, so the names sort by date.
  EXPECT_EQ(export_file_name(2027, 1, 3), "certificados-2027-01-03.csv");
  EXPECT_EQ(export_file_name(2027, 12, 31), "certificados-2027-12-31.csv");
}

}  // namespace
}  // namespace oblenta::inventory
