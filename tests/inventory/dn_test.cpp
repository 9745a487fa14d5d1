#include "oblenta/inventory/dn.h"

#include <gtest/gtest.h>

namespace oblenta::inventory {
namespace {

using Map = std::map<std::string, std::string>;

struct Case {
  const char* name;
  const char* dn;
  Map expected;
};

TEST(ParseDn, SplitsAtCommasThatStartAnAttribute) {
  const Case cases[] = {
      {"empty", "", {}},
      {"windows form",
       "CN=GARCIA LOPEZ ANA - 00000000T, SERIALNUMBER=IDCES-00000000T, G=ANA, SN=GARCIA LOPEZ, "
       "C=ES",
       {{"CN", "GARCIA LOPEZ ANA - 00000000T"},
        {"SERIALNUMBER", "IDCES-00000000T"},
        {"G", "ANA"},
        {"SN", "GARCIA LOPEZ"},
        {"C", "ES"}}},
      {"dotted oid type",
       "OID.2.5.4.97=VATES-B00000000, C=ES",
       {{"OID.2.5.4.97", "VATES-B00000000"}, {"C", "ES"}}},
      {"quoted comma stays with its quotes",
       "CN=X, O=\"EMPRESA, S.L.\", C=ES",
       {{"CN", "X"}, {"O", "\"EMPRESA, S.L.\""}, {"C", "ES"}}},
      {"comma without a following type stays",
       "CN=APELLIDO, NOMBRE, C=ES",
       {{"CN", "APELLIDO, NOMBRE"}, {"C", "ES"}}},
      {"later value of a repeated type wins",
       "OU=PRIMERA, OU=SEGUNDA, O=X",
       {{"OU", "SEGUNDA"}, {"O", "X"}}},
      {"part without = dropped", "SOLO TEXTO, CN=A, C=ES", {{"CN", "A"}, {"C", "ES"}}},
      {"comma before a comma stays in the value", "CN=A, , C=ES", {{"CN", "A,"}, {"C", "ES"}}},
      {"part starting with = dropped", "=SUELTO, CN=A", {{"CN", "A"}}},
      {"no = at all", "SOLO TEXTO", {}},
      {"multi-valued attribute stays one value",
       "CN=A + SERIALNUMBER=B, C=ES",
       {{"CN", "A + SERIALNUMBER=B"}, {"C", "ES"}}},
      {"white space around parts, keys and values",
       "  CN =  ANA  ,\tO= X ,C=ES  ",
       {{"CN", "ANA"}, {"O", "X"}, {"C", "ES"}}},
      {"comma without space before a type still cuts", "CN=A,O=B", {{"CN", "A"}, {"O", "B"}}},
      {"first = splits, later ones stay in the value", "CN=A=B", {{"CN", "A=B"}}},
      {"type of another script",
       "CN=ÑANDÚ, ÁREA=NORTE, Ω=1",
       {{"CN", "ÑANDÚ"}, {"ÁREA", "NORTE"}, {"Ω", "1"}}},
      {"non-ASCII white space after the comma", "CN=A,\u00a0\u3000O=B", {{"CN", "A"}, {"O", "B"}}},
      {"type must be directly before =", "CN=A, NO TYPE=B", {{"CN", "A, NO TYPE=B"}}},
      {"type may not start with a dot", "CN=A, .X=B", {{"CN", "A, .X=B"}}},
      {"underscore is a word character", "CN=A, _X=B", {{"CN", "A"}, {"_X", "B"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_dn(c.dn), c.expected);
  }
}

TEST(ParseDn, KeepsMetacharactersAndReplacementCharacters) {
  const Map expected{{"CN", "[$x] {y} \"z\" \\ `w` \xEF\xBF\xBD"}, {"C", "ES"}};
  EXPECT_EQ(parse_dn("CN=[$x] {y} \"z\" \\ `w` \xEF\xBF\xBD, C=ES"), expected);
}

}  // namespace
}  // namespace oblenta::inventory
