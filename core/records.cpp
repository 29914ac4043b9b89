// Reading and writing apartments, reservations and the snapshot.
#include "records.h"

#include "json.h"

using json::Field;
using json::Value;

namespace {

// Reader table for Apartment::deserialize: each entry pairs a JSON key with the member its lambda
// fills. The extra flags are set only on id, defaultAdults and defaultChildren, the three members
// that serialize writes as null when empty. The 8 entries must stay in step with the 8 named in
// deserialize's message, with serialize and with write_apartment. A member added to one but not
// the others would be read but never written, or the reverse.
constexpr Field<Apartment> kApartmentFields[] = {
    {"id", [](const Value& v, Apartment& a) { return json::read(v, a.id); }, true},
    {"name", [](const Value& v, Apartment& a) { return json::read(v, a.name); }},
    {"adults", [](const Value& v, Apartment& a) { return json::read(v, a.adults); }},
    {"children", [](const Value& v, Apartment& a) { return json::read(v, a.children); }},
    {"color", [](const Value& v, Apartment& a) { return json::read(v, a.color); }},
    {"archived", [](const Value& v, Apartment& a) { return json::read(v, a.archived); }},
    {"defaultAdults", [](const Value& v, Apartment& a) { return json::read(v, a.default_adults); },
     true, true},
    {"defaultChildren",
     [](const Value& v, Apartment& a) { return json::read(v, a.default_children); }, true, true},
};

// The same for Booking: 19 entries, matching the 19 in Booking::deserialize's message. Only id and
// pricingSnapshot carry the extra flags, again the two members written as null when empty.
constexpr Field<Booking> kBookingFields[] = {
    {"id", [](const Value& v, Booking& b) { return json::read(v, b.id); }, true},
    {"apartmentId", [](const Value& v, Booking& b) { return json::read(v, b.apartment_id); }},
    {"guest", [](const Value& v, Booking& b) { return json::read(v, b.guest); }},
    {"email", [](const Value& v, Booking& b) { return json::read(v, b.email); }},
    {"phone", [](const Value& v, Booking& b) { return json::read(v, b.phone); }},
    {"country", [](const Value& v, Booking& b) { return json::read(v, b.country); }},
    {"source", [](const Value& v, Booking& b) { return json::read(v, b.source); }},
    {"arrival", [](const Value& v, Booking& b) { return json::read(v, b.arrival); }},
    {"departure", [](const Value& v, Booking& b) { return json::read(v, b.departure); }},
    {"adults", [](const Value& v, Booking& b) { return json::read(v, b.adults); }},
    {"children", [](const Value& v, Booking& b) { return json::read(v, b.children); }},
    {"totalCents", [](const Value& v, Booking& b) { return json::read(v, b.total_cents); }},
    {"depositCents", [](const Value& v, Booking& b) { return json::read(v, b.deposit_cents); }},
    {"depositPaid", [](const Value& v, Booking& b) { return json::read(v, b.deposit_paid); }},
    {"balancePaid", [](const Value& v, Booking& b) { return json::read(v, b.balance_paid); }},
    {"currency", [](const Value& v, Booking& b) { return json::read(v, b.currency); }},
    {"notes", [](const Value& v, Booking& b) { return json::read(v, b.notes); }},
    {"cancelled", [](const Value& v, Booking& b) { return json::read(v, b.cancelled); }},
    {"pricingSnapshot", [](const Value& v, Booking& b) { return json::read(v, b.pricing_snapshot); },
     true, true},
};

// An empty optional becomes JSON null rather than a missing key, so serialize always writes every
// key of the record.
Value opt(const std::optional<int64_t>& v) { return v ? Value(*v) : Value(nullptr); }
Value opt(const std::optional<std::string>& v) { return v ? Value(*v) : Value(nullptr); }

// Writes the same keys as Apartment::serialize straight into the text, in the order of
// kApartmentFields, with no Value built per record; Snapshot::serialize_to calls it once per
// apartment.
void write_apartment(std::string& out, const Apartment& a) {
  out += "{\"id\":";
  json::write_opt_int(out, a.id);
  out += ",\"name\":";
  json::write_string(out, a.name);
  out += ",\"adults\":";
  json::write_int(out, a.adults);
  out += ",\"children\":";
  json::write_int(out, a.children);
  out += ",\"color\":";
  json::write_string(out, a.color);
  out += ",\"archived\":";
  json::write_bool(out, a.archived);
  out += ",\"defaultAdults\":";
  json::write_opt_int(out, a.default_adults);
  out += ",\"defaultChildren\":";
  json::write_opt_int(out, a.default_children);
  out += '}';
}

// The booking counterpart of write_apartment: the same keys as Booking::serialize, in the order of
// kBookingFields.
void write_booking(std::string& out, const Booking& b) {
  out += "{\"id\":";
  json::write_opt_int(out, b.id);
  out += ",\"apartmentId\":";
  json::write_int(out, b.apartment_id);
  out += ",\"guest\":";
  json::write_string(out, b.guest);
  out += ",\"email\":";
  json::write_string(out, b.email);
  out += ",\"phone\":";
  json::write_string(out, b.phone);
  out += ",\"country\":";
  json::write_string(out, b.country);
  out += ",\"source\":";
  json::write_string(out, b.source);
  out += ",\"arrival\":";
  json::write_string(out, b.arrival);
  out += ",\"departure\":";
  json::write_string(out, b.departure);
  out += ",\"adults\":";
  json::write_int(out, b.adults);
  out += ",\"children\":";
  json::write_int(out, b.children);
  out += ",\"totalCents\":";
  json::write_int(out, b.total_cents);
  out += ",\"depositCents\":";
  json::write_int(out, b.deposit_cents);
  out += ",\"depositPaid\":";
  json::write_bool(out, b.deposit_paid);
  out += ",\"balancePaid\":";
  json::write_bool(out, b.balance_paid);
  out += ",\"currency\":";
  json::write_string(out, b.currency);
  out += ",\"notes\":";
  json::write_string(out, b.notes);
  out += ",\"cancelled\":";
  json::write_bool(out, b.cancelled);
  out += ",\"pricingSnapshot\":";
  // The stored quote goes out as a JSON string holding its text, not as a nested object. A missing
  // one is the literal null, as opt gives in Booking::serialize.
  if (b.pricing_snapshot) json::write_string(out, *b.pricing_snapshot);
  else out += "null";
  out += '}';
}

}  // namespace

Result<Apartment> Apartment::deserialize(const Value& v) {
  return json::read_record(v, "struct Apartment", "struct Apartment with 8 elements",
                           kApartmentFields);
}

// Takes the whole argument object of the save_apartment command. A missing or unusable apartment
// argument passes command_arg's failure through as it is. An argument that does not read as an
// Apartment is answered by invalid_args, which names the argument and the command and carries
// deserialize's message.
Result<Apartment> Apartment::from_command(const Value& args) {
  auto arg = json::command_arg(args, "save_apartment", "apartment");
  if (!arg) return arg.failure();
  auto a = deserialize(**arg);
  if (!a) return fail(json::invalid_args("apartment", "save_apartment", a.error()));
  return a;
}

// Builds the record as a Value object with every key present and empty optionals as null.
Value Apartment::serialize() const {
  Value v = Value::object();
  v["id"] = opt(id);
  v["name"] = name;
  v["adults"] = adults;
  v["children"] = children;
  v["color"] = color;
  v["archived"] = archived;
  v["defaultAdults"] = opt(default_adults);
  v["defaultChildren"] = opt(default_children);
  return v;
}

Result<Booking> Booking::deserialize(const Value& v) {
  return json::read_record(v, "struct Booking", "struct Booking with 19 elements", kBookingFields);
}

Result<Booking> Booking::from_command(const Value& args) {
  auto arg = json::command_arg(args, "save_booking", "booking");
  if (!arg) return arg.failure();
  auto b = deserialize(**arg);
  if (!b) return fail(json::invalid_args("booking", "save_booking", b.error()));
  return b;
}

// Like Apartment::serialize: all 19 keys, with id and pricingSnapshot null when empty.
Value Booking::serialize() const {
  Value v = Value::object();
  v["id"] = opt(id);
  v["apartmentId"] = apartment_id;
  v["guest"] = guest;
  v["email"] = email;
  v["phone"] = phone;
  v["country"] = country;
  v["source"] = source;
  v["arrival"] = arrival;
  v["departure"] = departure;
  v["adults"] = adults;
  v["children"] = children;
  v["totalCents"] = total_cents;
  v["depositCents"] = deposit_cents;
  v["depositPaid"] = deposit_paid;
  v["balancePaid"] = balance_paid;
  v["currency"] = currency;
  v["notes"] = notes;
  v["cancelled"] = cancelled;
  v["pricingSnapshot"] = opt(pricing_snapshot);
  return v;
}

// Appends to `out` without clearing it: one object holding the apartments array, the bookings
// array and databasePath. A comma goes before every element but the first, so an empty list is [].
// With one apartment and no bookings: {"apartments":[{...}],"bookings":[],"databasePath":"..."}.
void Snapshot::serialize_to(std::string& out) const {
  out += "{\"apartments\":[";
  for (size_t k = 0; k < apartments.size(); ++k) {
    if (k) out += ',';
    write_apartment(out, apartments[k]);
  }
  out += "],\"bookings\":[";
  for (size_t k = 0; k < bookings.size(); ++k) {
    if (k) out += ',';
    write_booking(out, bookings[k]);
  }
  out += "],\"databasePath\":";
  json::write_string(out, database_path);
  out += '}';
}

// Starts from an empty string, so the answer holds only this snapshot.
std::string Snapshot::serialize() const {
  std::string out;
  serialize_to(out);
  return out;
}
