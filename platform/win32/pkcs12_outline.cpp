#include "platform/win32/pkcs12_outline.h"

#include <cstdint>
#include <optional>

namespace oblenta::platform::win32 {

namespace {

// One DER element: its tag and its contents.
struct Element {
  unsigned tag = 0;
  std::string_view body;
};

// Reads the element at the front of in and removes it; nothing on malformed input.
std::optional<Element> take(std::string_view& in) {
  if (in.size() < 2) return std::nullopt;
  Element e;
  e.tag = static_cast<unsigned char>(in[0]);
  std::size_t len = static_cast<unsigned char>(in[1]);
  std::size_t head = 2;
  if (len & 0x80) {
    const std::size_t n = len & 0x7F;
    if (n == 0 || n > 4 || in.size() < 2 + n) return std::nullopt;
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(in[2 + i]);
    head += n;
  }
  if (in.size() - head < len) return std::nullopt;
  e.body = in.substr(head, len);
  in.remove_prefix(head + len);
  return e;
}

constexpr unsigned kSequence = 0x30, kOctets = 0x04, kOid = 0x06, kExplicit0 = 0xA0;

// The DER contents of the object identifiers read here.
constexpr std::string_view kData = "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01";  // 1.2.840.113549.1.7.1
constexpr std::string_view kKeyBag =
    "\x2A\x86\x48\x86\xF7\x0D\x01\x0C\x0A\x01\x01";  // 1.2.840.113549.1.12.10.1.1
constexpr std::string_view kShroudedKeyBag = "\x2A\x86\x48\x86\xF7\x0D\x01\x0C\x0A\x01\x02";  // .2

// A ContentInfo of type data: the octets it carries.
std::optional<std::string_view> data_content(std::string_view content_info, bool& other_type) {
  auto oid = take(content_info);
  if (!oid || oid->tag != kOid) return std::nullopt;
  if (oid->body != kData) {
    other_type = true;
    return std::nullopt;
  }
  auto wrapped = take(content_info);
  if (!wrapped || wrapped->tag != kExplicit0) return std::nullopt;
  auto octets = take(wrapped->body);
  if (!octets || octets->tag != kOctets) return std::nullopt;
  return octets->body;
}

}  // namespace

Pkcs12Outline outline_pkcs12(std::string_view der) {
  Pkcs12Outline o;
  auto pfx = take(der);
  if (!pfx || pfx->tag != kSequence) return o;
  std::string_view in = pfx->body;
  auto version = take(in);
  auto auth = take(in);
  if (!version || !auth || auth->tag != kSequence) return o;
  bool other = false;
  auto safe = data_content(auth->body, other);
  if (!safe) return o;
  auto infos = take(*safe);
  if (!infos || infos->tag != kSequence) return o;
  for (std::string_view rest = infos->body; !rest.empty();) {
    auto info = take(rest);
    if (!info || info->tag != kSequence) return o;
    bool encrypted = false;
    auto contents = data_content(info->body, encrypted);
    if (encrypted) {
      o.opaque_part = true;
      continue;
    }
    if (!contents) return o;
    auto bags = take(*contents);
    if (!bags || bags->tag != kSequence) return o;
    for (std::string_view b = bags->body; !b.empty();) {
      auto bag = take(b);
      if (!bag || bag->tag != kSequence) return o;
      auto id = take(bag->body);
      if (!id || id->tag != kOid) return o;
      if (id->body == kKeyBag || id->body == kShroudedKeyBag) o.key_bag = true;
    }
  }
  o.readable = true;
  return o;
}

}  // namespace oblenta::platform::win32
