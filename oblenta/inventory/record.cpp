/*
 * Keeps a record as one string of joined texts plus, for each field, a kind and the offset where
 * its text ends. The constructor fills these in field order, and slice turns two neighbouring
 * offsets back into a view, on which text and member_json build. JSON input first passes through
 * members_of, whose views live only until the constructor has copied them.
 */
#include "oblenta/inventory/record.h"

#include <limits>
#include <stdexcept>

namespace oblenta::inventory {

namespace {

// Entry i must name the Field whose value is i: name() indexes with the enum and field() casts the
// position back, so changing one order alone would swap members silently.
constexpr std::array<std::string_view, Record::kFields> kNames = {
    "Thumbprint",   "Subject",       "Issuer",       "FriendlyName",     "NotBefore",
    "NotAfter",     "HasPrivateKey", "SerialNumber", "EnhancedKeyUsage", "SignatureAlgorithm",
    "display_name", "dni",           "tipo",         "organization",     "issuer_short",
    "status",       "subject_cn",    "issuer_cn"};

}  // namespace

std::string_view Record::name(Field field) {
  return kNames[index(field)];
}

std::optional<Record::Field> Record::field(std::string_view name) {
  for (std::size_t i = 0; i < kFields; ++i) {
    if (kNames[i] == name) return static_cast<Field>(i);
  }
  return std::nullopt;
}

Record::Record(const Members& members) {
  std::size_t total = 0;
  for (const Member& m : members) total += m.text.size();
  // Offsets are 32-bit: no certificate's texts come near that, but outside text might.
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("Un certificado del almacén tiene textos demasiado largos.");
  }
  text_.reserve(total);
  for (std::size_t i = 0; i < kFields; ++i) {
    kind_[i] = members[i].kind;
    if (kind_[i] == Kind::text || kind_[i] == Kind::json) text_.append(members[i].text);
    // Set for members without text too, so that they get an empty slice and the next one finds its
    // start: lengths 3, none and 2 give ends 3, 3 and 5.
    end_[i] = static_cast<std::uint32_t>(text_.size());
  }
}

namespace {

// The member for a JSON value; json_text keeps the text of other JSON.
Record::Member member_of(const Json& value, std::string& json_text) {
  using Kind = Record::Kind;
  if (value.is_string()) return {Kind::text, value.get_ref<const std::string&>()};
  if (value.is_null()) return {Kind::null, {}};
  if (value.is_boolean()) return {value.get<bool>() ? Kind::yes : Kind::no, {}};
  // Ill-formed UTF-8 is replaced here, where dump would otherwise throw.
  json_text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return {Kind::json, json_text};
}

}  // namespace

// The result only views its texts, in object or in dumps, so both must outlive it. Each field has
// its own dump, so that a later member cannot overwrite an earlier one's text.
Record::Members Record::members_of(const Json& object, Dumps& dumps) {
  Members members;
  const auto* list = object.get_ptr<const Json::object_t*>();
  if (list == nullptr) return members;
  for (const auto& [key, value] : *list) {
    if (const auto f = field(key)) members[index(*f)] = member_of(value, dumps[index(*f)]);
  }
  return members;
}

Record Record::from_json(const Json& object) {
  Dumps dumps;
  return Record(members_of(object, dumps));
}

std::string_view Record::slice(std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : end_[i - 1];
  return std::string_view(text_).substr(begin, end_[i] - begin);
}

std::string_view Record::text(Field f) const {
  return kind(f) == Kind::text ? slice(index(f)) : std::string_view();
}

Json Record::member_json(std::size_t i) const {
  switch (kind_[i]) {
    case Kind::text:
      return Json(slice(i));
    case Kind::yes:
      return Json(true);
    case Kind::no:
      return Json(false);
    case Kind::json:
      return Json::parse(slice(i));
    case Kind::absent:
    case Kind::null:
      break;
  }
  return Json();
}

Json Record::to_json() const {
  Json out = Json::object();
  for (std::size_t i = 0; i < kFields; ++i) {
    if (kind_[i] != Kind::absent) out[std::string(kNames[i])] = member_json(i);
  }
  return out;
}

const Json Record::operator[](std::string_view name) const {
  const auto f = field(name);
  return f ? member_json(index(*f)) : Json();
}

// True for a member that holds null, which operator[] alone cannot tell from an absent one.
bool Record::contains(std::string_view name) const {
  const auto f = field(name);
  return f && kind(*f) != Kind::absent;
}

std::size_t Record::size() const {
  std::size_t n = 0;
  for (Kind k : kind_) n += k != Kind::absent ? 1 : 0;
  return n;
}

}  // namespace oblenta::inventory

namespace oblenta {

std::string text_of(const inventory::Record& record, std::string_view name) {
  const auto f = inventory::Record::field(name);
  return f ? std::string(record.text(*f)) : std::string();
}

}  // namespace oblenta
