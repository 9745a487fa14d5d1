#pragma once
// The browsers' policy keys the program writes, below the current user's hive: the one list that
// the rule sync, the Startup Boost switch and the elevated permission repair all take.
#include <array>
#include <string>

namespace oblenta::autoselect {

inline const std::string CHROME_POLICIES_KEY = "SOFTWARE\\Policies\\Google\\Chrome";
inline const std::string EDGE_POLICIES_KEY = "SOFTWARE\\Policies\\Microsoft\\Edge";

// The keys that receive the rules: Chrome, then Edge.
inline const std::array<std::string, 2> REG_PATHS = {
    CHROME_POLICIES_KEY + "\\AutoSelectCertificateForUrls",
    EDGE_POLICIES_KEY + "\\AutoSelectCertificateForUrls",
};

// Edge's Startup Boost policy, a REG_DWORD under EDGE_POLICIES_KEY; 0 turns it off.
inline const std::string STARTUP_BOOST_VALUE = "StartupBoostEnabled";

}  // namespace oblenta::autoselect
