#pragma once
#include <string_view>

namespace oblenta::platform::win32 {

// What a PKCS#12 file shows without its password: the bags stored unencrypted, and whether
// some parts are encrypted (their bags cannot be seen). Plain DER reading, no Windows API.
struct Pkcs12Outline {
  bool readable = false;     // the outer structure is PKCS#12 as expected
  bool key_bag = false;      // a (shrouded) key bag is visible
  bool opaque_part = false;  // an encrypted part may hold anything
};

Pkcs12Outline outline_pkcs12(std::string_view der);

// True when the file certainly holds no private key.
inline bool certainly_without_key(const Pkcs12Outline& o) {
  return o.readable && !o.key_bag && !o.opaque_part;
}

}  // namespace oblenta::platform::win32
