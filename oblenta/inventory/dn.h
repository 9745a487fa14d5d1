#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace oblenta::inventory {

// Splits a distinguished name as Windows writes it ("CN=A, O=\"B, C\", C=ES") into attribute
// type -> value. Cuts only at a comma that starts another "type=", so quoted commas stay in
// their value; quotes and escapes are kept as written, and a repeated type keeps its last value.
std::map<std::string, std::string> parse_dn(std::string_view subject);

// The same split, handing each attribute to fn in order, views into dn (repeats included).
void for_each_attribute(
    std::string_view dn,
    const std::function<void(std::string_view type, std::string_view value)>& fn);

}  // namespace oblenta::inventory
