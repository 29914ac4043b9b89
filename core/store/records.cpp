// Reading and writing apartments, reservations and the snapshot.
#include "records.h"

#include <cassert>
#include <cstring>

#include "chunked_text.h"
#include "json.h"

using json::Field;
using json::Value;

namespace {

// Entry order follows the Apartment fields and the keys put_apartment writes; the trailing flags
// on id and on the two default counts set those entries apart from the rest, and the header gives
// the array form as 6 to 8 values.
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

// One entry per Booking field, in field order, which is also the element order of the 18- or
// 19-value array form; pricingSnapshot is read into a string and never parsed as a quote here.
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

// An absent optional becomes JSON null, so serialize always writes every key.
Value opt(const std::optional<int64_t>& v) { return v ? Value(*v) : Value(nullptr); }
Value opt(const std::optional<std::string>& v) { return v ? Value(*v) : Value(nullptr); }

// Writers into room asked for beforehand (see kBookingRoom). With Ascii,
// strings are written in ASCII alone (json::put_ascii_string).
template <size_t N>
char* lit(char* d, const char (&text)[N]) {
  // N counts the literal's terminating NUL, so N - 1 bytes are copied and the returned pointer
  // sits just past the text, ready for the next writer.
  std::memcpy(d, text, N - 1);
  return d + N - 1;
}

// Ascii is fixed per instantiation, so put_apartment<true> and put_booking<true> write every
// string through put_ascii_string.
template <bool Ascii>
char* str(char* d, std::string_view s) {
  return Ascii ? json::put_ascii_string(d, s) : json::put_string(d, s);
}

// Writes the integer or the four bytes null; either fits in the 20 bytes counted per integer.
char* opt_int(char* d, const std::optional<int64_t>& v) {
  return v ? json::put_int(d, *v) : lit(d, "null");
}

// Writes the literal true or false.
char* boolean(char* d, bool b) { return b ? lit(d, "true") : lit(d, "false"); }

// Room for a string: no byte takes more than six.
size_t string_room(std::string_view s) { return 6 * s.size() + 2; }

// Room for an apartment or a reservation beside its strings: the keys,
// separators, flags and integers (each integer takes at most 20 bytes).
constexpr size_t kApartmentRoom = 120 + 5 * 20;
// A Booking has six integers (id, apartmentId, adults, children, totalCents, depositCents), each
// up to 20 bytes as in -9223372036854775808, so this is 400 bytes; a null snapshot's four bytes
// fit in it too.
constexpr size_t kBookingRoom = 280 + 6 * 20;

// Writes one apartment object with no bounds check: the caller must first reserve
// apartment_room(a) bytes.
template <bool Ascii>
char* put_apartment(char* d, const Apartment& a) {
  d = opt_int(lit(d, "{\"id\":"), a.id);
  d = str<Ascii>(lit(d, ",\"name\":"), a.name);
  d = json::put_int(lit(d, ",\"adults\":"), a.adults);
  d = json::put_int(lit(d, ",\"children\":"), a.children);
  d = str<Ascii>(lit(d, ",\"color\":"), a.color);
  d = boolean(lit(d, ",\"archived\":"), a.archived);
  d = opt_int(lit(d, ",\"defaultAdults\":"), a.default_adults);
  d = opt_int(lit(d, ",\"defaultChildren\":"), a.default_children);
  return lit(d, "}");
}

// Writes one reservation object; the caller must first reserve booking_room(b) bytes, since
// nothing here checks the end.
template <bool Ascii>
char* put_booking(char* d, const Booking& b) {
  d = opt_int(lit(d, "{\"id\":"), b.id);
  d = json::put_int(lit(d, ",\"apartmentId\":"), b.apartment_id);
  d = str<Ascii>(lit(d, ",\"guest\":"), b.guest);
  d = str<Ascii>(lit(d, ",\"email\":"), b.email);
  d = str<Ascii>(lit(d, ",\"phone\":"), b.phone);
  d = str<Ascii>(lit(d, ",\"country\":"), b.country);
  d = str<Ascii>(lit(d, ",\"source\":"), b.source);
  d = str<Ascii>(lit(d, ",\"arrival\":"), b.arrival);
  d = str<Ascii>(lit(d, ",\"departure\":"), b.departure);
  d = json::put_int(lit(d, ",\"adults\":"), b.adults);
  d = json::put_int(lit(d, ",\"children\":"), b.children);
  d = json::put_int(lit(d, ",\"totalCents\":"), b.total_cents);
  d = json::put_int(lit(d, ",\"depositCents\":"), b.deposit_cents);
  d = boolean(lit(d, ",\"depositPaid\":"), b.deposit_paid);
  d = boolean(lit(d, ",\"balancePaid\":"), b.balance_paid);
  d = str<Ascii>(lit(d, ",\"currency\":"), b.currency);
  d = str<Ascii>(lit(d, ",\"notes\":"), b.notes);
  d = boolean(lit(d, ",\"cancelled\":"), b.cancelled);
  d = lit(d, ",\"pricingSnapshot\":");
  // The stored quote goes out as a JSON string holding its text, not as a nested object.
  d = b.pricing_snapshot ? str<Ascii>(d, *b.pricing_snapshot) : lit(d, "null");
  return lit(d, "}");
}

size_t apartment_room(const Apartment& a) { return kApartmentRoom + string_room(a.name) + string_room(a.color); }

// Adds string_room for each of the nine strings, so a guest of "Ann" adds 6 * 3 + 2 = 20 bytes to
// the 400.
size_t booking_room(const Booking& b) {
  size_t n = kBookingRoom;
  for (const std::string* t : {&b.guest, &b.email, &b.phone, &b.country, &b.source, &b.arrival, &b.departure,
                               &b.currency, &b.notes})
    n += string_room(*t);
  // Only a present quote adds room; an absent one is written as null inside the fixed room.
  if (b.pricing_snapshot) n += string_room(*b.pricing_snapshot);
  return n;
}

}  // namespace

// Failures name the type, and for the array form the expected count.
Result<Apartment> Apartment::deserialize(const Value& v) {
  return json::read_record(v, "struct Apartment", "struct Apartment with 8 elements",
                           kApartmentFields);
}

// A missing argument is returned as command_arg words it; a malformed one is rewrapped with
// invalid_args, naming the argument and the command.
Result<Apartment> Apartment::from_command(const Value& args) {
  auto arg = json::command_arg(args, "save_apartment", "apartment");
  if (!arg) return arg.failure();
  auto a = deserialize(**arg);
  if (!a) return fail(json::invalid_args("apartment", "save_apartment", a.error()));
  return a;
}

// nlohmann::json's default object keeps keys sorted, so this value is not in field order, unlike
// the text put_apartment writes.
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
  // The quote stays a string value, so its bytes pass through unparsed.
  v["pricingSnapshot"] = opt(pricing_snapshot);
  return v;
}

void SnapshotText::apartments(const std::vector<Apartment>& list) {
  out_.append("{\"apartments\":[");
  for (size_t k = 0; k < list.size(); ++k) {
    // The extra byte is the comma that separates this apartment from the one before; the index k
    // tells whether it is needed.
    char* d = out_.room(1 + apartment_room(list[k]));
    if (k) *d++ = ',';
    // ascii_ is read per record, so set_ascii takes effect from the next record on; the writer's
    // end pointer goes to wrote.
    out_.wrote(ascii_ ? put_apartment<true>(d, list[k]) : put_apartment<false>(d, list[k]));
  }
  out_.append("],\"bookings\":[");
}

// Reservations arrive one call at a time, so first_ rather than an index decides whether a comma
// comes first.
void SnapshotText::booking(const Booking& b) {
  char* d = out_.room(1 + booking_room(b));
  if (!first_) *d++ = ',';
  first_ = false;
  out_.wrote(ascii_ ? put_booking<true>(d, b) : put_booking<false>(d, b));
}

// Closes the bookings array that apartments opened; apartments must have run first or the text is
// not valid JSON.
void SnapshotText::end(std::string_view database_path) {
  out_.append("],\"databasePath\":");
  char* d = out_.room(string_room(database_path));
  out_.wrote(ascii_ ? str<true>(d, database_path) : str<false>(d, database_path));
  out_.append("}");
}

// Gathers every piece from ChunkedText into one string; the sink returns true after each piece,
// and ASCII stays off, so strings are written by put_string.
std::string Snapshot::serialize() const {
  std::string out;
  ChunkedText chunks([&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  SnapshotText text(chunks, false);
  text.apartments(apartments);
  for (const auto& b : bookings) text.booking(b);
  text.end(database_path);
  // finish runs before out is returned so the text chunks still holds reaches the sink.
  chunks.finish();
  return out;
}
