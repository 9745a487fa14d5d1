/*
 * Tests the PowerShell store query without starting a process. Each test queues an exit code,
 * output and error text in a fake runner, then runs the query, which finds the tool through a fake
 * environment and turns the output into classified records. The result must be queued before the
 * query, and the runner's call list shows afterwards what would have been started. The cases
 * follow the query's decisions in turn: time limit, exit code, empty output, JSON syntax, JSON
 * shape.
 */
#include "oblenta/inventory/store.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/file.h"
#include "tests/fakes/fake_environment.h"
#include "tests/fakes/fake_process.h"

namespace oblenta::inventory {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using fakes::FakeProcessRunner;

// Noon local time on 1 June 2026, 10:00 in UTC. The statuses expected from the fixtures hold for
// this date, so moving it can change them.
Now fixed_now() {
  const sys_time<microseconds> utc{sys_days{2026y / June / 1} + 10h};
  return Now{utc, local_time<microseconds>{utc.time_since_epoch() + 2h}};
}

std::string fixture(const char* name) {
  return base::read_file(std::string(OBLENTA_SOURCE_DIR "/tests/inventory/fixtures/") + name);
}

class StoreQuery : public ::testing::Test {
 protected:
  StoreQuery() { env.tools["powershell"] = "/fake/WindowsPowerShell/v1.0/powershell.exe"; }

  std::vector<Record> query() { return get_certificates_from_store(runner, env, fixed_now()); }

  // Only StoreQueryError is caught. An exception of another type escapes and fails the test, so a
  // returned text also proves the type.
  std::string error_of_query() {
    try {
      query();
    } catch (const StoreQueryError& e) {
      return e.what();
    }
    // FAIL() cannot be used here, because its plain return does not fit a function that returns a
    // string.
    ADD_FAILURE() << "no StoreQueryError";
    return {};
  }

  FakeProcessRunner runner;
  fakes::FakeEnvironment env;
};

TEST_F(StoreQuery, RunsThePowerShellToolWithExactlyThreeArguments) {
  // Empty output with exit code 0 is a valid empty store, enough for a test that looks only at the
  // call.
  runner.push_result(0, "");
  query();
  const auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, FakeProcessRunner::Kind::run);
  EXPECT_EQ(calls[0].program, env.tools["powershell"]);
  EXPECT_EQ(calls[0].args,
            (std::vector<std::string>{"-NoProfile", "-Command", STORE_QUERY_SCRIPT}));
  // A PowerShell that never exits would leave the list loading for good.
  EXPECT_EQ(calls[0].time_limit, milliseconds(120000));
  EXPECT_EQ(kStoreQueryTimeLimit, 2min);
}

TEST_F(StoreQuery, PassingTheTimeLimitIsItsOwnFailure) {
  // Whatever the killed process left behind: its exit code, partial output, error text.
  struct Case {
    int exit_code;
    const char* out;
    const char* err;
  } cases[] = {{1, "", ""}, {137, "[{\"Thumbprint\": \"AB\"", "Terminated"}, {0, "[]", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // The last argument marks the run as ended by the time limit. That mark outranks the exit
    // code: the third case has code 0 and "[]", which would otherwise pass for an empty store.
    runner.push_result(FakeProcessRunner::result(c.exit_code, c.out, c.err, true));
    try {
      get_certificates_from_store(runner, env, fixed_now(), 250ms);
      ADD_FAILURE() << "no error";
    } catch (const StoreQueryError& e) {
      EXPECT_EQ(std::string(e.what()), store_timeout_text(250ms));
    }
    // The runner keeps the calls of earlier rounds, so the current one is the last.
    EXPECT_EQ(runner.calls().back().time_limit, 250ms);
  }
}

TEST(StoreTimeoutText, SaysInSpanishThatTheStoreDidNotAnswer) {
  // Whole minutes are given in minutes and anything else in seconds, so 90 s stays "90 segundos".
  // Parts of a second round up: 250 ms gives 1 and 1500 ms gives 2, so a short limit does not read
  // as zero. One takes the singular.
  struct Case {
    milliseconds limit;
    const char* span;
  } cases[] = {{2min, "2 minutos"}, {1min, "1 minuto"},   {90s, "90 segundos"},
               {1s, "1 segundo"},   {250ms, "1 segundo"}, {1500ms, "2 segundos"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span);
    EXPECT_EQ(store_timeout_text(c.limit),
              std::string("El almacén de certificados de Windows no respondió en ") + c.span +
                  ": se ha detenido la consulta. Pulsa «Actualizar (F5)» para intentarlo de "
                  "nuevo.");
  }
}

TEST(StoreQueryScript, DoesTheFourStepsAndHoldsNoDoubleQuote) {
  const std::string& s = STORE_QUERY_SCRIPT;
  // The script travels as a single argument, and a Windows command line is one string in which a
  // double quote inside an argument would need escaping.
  EXPECT_EQ(s.find('"'), std::string::npos);
  const char* in_order[] = {
      "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8",
      "Get-ChildItem -Path 'cert:\\CurrentUser\\My'",
      "Thumbprint",
      "Subject",
      "Issuer",
      "FriendlyName",
      "NotBefore          = $_.NotBefore.ToString('o')",
      "NotAfter           = $_.NotAfter.ToString('o')",
      "HasPrivateKey",
      "SerialNumber",
      "EnhancedKeyUsage   = ($_.EnhancedKeyUsageList | ForEach-Object { $_.FriendlyName }) -join "
      "', '",
      "SignatureAlgorithm = $_.SignatureAlgorithm.FriendlyName",
      "| ConvertTo-Json -Depth 3",
  };
  // Each search starts behind the previous find, so the pieces must appear in this order and not
  // merely somewhere in the script.
  size_t pos = 0;
  for (const char* piece : in_order) {
    SCOPED_TRACE(piece);
    const size_t found = s.find(piece, pos);
    // Fatal, because adding a length to npos would wrap around and send the next search to a wrong
    // place.
    ASSERT_NE(found, std::string::npos);
    pos = found + std::strlen(piece);
  }
}

TEST_F(StoreQuery, ClassifiesEveryEntryInOrder) {
  runner.push_result(0, fixture("store_many.json"));
  const auto records = query();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["Thumbprint"], "3F1C9A0B7D2E4F6A8B0C1D2E3F4A5B6C7D8E9F01");
  EXPECT_EQ(records[0]["Subject"],
            "CN=MUÑOZ PEÑA JOSÉ - 00000000T, SERIALNUMBER=IDCES-00000000T, G=JOSÉ, "
            "SN=MUÑOZ PEÑA, C=ES");
  // The common name has the surnames first and ends in the number; the display name puts the given
  // name first and drops the number.
  EXPECT_EQ(records[0]["display_name"], "JOSÉ MUÑOZ PEÑA");
  EXPECT_EQ(records[0]["EnhancedKeyUsage"], "Autenticación del cliente, Correo seguro");
  EXPECT_EQ(records[0]["status"], "valido");
  EXPECT_EQ(records[1]["tipo"], "Representacion");
  EXPECT_EQ(records[1]["organization"], "\"EMPRESA EJEMPLO, S.L.\"");
  EXPECT_EQ(records[1]["status"], "por_expirar");
  EXPECT_EQ(records[2]["status"], "expirado");
  EXPECT_EQ(records[2]["HasPrivateKey"], false);
  EXPECT_EQ(records[2]["EnhancedKeyUsage"], "");
  EXPECT_EQ(records[2]["issuer_short"], "OU=SIN NOMBRE, O=ENTIDAD EMISORA DE PRUEBA, C=ES");
  for (const auto& r : records) EXPECT_EQ(r.size(), 18u);
}

TEST_F(StoreQuery, OneObjectIsAListOfOne) {
  // ConvertTo-Json prints a single piped object bare, without the brackets of a list, so a store
  // with one certificate arrives in this form.
  runner.push_result(0, fixture("store_one.json"));
  const auto records = query();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["dni"], "00000000T");
}

TEST_F(StoreQuery, NothingButWhiteSpaceIsAnEmptyStore) {
  // With no certificates the pipeline prints nothing. Blank text is not valid JSON, so it has to
  // be recognised before parsing.
  for (const char* out : {"", "\r\n", "  \r\n\t\r\n  "}) {
    SCOPED_TRACE(testing::PrintToString(out));
    runner.push_result(0, out);
    EXPECT_TRUE(query().empty());
  }
}

TEST_F(StoreQuery, SurroundingBlankLinesAreRemoved) {
  runner.push_result(0, "\r\n\r\n  " + fixture("store_one.json") + "\r\n\r\n\n");
  EXPECT_EQ(query().size(), 1u);
}

TEST_F(StoreQuery, KeepsScriptAndShellMetacharactersByteForByte) {
  const std::string name = R"(CN=[exec rm] $HOME {x} "q" \n\\ `id` ; | & ' < >)";
  // Dumping escapes the quotes and backslashes of the name, and the query must give back exactly
  // the characters from before.
  runner.push_result(0, Json{{"Subject", name}, {"FriendlyName", "[list] $a(b) {c}"}}.dump(4));
  const auto records = query();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["Subject"], name);
  EXPECT_EQ(records[0]["FriendlyName"], "[list] $a(b) {c}");
  // Skips the three characters of "CN=".
  EXPECT_EQ(records[0]["subject_cn"], name.substr(3));
}

TEST_F(StoreQuery, InvalidUtf8BecomesReplacementCharacters) {
  // D1 cannot be continued by the O, so one replacement character stands for it and the O stays.
  // FF and FE never occur in UTF-8, so each gets its own.
  runner.push_result(0, "{\"Subject\": \"CN=MU\xD1OZ \xFF\xFE\", \"FriendlyName\": \"ok\"}");
  const auto records = query();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["Subject"], "CN=MU\uFFFDOZ \uFFFD\uFFFD");
  EXPECT_EQ(records[0]["display_name"], "MU\uFFFDOZ \uFFFD\uFFFD");
}

TEST_F(StoreQuery, NonZeroExitFailsWithTheTrimmedErrorText) {
  struct Case {
    int exit_code;
    std::string out;
    std::string err;
    std::string expected;
  };
  // The first case prints a perfectly good certificate and still fails, since the exit code is
  // looked at before the output. A negative code counts as failure too. Error text that is blank
  // or missing leaves the bare prefix, and a broken byte in it is replaced as in the output.
  const Case cases[] = {
      {1, fixture("store_one.json"), "\r\n  Get-ChildItem : Acceso denegado\r\n",
       "PowerShell error: Get-ChildItem : Acceso denegado"},
      {1, "", "", "PowerShell error: "},
      {255, "", " \r\n\t ", "PowerShell error: "},
      {-1, "", "fallo \xFF", "PowerShell error: fallo \uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    runner.push_result(c.exit_code, c.out, c.err);
    EXPECT_EQ(error_of_query(), c.expected);
  }
}

TEST_F(StoreQuery, ErrorTextIsIgnoredWhenPowerShellSucceeds) {
  // Warnings land on standard error in successful runs as well, so text there is no sign of
  // failure.
  runner.push_result(0, fixture("store_one.json"), "ADVERTENCIA: algo\r\n");
  EXPECT_EQ(query().size(), 1u);
}

TEST_F(StoreQuery, OutputThatIsNoJsonGivesTheReadersError) {
  runner.push_result(0, "Get-ChildItem : no es JSON");
  EXPECT_THROW(query(), Json::parse_error);
  runner.push_result(0, "[{\"Subject\": \"CN=A\"},");
  EXPECT_THROW(query(), Json::parse_error);
  // Nesting far beyond any store's could exhaust the stack later, when the records are copied.
  runner.push_result(0, std::string(100, '[') + std::string(100, ']'));
  EXPECT_THROW(query(), Json::parse_error);
}

TEST_F(StoreQuery, JsonOfAnotherShapeIsRefused) {
  // All of these parse, unlike the texts of the previous test, and fail on their shape instead.
  // One element that is no object is enough to refuse the whole list; the good entry before the 3
  // is not returned.
  for (const char* out : {"5", "\"texto\"", "null", "[{\"Subject\": \"CN=A\"}, 3]", "[[]]"}) {
    SCOPED_TRACE(out);
    runner.push_result(0, out);
    EXPECT_EQ(error_of_query(), "La salida de PowerShell no es una lista de certificados.");
  }
  runner.push_result(0, "[]");
  EXPECT_TRUE(query().empty());
}

TEST_F(StoreQuery, AFailureToStartPassesThrough) {
  // The runner throws instead of returning a result. The query must not wrap this in a
  // StoreQueryError, so the caller can still read the system's code.
  runner.push_run_error(FakeProcessRunner::not_found("powershell"));
  try {
    query();
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::error_code(ENOENT, std::system_category()));
  }
}

TEST_F(StoreQuery, AMissingToolPassesThroughWithoutRunningAnything) {
  env.tools.clear();
  EXPECT_THROW(query(), std::system_error);
  // The tool is looked up first, so nothing is started when that fails.
  EXPECT_TRUE(runner.calls().empty());
}

TEST_F(StoreQuery, EveryCallRunsItsOwnPowerShell) {
  // Results are served in the order they were queued. The second query must show three records,
  // which it could not if the first answer were kept.
  runner.push_result(0, fixture("store_one.json"));
  runner.push_result(0, fixture("store_many.json"));
  EXPECT_EQ(query().size(), 1u);
  EXPECT_EQ(query().size(), 3u);
  EXPECT_EQ(runner.calls().size(), 2u);
}

}  // namespace
}  // namespace oblenta::inventory
