#pragma once
#include <map>
#include <string>
#include <string_view>

namespace oblenta::inventory {

// Splits a distinguished name as Windows writes it ("CN=A, O=\"B, C\", C=ES") into attribute
// type -> value. Cuts only at a comma that starts another "type=", so quoted commas stay in
// their value; quotes and escapes are kept as written, and a repeated type keeps its last value.
std::map<std::string, std::string> parse_dn(std::string_view subject);

}  // namespace oblenta::inventory
