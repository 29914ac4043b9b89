// Reading and writing apartments, reservations and the snapshot.
#include "records.h"

#include <cassert>
#include <cstring>

#include "json.h"

using json::Field;
using json::Value;

namespace {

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

Value opt(const std::optional<int64_t>& v) { return v ? Value(*v) : Value(nullptr); }
Value opt(const std::optional<std::string>& v) { return v ? Value(*v) : Value(nullptr); }

// Writers into a buffer sized beforehand (see text_bound).
template <size_t N>
char* lit(char* d, const char (&text)[N]) {
  std::memcpy(d, text, N - 1);
  return d + N - 1;
}

char* opt_int(char* d, const std::optional<int64_t>& v) {
  return v ? json::put_int(d, *v) : lit(d, "null");
}

char* boolean(char* d, bool b) { return b ? lit(d, "true") : lit(d, "false"); }

char* put_apartment(char* d, const Apartment& a) {
  d = opt_int(lit(d, "{\"id\":"), a.id);
  d = json::put_string(lit(d, ",\"name\":"), a.name);
  d = json::put_int(lit(d, ",\"adults\":"), a.adults);
  d = json::put_int(lit(d, ",\"children\":"), a.children);
  d = json::put_string(lit(d, ",\"color\":"), a.color);
  d = boolean(lit(d, ",\"archived\":"), a.archived);
  d = opt_int(lit(d, ",\"defaultAdults\":"), a.default_adults);
  d = opt_int(lit(d, ",\"defaultChildren\":"), a.default_children);
  return lit(d, "}");
}

char* put_booking(char* d, const Booking& b) {
  d = opt_int(lit(d, "{\"id\":"), b.id);
  d = json::put_int(lit(d, ",\"apartmentId\":"), b.apartment_id);
  d = json::put_string(lit(d, ",\"guest\":"), b.guest);
  d = json::put_string(lit(d, ",\"email\":"), b.email);
  d = json::put_string(lit(d, ",\"phone\":"), b.phone);
  d = json::put_string(lit(d, ",\"country\":"), b.country);
  d = json::put_string(lit(d, ",\"source\":"), b.source);
  d = json::put_string(lit(d, ",\"arrival\":"), b.arrival);
  d = json::put_string(lit(d, ",\"departure\":"), b.departure);
  d = json::put_int(lit(d, ",\"adults\":"), b.adults);
  d = json::put_int(lit(d, ",\"children\":"), b.children);
  d = json::put_int(lit(d, ",\"totalCents\":"), b.total_cents);
  d = json::put_int(lit(d, ",\"depositCents\":"), b.deposit_cents);
  d = boolean(lit(d, ",\"depositPaid\":"), b.deposit_paid);
  d = boolean(lit(d, ",\"balancePaid\":"), b.balance_paid);
  d = json::put_string(lit(d, ",\"currency\":"), b.currency);
  d = json::put_string(lit(d, ",\"notes\":"), b.notes);
  d = boolean(lit(d, ",\"cancelled\":"), b.cancelled);
  d = lit(d, ",\"pricingSnapshot\":");
  d = b.pricing_snapshot ? json::put_string(d, *b.pricing_snapshot) : lit(d, "null");
  return lit(d, "}");
}

// Room enough for the text of the snapshot: the exact size of every string
// and a generous allowance for the keys, numbers and separators of each
// record (each integer takes at most 20 bytes).
size_t text_bound(const Snapshot& s) {
  constexpr size_t kApartmentFixed = 120 + 5 * 20;
  constexpr size_t kBookingFixed = 280 + 6 * 20;
  size_t n = 64 + json::string_size(s.database_path);
  for (const auto& a : s.apartments)
    n += kApartmentFixed + json::string_size(a.name) + json::string_size(a.color);
  for (const auto& b : s.bookings) {
    n += kBookingFixed;
    for (const std::string* t : {&b.guest, &b.email, &b.phone, &b.country, &b.source, &b.arrival,
                                 &b.departure, &b.currency, &b.notes})
      n += json::string_size(*t);
    if (b.pricing_snapshot) n += json::string_size(*b.pricing_snapshot);
  }
  return n;
}

}  // namespace

Result<Apartment> Apartment::deserialize(const Value& v) {
  return json::read_record(v, "struct Apartment", "struct Apartment with 8 elements",
                           kApartmentFields);
}

Result<Apartment> Apartment::from_command(const Value& args) {
  auto arg = json::command_arg(args, "save_apartment", "apartment");
  if (!arg) return arg.failure();
  auto a = deserialize(**arg);
  if (!a) return fail(json::invalid_args("apartment", "save_apartment", a.error()));
  return a;
}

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
  v["pricingSnapshot"] = opt(pricing_snapshot);
  return v;
}

// The text is written in one pass into a buffer sized once beforehand, so
// that an answer of many megabytes is never copied while it grows.
void Snapshot::serialize_to(std::string& out) const {
  const size_t old = out.size();
  out.resize(old + text_bound(*this));
  char* d = lit(out.data() + old, "{\"apartments\":[");
  for (size_t k = 0; k < apartments.size(); ++k) {
    if (k) *d++ = ',';
    d = put_apartment(d, apartments[k]);
  }
  d = lit(d, "],\"bookings\":[");
  for (size_t k = 0; k < bookings.size(); ++k) {
    if (k) *d++ = ',';
    d = put_booking(d, bookings[k]);
  }
  d = json::put_string(lit(d, "],\"databasePath\":"), database_path);
  d = lit(d, "}");
  assert(d <= out.data() + out.size());
  out.resize(static_cast<size_t>(d - out.data()));
}

std::string Snapshot::serialize() const {
  std::string out;
  serialize_to(out);
  return out;
}
