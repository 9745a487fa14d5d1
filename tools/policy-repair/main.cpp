// oblenta-repair --grant-policy-keys <SID>: started elevated by the program when Windows refuses
// it the browsers' policy keys. Lets that user query and set the values of the two rule keys and
// turns Edge's Startup Boost off itself. No window; the exit status says how it went.
#include "oblenta/autoselect/policy_keys.h"
#include "platform/win32/policy_grant_win32.h"

int main(int argc, char** argv) {
  using namespace oblenta;
  try {
    // Before anything could load a library: the program's folder is the user's to write.
    platform::win32::load_only_system_libraries();
  } catch (...) {
    return platform::win32::grant_failed;
  }
  const platform::win32::PolicyGrant grant{
      {autoselect::REG_PATHS.begin(), autoselect::REG_PATHS.end()},
      autoselect::EDGE_POLICIES_KEY,
      autoselect::STARTUP_BOOST_VALUE};
  return platform::win32::run_grant_task(argc, argv, grant);
}
