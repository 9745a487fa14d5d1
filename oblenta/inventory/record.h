#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace oblenta::inventory {

// One classified certificate as the program keeps it: the ten members the store query prints
// and the eight that classification adds, their texts back to back in one buffer. As a JSON
// object the same record takes about four times the memory, in some twenty allocations, and
// the list holds thousands of them. Members of other names are not kept.
class Record {
 public:
  // The members, in the order of the JSON form: the store's ten, then the added eight.
  enum class Field : std::uint8_t {
    Thumbprint,
    Subject,
    Issuer,
    FriendlyName,
    NotBefore,
    NotAfter,
    HasPrivateKey,
    SerialNumber,
    EnhancedKeyUsage,
    SignatureAlgorithm,
    display_name,
    dni,
    tipo,
    organization,
    issuer_short,
    status,
    subject_cn,
    issuer_cn,
  };
  static constexpr std::size_t kFields = 18;
  static constexpr std::size_t kStoreFields = 10;

  // The member's JSON name, and the field of a name.
  static std::string_view name(Field field);
  static std::optional<Field> field(std::string_view name);

  // What a member holds: the store prints text, and true or false for HasPrivateKey; other
  // JSON (a number, a list) is kept as its JSON text.
  enum class Kind : std::uint8_t { absent, null, text, yes, no, json };
  struct Member {
    Kind kind = Kind::absent;
    std::string_view text;  // for text and json
  };
  using Members = std::array<Member, kFields>;
  // A field's place in Members.
  static constexpr std::size_t index(Field f) { return static_cast<std::size_t>(f); }

  // The members of a JSON object that have these names (none of other JSON); dumps keeps the
  // JSON text of the members that are no text, true, false or null.
  using Dumps = std::array<std::string, kFields>;
  static Members members_of(const Json& object, Dumps& dumps);

  Record() = default;
  explicit Record(const Members& members);

  // The members of a JSON object that have these names; not an object: an empty record.
  static Record from_json(const Json& object);
  // The present members in field order, as the JSON record had them.
  Json to_json() const;

  Kind kind(Field f) const { return kind_[index(f)]; }
  // The member's text; "" when it is absent or not text.
  std::string_view text(Field f) const;
  // The member's JSON text when its kind is json.
  std::string_view json_text(Field f) const { return slice(index(f)); }

  // Reads for callers written for the JSON form: the member by name (null when absent), whether
  // it is there, and how many are. The value is a copy: const, so that assigning to it cannot
  // look like a change to the record.
  const Json operator[](std::string_view name) const;
  bool contains(std::string_view name) const;
  std::size_t size() const;

  bool operator==(const Record&) const = default;

 private:
  std::string_view slice(std::size_t i) const;
  Json member_json(std::size_t i) const;

  std::string text_;
  std::array<std::uint32_t, kFields> end_{};
  std::array<Kind, kFields> kind_{};
};

}  // namespace oblenta::inventory

namespace oblenta {

// The member's text, or "" when it is absent, not text, or null: text_of for records.
std::string text_of(const inventory::Record& record, std::string_view name);

}  // namespace oblenta
