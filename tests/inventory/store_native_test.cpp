// The native store reader's seam: its entries become the same records as PowerShell's output,
// and the choice between the two readers.
#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "base/file.h"
#include "oblenta/inventory/store.h"
#include "tests/fakes/fake_environment.h"
#include "tests/fakes/fake_process.h"

namespace oblenta::inventory {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 10:00 UTC on 1 June 2026, with a local clock two hours ahead at 12:00. Both times are plain
// values, so neither the day of the run nor the machine's time zone can change a status computed
// from them.
Now fixed_now() {
  const sys_time<microseconds> utc{sys_days{2026y / June / 1} + 10h};
  return Now{utc, local_time<microseconds>{utc.time_since_epoch() + 2h}};
}

std::string fixture(const char* name) {
  // The macro must expand to a string literal, because it is joined to the path by literal
  // concatenation.
  return base::read_file(std::string(OBLENTA_SOURCE_DIR "/tests/inventory/fixtures/") + name);
}

// Turns a finished record back into the raw entry it came from. It copies only what the store
// itself holds and leaves out derived members such as display_name or status, so the native path
// has to work those out again.
platform::StoreCertificate entry_of(const Json& r) {
  platform::StoreCertificate c;
  c.thumbprint = r["Thumbprint"];
  c.subject = r["Subject"];
  c.issuer = r["Issuer"];
  c.friendly_name = r["FriendlyName"];
  c.not_before = r["NotBefore"];
  c.not_after = r["NotAfter"];
  c.has_private_key = r["HasPrivateKey"];
  c.serial_number = r["SerialNumber"];
  c.enhanced_key_usage = r["EnhancedKeyUsage"];
  // A null would not convert to a string. The field then keeps its default, which must become null
  // again in the record.
  if (r["SignatureAlgorithm"].is_string()) c.signature_algorithm = r["SignatureAlgorithm"];
  return c;
}

// What PowerShell printed for a store, as the native reader gives it.
std::vector<platform::StoreCertificate> entries_of(const std::vector<Record>& records) {
  std::vector<platform::StoreCertificate> out;
  for (const auto& r : records) out.push_back(entry_of(r.to_json()));
  return out;
}

TEST(NativeRecords, AreThePowerShellRecordsMemberByMember) {
  for (const char* name : {"store_many.json", "store_one.json"}) {
    SCOPED_TRACE(name);
    const auto from_powershell = records_from_store_output(fixture(name), fixed_now());
    // Two empty lists would agree without comparing anything.
    ASSERT_FALSE(from_powershell.empty());
    const auto from_native =
        records_from_store_certificates(entries_of(from_powershell), fixed_now());
    ASSERT_EQ(from_native.size(), from_powershell.size());
    for (size_t i = 0; i < from_native.size(); ++i) {
      // Comparing the dumped text also catches members that are in a different order.
      EXPECT_EQ(from_native[i].to_json().dump(), from_powershell[i].to_json().dump());  // types too
    }
  }
}

TEST(NativeRecords, AnAlgorithmWithoutANameIsNullAsPowerShellPrintsIt) {
  platform::StoreCertificate c;
  c.subject = "CN=X";
  const auto records = records_from_store_certificates({c}, fixed_now());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0]["SignatureAlgorithm"].is_null());
  EXPECT_EQ(records[0]["HasPrivateKey"], false);
  EXPECT_EQ(records[0]["display_name"], "X");
  // An entry with nothing but a subject still gets the full set of members.
  EXPECT_EQ(records[0].size(), 18u);
}

TEST(StoreReaderName, ParsesTheThreeNames) {
  EXPECT_EQ(parse_store_reader("auto"), StoreReader::automatic);
  EXPECT_EQ(parse_store_reader("native"), StoreReader::native);
  EXPECT_EQ(parse_store_reader("powershell"), StoreReader::powershell);
  EXPECT_EQ(parse_store_reader("PowerShell"), std::nullopt);
  EXPECT_EQ(parse_store_reader(""), std::nullopt);
}

// Stands in for the native store with a single entry whose subject appears in no other source
// here, so a test can tell from the record which reader was used.
class FakeStore final : public platform::CertificateStore {
 public:
  std::vector<platform::StoreCertificate> personal_certificates() override {
    // Counted before the throw, so a failed attempt shows up as well.
    ++reads;
    if (fail) throw std::system_error(5, std::system_category(), "CertOpenStore");
    platform::StoreCertificate c;
    c.thumbprint = "AA";
    c.subject = "CN=NATIVO";
    return {c};
  }
  bool fail = false;
  int reads = 0;
};

class LoadStore : public ::testing::Test {
 protected:
  // Every test starts with a PowerShell run ready to succeed. A test that expects no run must
  // therefore look at runner.calls(), since an unwanted run would not fail by itself.
  LoadStore() {
    env.tools["powershell"] = "/fake/powershell.exe";
    runner.push_result(0, fixture("store_one.json"));
  }
  // A null store means that there is no native reader.
  StoreLoad load(StoreReader reader, platform::CertificateStore* store) {
    return load_store(reader, store, runner, env, fixed_now());
  }
  fakes::FakeProcessRunner runner;
  fakes::FakeEnvironment env;
  FakeStore native;
};

TEST_F(LoadStore, AutomaticTakesTheNativeReaderAndStartsNoPowerShell) {
  const auto got = load(StoreReader::automatic, &native);
  EXPECT_STREQ(got.reader, "native");
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0]["Subject"], "CN=NATIVO");
  EXPECT_TRUE(runner.calls().empty());
}

TEST_F(LoadStore, AutomaticFallsBackToPowerShellWhenTheNativeReadFails) {
  native.fail = true;
  const auto got = load(StoreReader::automatic, &native);
  EXPECT_STREQ(got.reader, "powershell");
  // The reason for the fallback is kept beside the records, although the load as a whole
  // succeeded.
  EXPECT_NE(got.native_error.find("CertOpenStore"), std::string::npos);
  EXPECT_EQ(got.records.size(), 1u);
  EXPECT_EQ(runner.calls().size(), 1u);
}

TEST_F(LoadStore, WhenBothReadersFailTheErrorNamesBoth) {
  native.fail = true;
  // The fixture's runner already has a successful result queued, which would be served first, so
  // this case needs a runner of its own.
  fakes::FakeProcessRunner blocked;
  blocked.push_result(1, "", "La ejecución de scripts está deshabilitada en este sistema.");
  try {
    load_store(StoreReader::automatic, &native, blocked, env, fixed_now());
    FAIL() << "no error";
  } catch (const StoreQueryError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("CertOpenStore"), std::string::npos) << text;
    EXPECT_NE(text.find("deshabilitada"), std::string::npos) << text;
  }
  // PowerShell's own failure, without a native attempt, passes through as it is.
  fakes::FakeProcessRunner alone;
  alone.push_result(1, "", "deshabilitada");
  try {
    load_store(StoreReader::automatic, nullptr, alone, env, fixed_now());
    FAIL() << "no error";
  } catch (const StoreQueryError& e) {
    // With a null store nothing was read directly, so the message must not speak of a direct
    // reading.
    EXPECT_EQ(std::string(e.what()).find("lectura directa"), std::string::npos) << e.what();
  }
}

TEST_F(LoadStore, AutomaticWithoutANativeReaderRunsPowerShell) {
  const auto got = load(StoreReader::automatic, nullptr);
  EXPECT_STREQ(got.reader, "powershell");
  EXPECT_EQ(runner.calls().size(), 1u);
}

TEST_F(LoadStore, PowerShellAloneNeverTouchesTheNativeReader) {
  const auto got = load(StoreReader::powershell, &native);
  EXPECT_STREQ(got.reader, "powershell");
  // The native store would have answered without an error here, so only its counter can reveal a
  // needless read.
  EXPECT_EQ(native.reads, 0);
  EXPECT_EQ(runner.calls().size(), 1u);
}

TEST_F(LoadStore, NativeAloneReportsItsOwnFailure) {
  native.fail = true;
  // Asking for the native reader alone rules out the fallback. A failed read keeps the store's own
  // exception type, while a reader that does not exist is a StoreQueryError. PowerShell stays
  // unstarted in both cases, even with a result waiting.
  EXPECT_THROW(load(StoreReader::native, &native), std::system_error);
  EXPECT_THROW(load(StoreReader::native, nullptr), StoreQueryError);
  EXPECT_TRUE(runner.calls().empty());
}

}  // namespace
}  // namespace oblenta::inventory
