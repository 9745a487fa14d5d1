// enrich_certificate against the classification rules run literally: the DN split, the
// representation test and the representation shape as ICU regular expressions, trimming with
// base::trim, and the record written member by member with operator[].
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "oblenta/inventory/classify.h"
#include "tests/inventory/icu_reference.h"

namespace oblenta::inventory {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing_reference::Utf8Regex;

// Both readings are constants, 10:00 UTC and 12:00 local on the same day, and they go to the
// function under test and to the reference alike, so a status can never differ because time passed
// between the two calls.
Now fixed_now() {
  const sys_time<microseconds> utc{sys_days{2026y / June / 1} + 10h};
  return Now{utc, local_time<microseconds>{utc.time_since_epoch() + 2h}};
}

// Works in two stages: split turns a DN into a map from type to value, then classify reads that
// map and fills the record. The patterns are members, so one object compiles them once and serves
// a whole test loop.
class Reference {
 public:
  // Cuts the DN only at commas that are followed by something shaped like a type and an equals
  // sign. In O="EMPRESA, S.L.", C=ES the first comma is followed by S.L. and then a quote, so the
  // value stays whole, while the second one is followed by C= and cuts.
  std::map<std::string, std::string> split(const std::string& dn) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (const auto& [from, to] : boundary_.find_all(dn)) {
      parts.push_back(dn.substr(start, from - start));
      start = to;
    }
    // The tail after the last boundary, or the whole DN when there is none. An empty DN gives one
    // empty part, which the test on eq then drops.
    parts.push_back(dn.substr(start));
    std::map<std::string, std::string> out;
    for (const auto& raw : parts) {
      const std::string part = base::trim(raw);
      const size_t eq = part.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      // Cutting at the first equals sign lets a value hold more of them. Assignment makes the last
      // of a repeated type win: "CN=A, CN=B" leaves B.
      out[base::trim(part.substr(0, eq))] = base::trim(part.substr(eq + 1));
    }
    return out;
  }

  // A value between double quotes loses them, and each doubled quote inside becomes one.
  static std::string unquoted(const std::string& v) {
    // The length test matters for a lone quote, which is both the first and the last character;
    // without it that value would turn into an empty string.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return v;
    std::string inner = v.substr(1, v.size() - 2);
    // The search resumes after the quote that was kept, so four quotes in a row become two and not
    // one.
    for (size_t at = inner.find("\"\""); at != std::string::npos; at = inner.find("\"\"", at + 1)) {
      inner.erase(at, 1);
    }
    return inner;
  }

  // The record as the rules build it: the store entry, then the eight members assigned in order.
  Json classify(const Json& entry) {
    auto text = [&](const char* key) { return text_of(entry, key); };
    auto subject = split(text("Subject"));
    // A DN without CN gives an empty name here, because operator[] on the map creates the missing
    // member.
    const std::string cn = unquoted(subject["CN"]);
    subject["CN"] = cn;
    std::string tipo = "Personal";
    std::string dni;
    std::string display_name = cn;
    std::string organization;
    // The mark alone decides the type. A CN such as "(R: B00000000) SIN DNI" has the mark but not
    // the shape, so it stays a representation with an empty dni and the whole CN as display name.
    if (mark_.find(cn)) {
      tipo = "Representacion";
      organization = subject["O"];
      if (const auto groups = shape_.looking_at_groups(cn)) {
        const auto [number, name] = *groups;
        dni = cn.substr(number.first, number.second - number.first);
        display_name = base::trim(cn.substr(name.first, name.second - name.first));
      }
    } else {
      // The last separator counts, since a name may contain others: "PRUEBA - UNO - 11111111H"
      // gives the number 11111111H and the name "PRUEBA - UNO".
      const size_t last = cn.rfind(" - ");
      const std::string& serial = subject["SERIALNUMBER"];
      // A serial with this exact prefix wins over a number in the CN. Any other serial is ignored
      // and the text after the last separator is used.
      if (serial.starts_with("IDCES-")) {
        dni = serial.substr(6);
      } else if (last != std::string::npos) {
        dni = base::trim(cn.substr(last + 3));
      }
      if (last != std::string::npos) display_name = base::trim(cn.substr(0, last));
      // Given name and surname replace the name cut from the CN only when both are there; one
      // alone changes nothing.
      if (!subject["G"].empty() && !subject["SN"].empty()) {
        display_name = subject["G"] + " " + subject["SN"];
      }
    }
    auto issuer = split(text("Issuer"));
    const std::string issuer_cn = unquoted(issuer["CN"]);
    // Starting from a copy keeps the store's members in their places, so the order of the
    // assignments below decides only where new members go.
    Json record = entry;
    record["display_name"] = display_name;
    record["dni"] = dni;
    record["tipo"] = tipo;
    record["organization"] = organization;
    record["issuer_short"] = issuer_cn.empty() ? text("Issuer") : issuer_cn;
    // The status comes from validity_status itself, so this comparison covers the texts and the
    // clock it is given; its date rules have their own tables in classify_test.cpp.
    record["status"] = validity_status(text("NotBefore"), text("NotAfter"), fixed_now());
    record["subject_cn"] = cn;
    record["issuer_cn"] = issuer_cn;
    return record;
  }

 private:
  // The lookahead checks the next type without consuming it, so the type stays at the head of the
  // following part. In ICU \w takes accented letters too, which makes "ÁREA=" a boundary.
  Utf8Regex boundary_{R"(,\s*(?=\w[\w.]*=))"};
  Utf8Regex mark_{R"(\(R\s*:)"};
  // The lazy name stops at the first "(R" that follows it, and DOTALL lets it run across a line
  // break.
  Utf8Regex shape_{R"((\S+)\s+(.+?)\s*\(R)", UREGEX_DOTALL};
};

// Names in the shapes certificates have, and near misses, built from pieces.
class NameMaker {
 public:
  explicit NameMaker(unsigned seed) : rng_(seed) {}

  std::string dn() {
    // CN stands twice so that it is drawn more often, and repeats within one DN exercise the
    // last-wins rule. The lower-case cn is a near miss: types are compared exactly.
    static const std::vector<std::string> types = {
        "CN", "CN", "O", "SERIALNUMBER", "G", "SN", "C", "OU", "OID.2.5.4.97", "ÁREA", "cn"};
    static const std::vector<std::string> separators = {", ", ", ", ",", ",  ", ",\u00a0", " , "};
    std::string out;
    // Zero to six parts, so the empty DN is among the inputs.
    const int n = static_cast<int>(rng_() % 7);
    for (int k = 0; k < n; ++k) {
      if (k > 0) out += any(separators);
      if (rng_() % 12 == 0) {
        out += value();  // a part without a type
        continue;
      }
      const std::string& type = any(types);
      out += (rng_() % 8 == 0 ? " " : "") + type + (rng_() % 8 == 0 ? " = " : "=");
      out += type == "CN" ? common_name() : type == "SERIALNUMBER" ? serial() : value();
    }
    return out;
  }

 private:
  std::string common_name() {
    // Case 0 builds the representation shape, cases 1 and 2 a name and number around dashes, and
    // the default a mark with no number planned before it.
    switch (rng_() % 4) {
      case 0:
        return number() + any(spaces()) + value() + any(spaces()) + any(marks()) + value() + ")";
      case 1:
        return value() + any({" - ", " - ", "-", " -  "}) + number();
      case 2:
        return value() + " - " + value() + " - " + number();
      default:
        return value() + any(marks()) + value();
    }
  }

  std::string serial() { return any({"IDCES-", "IDCES-", "idces-", "", "PASES-"}) + number(); }

  std::string number() { return any({"00000000T", "B1", "X", "", "Ñ9", "1\u00a02", "(R:"}); }

  std::string value() {
    static const std::vector<std::string> pieces = {
        "ANA", "GARCÍA LÓPEZ", " ",    "  ",     "\u3000", "\t",  "\"EMPRESA, S.L.\"",
        ",",   "(R",           "(R:",  ":",      "-",      " - ", "=",
        "Ω",   "e\u0301",      "\x1c", "\u200b", "\uFFFD", "(",   "R",
        "1 2", "\U0001F600",   "."};
    std::string out;
    const int n = static_cast<int>(rng_() % 4);
    for (int k = 0; k < n; ++k) out += any(pieces);
    return out;
  }

  static const std::vector<std::string>& spaces() {
    static const std::vector<std::string> v = {" ", " ", "  ", "\u00a0", "\u3000", "\n", ""};
    return v;
  }

  static const std::vector<std::string>& marks() {
    static const std::vector<std::string> v = {"(R: ", "(R:", "(R :", "(r: ", "(R ", "(R\u00a0:"};
    return v;
  }

  const std::string& any(const std::vector<std::string>& v) { return v[rng_() % v.size()]; }
  // A braced list of literals picks this overload, because reaching the vector one would take a
  // conversion. Neither accepts an empty list, as the size is the divisor.
  std::string any(std::initializer_list<const char*> v) {
    return *(v.begin() + static_cast<std::ptrdiff_t>(rng_() % v.size()));
  }

  std::mt19937 rng_;
};

// Only the two names vary. The end is less than 31 days after the fixed moment and the start is
// long past, so the status comes out as por_expirar.
Json store_entry(const std::string& subject, const std::string& issuer) {
  return Json{{"Thumbprint", "AB12"},
              {"Subject", subject},
              {"Issuer", issuer},
              {"FriendlyName", ""},
              {"NotBefore", "2020-01-01T00:00:00.0000000+01:00"},
              {"NotAfter", "2026-06-20T00:00:00.0000000+02:00"},
              {"HasPrivateKey", true},
              {"SerialNumber", "01"},
              {"EnhancedKeyUsage", ""},
              {"SignatureAlgorithm", "sha256RSA"}};
}

TEST(EnrichCertificate, AgreesWithTheRulesRunLiterallyOnRandomNames) {
  Reference reference;
  NameMaker names(31337);
  for (int i = 0; i < 6000; ++i) {
    const Json entry = store_entry(names.dn(), names.dn());
    SCOPED_TRACE(testing::PrintToString(entry["Subject"].get<std::string>()) + " / " +
                 testing::PrintToString(entry["Issuer"].get<std::string>()));
    // The function changes its argument, so it works on a copy and the reference still receives
    // the untouched entry.
    Json record = entry;
    enrich_certificate(record, fixed_now());
    const Json expected = reference.classify(entry);
    ASSERT_EQ(record, expected);
    ASSERT_EQ(record.dump(), expected.dump());  // member order too
  }
}

TEST(EnrichCertificate, MembersAlreadyThereAreReplacedWhereTheyStand) {
  // Each added name, alone or with others, already present and out of order.
  Reference reference;
  const char* names[] = {"display_name", "dni",    "tipo",       "organization",
                         "issuer_short", "status", "subject_cn", "issuer_cn"};
  // Stepping by 7 samples 37 of the 255 masks: 1 is display_name alone, 8 is organization alone,
  // 15 the first four together.
  for (unsigned mask = 1; mask < 256; mask += 7) {
    Json entry = store_entry("CN=00000000T ANA GARCIA (R: B1), O=EMPRESA", "CN=AC, O=X");
    // Members go in from last to first, the reverse of the order in which they are normally added,
    // and hold arrays, so one left unreplaced would show in the dump.
    for (int k = 7; k >= 0; --k) {
      if (mask & (1u << k)) entry[names[k]] = Json::array({k});
    }
    // This member already exists, so it takes a new value without moving to the end.
    entry["FriendlyName"] = "despues";
    SCOPED_TRACE(entry.dump());
    Json record = entry;
    enrich_certificate(record, fixed_now());
    const Json expected = reference.classify(entry);
    EXPECT_EQ(record.dump(), expected.dump());
    // Ten store members and eight added ones, however many of the eight were there before.
    EXPECT_EQ(record.size(), 18u);
  }
}

}  // namespace
}  // namespace oblenta::inventory
