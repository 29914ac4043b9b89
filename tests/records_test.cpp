// Reading apartments and reservations from JSON values, writing them back,
// and the exact text of the load_data answer.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <tuple>

#include "json.h"
#include "records.h"
#include "support.h"

namespace {

using json::Value;

// The object that base_booking() must equal: nineteen keys spread over lines with spaces, which
// json::parse accepts. Each case in BookingRead.ObjectForm edits a fresh parse of it.
const char* kBookingObject = R"({
  "id": 4, "apartmentId": 2, "guest": "Ana", "email": "ana@example.com", "phone": "+385 1",
  "country": "HR", "source": "Direct", "arrival": "2025-07-01", "departure": "2025-07-04",
  "adults": 2, "children": 1, "totalCents": 30000, "depositCents": 9000, "depositPaid": true,
  "balancePaid": false, "currency": "EUR", "notes": "", "cancelled": false,
  "pricingSnapshot": null})";

// Starts from testing_support::booking for apartment 2, guest Ana, the dates and 2 adults, then
// sets the fields that differ. The remaining values (source, currency, notes, the other flags)
// have to match kBookingObject for the comparisons to pass.
Booking base_booking() {
  Booking b = testing_support::booking(2, "Ana", "2025-07-01", "2025-07-04", 2);
  b.id = 4;
  b.email = "ana@example.com";
  b.phone = "+385 1";
  b.country = "HR";
  b.children = 1;
  b.total_cents = 30000;
  b.deposit_cents = 9000;
  b.deposit_paid = true;
  return b;
}

// One change to the base object: a key set to a value (JSON text), or
// removed when the text is empty.
struct Edit {
  // Matched exactly: "Guest" and "apartment_id" are different keys from "guest" and "apartmentId".
  const char* key;
  std::string value;
};

// One row of BookingRead.ObjectForm. The what text only labels the failure output, and expected is
// called only when message is empty, so failing rows leave it null.
struct BookingCase {
  const char* what;
  std::vector<Edit> edits;
  std::string message;                      // empty: the reading succeeds
  std::function<void(Booking&)> expected;  // the change to base_booking()
};

// An absent id or pricingSnapshot, or a null id, reads as empty. The stored quote must be a JSON
// string and is kept as that text, not parsed. Integers span the full int64 range, negatives
// included; anything fractional, exponent-written, quoted or null fails as i64. When several
// things are wrong, a bad value is reported before a missing key, and of two missing keys only
// guest, the first in field order, is named.
TEST(BookingRead, ObjectForm) {
  const BookingCase cases[] = {
      {"the base object", {}, "", [](Booking&) {}},
      {"a new reservation without id and quote", {{"id", ""}, {"pricingSnapshot", ""}}, "",
       [](Booking& b) { b.id.reset(); }},
      {"id given as null", {{"id", "null"}}, "", [](Booking& b) { b.id.reset(); }},
      {"negative adults are left to the rules", {{"adults", "-1"}}, "", [](Booking& b) { b.adults = -1; }},
      {"largest total", {{"totalCents", "9223372036854775807"}}, "",
       [](Booking& b) { b.total_cents = INT64_MAX; }},
      {"a stored quote is kept as text", {{"pricingSnapshot", R"("{\"nights\":[]}")"}}, "",
       [](Booking& b) { b.pricing_snapshot = R"({"nights":[]})"; }},
      {"other keys are ignored",
       {{"created_at", "\"x\""}, {"Guest", "{\"a\":[1,{}]}"}, {"apartment_id", "[1,2]"}},
       "",
       [](Booking&) {}},
      {"adults 2.0", {{"adults", "2.0"}}, "invalid type: floating point `2.0`, expected i64", nullptr},
      {"adults 1e3", {{"adults", "1e3"}}, "invalid type: floating point `1000.0`, expected i64", nullptr},
      {"adults as a string", {{"adults", "\"2\""}}, "invalid type: string \"2\", expected i64", nullptr},
      {"adults null", {{"adults", "null"}}, "invalid type: null, expected i64", nullptr},
      {"id as an array", {{"id", "[]"}}, "invalid type: sequence, expected i64", nullptr},
      {"total past the signed range", {{"totalCents", "9223372036854775808"}},
       "invalid value: integer `9223372036854775808`, expected i64", nullptr},
      {"deposit paid as 1", {{"depositPaid", "1"}}, "invalid type: integer `1`, expected a boolean", nullptr},
      {"guest null", {{"guest", "null"}}, "invalid type: null, expected a string", nullptr},
      {"quote as an object", {{"pricingSnapshot", "{\"nights\":[]}"}},
       "invalid type: map, expected a string", nullptr},
      {"guest and notes missing", {{"guest", ""}, {"notes", ""}}, "missing field `guest`", nullptr},
      {"values are read before missing keys", {{"guest", ""}, {"adults", "\"2\""}},
       "invalid type: string \"2\", expected i64", nullptr},
      {"a capitalised key is not the key", {{"guest", ""}, {"Guest", "\"Ana\""}}, "missing field `guest`",
       nullptr},
  };
  for (const auto& c : cases) {
    // A fresh parse per case keeps one case's edits out of the next.
    Value v = *json::parse(kBookingObject);
    for (const auto& e : c.edits) {
      // Empty text removes the key; any other text is parsed and replaces or adds it.
      if (e.value.empty()) v.erase(e.key);
      else v[e.key] = *json::parse(e.value);
    }
    auto b = Booking::deserialize(v);
    if (c.message.empty()) {
      ASSERT_TRUE(b.ok()) << c.what << ": " << b.error();
      Booking want = base_booking();
      c.expected(want);
      EXPECT_EQ(*b, want) << c.what;
    } else {
      ASSERT_FALSE(b.ok()) << c.what;
      EXPECT_EQ(b.error(), c.message) << c.what;
    }
  }
}

// The array form lists the fields in kBookingObject's order. The nineteenth, the quote, may be
// left off or given as null, and both read as empty. Dropping the last of the 18 (cancelled, cut
// at rfind(',')) leaves 17 and gives the "with 19 elements" message, while a twentieth element
// gives "fewer elements". A value that is neither array nor object fails as "expected struct
// Booking".
TEST(BookingRead, ArrayFormAndOtherKinds) {
  const std::string fields18 =
      R"(4,2,"Ana","ana@example.com","+385 1","HR","Direct","2025-07-01","2025-07-04",2,1,30000,9000,true,false,"EUR","",false)";
  const std::pair<std::string, std::string> cases[] = {
      {"[" + fields18 + "]", ""},
      {"[" + fields18 + ",null]", ""},
      {"[" + fields18.substr(0, fields18.rfind(',')) + "]",
       "invalid length 17, expected struct Booking with 19 elements"},
      {"[" + fields18 + ",null,1]", "invalid length 20, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct Booking with 19 elements"},
      {"null", "invalid type: null, expected struct Booking"},
      {"12", "invalid type: integer `12`, expected struct Booking"},
      {"\"x\"", "invalid type: string \"x\", expected struct Booking"},
  };
  for (const auto& [text, message] : cases) {
    auto b = Booking::deserialize(*json::parse(text));
    if (message.empty()) {
      ASSERT_TRUE(b.ok()) << text << ": " << b.error();
      EXPECT_EQ(*b, base_booking());
    } else {
      ASSERT_FALSE(b.ok()) << text;
      EXPECT_EQ(b.error(), message) << text;
    }
  }
}

// Apartment fields in order: id, name, adults, children, color, archived, default_adults,
// default_children. The two defaults may be absent or null in an object and may be dropped from
// the end of an array one at a time, so 6 to 8 elements read; 5 fails as too short and 9 as too
// long. archived must be a real boolean, not the string "false".
TEST(ApartmentRead, Forms) {
  Apartment full{3, "Sea view", 4, 2, "sage", false, 2, 1};
  Apartment no_defaults = full;
  no_defaults.default_adults.reset();
  no_defaults.default_children.reset();
  Apartment one_default = full;
  one_default.default_children.reset();
  // An empty expected Apartment marks a case that must fail with the given message.
  const std::tuple<std::string, std::optional<Apartment>, std::string> cases[] = {
      {R"({"id":3,"name":"Sea view","adults":4,"children":2,"color":"sage","archived":false,"defaultAdults":2,"defaultChildren":1})",
       full, ""},
      {R"({"id":3,"name":"Sea view","adults":4,"children":2,"color":"sage","archived":false})", no_defaults, ""},
      {R"({"id":3,"name":"Sea view","adults":4,"children":2,"color":"sage","archived":false,"defaultAdults":null,"defaultChildren":null})",
       no_defaults, ""},
      {R"([3,"Sea view",4,2,"sage",false,2,1])", full, ""},
      {R"([3,"Sea view",4,2,"sage",false,2])", one_default, ""},
      {R"([3,"Sea view",4,2,"sage",false])", no_defaults, ""},
      {R"([3,"Sea view",4,2,"sage"])", std::nullopt,
       "invalid length 5, expected struct Apartment with 8 elements"},
      {R"([3,"Sea view",4,2,"sage",false,2,1,0])", std::nullopt,
       "invalid length 9, expected fewer elements in array"},
      {R"({"name":"Sea view","adults":4,"children":2,"color":"sage","archived":"false"})", std::nullopt,
       "invalid type: string \"false\", expected a boolean"},
      {R"({"name":"Sea view","adults":4,"children":2,"archived":false})", std::nullopt,
       "missing field `color`"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected struct Apartment"},
  };
  for (const auto& [text, want, message] : cases) {
    auto a = Apartment::deserialize(*json::parse(text));
    if (want) {
      ASSERT_TRUE(a.ok()) << text << ": " << a.error();
      EXPECT_EQ(*a, *want) << text;
    } else {
      ASSERT_FALSE(a.ok()) << text;
      EXPECT_EQ(a.error(), message) << text;
    }
  }
}

// Each from_command message starts with the argument and command names. When the booking key
// itself is absent, the inner text names the missing key again inside that same prefix; a null
// booking gives the type error.
TEST(RecordsFromCommand, InvalidArgumentMessages) {
  EXPECT_EQ(Booking::from_command(*json::parse(R"({"booking":null})")).error(),
            "invalid args `booking` for command `save_booking`: invalid type: null, expected struct Booking");
  EXPECT_EQ(Booking::from_command(*json::parse(R"({"apartment":{}})")).error(),
            "invalid args `booking` for command `save_booking`: command save_booking missing required key "
            "booking");
  EXPECT_EQ(Apartment::from_command(*json::parse(R"({"apartment":{"name":"A"}})")).error(),
            "invalid args `apartment` for command `save_apartment`: missing field `adults`");
  // Value{{"booking", ...}} builds the arguments object directly, without parsing text.
  auto b = Booking::from_command(Value{{"booking", *json::parse(kBookingObject)}});
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, base_booking());
}

// serialize() returns a Value, not text. Dumping it and reading it back gives an equal booking
// both with and without an id and a stored quote.
TEST(RecordsWriteValue, RoundTripWithSortedKeys) {
  Booking with = base_booking();
  with.pricing_snapshot = R"({"nights":[]})";
  Booking without = base_booking();
  without.id.reset();
  for (const Booking& b : {with, without}) {
    Value v = b.serialize();
    // There are 19 keys even with the id empty, because an empty optional is written as null, not
    // left out.
    EXPECT_EQ(v.size(), 19u);
    auto back = Booking::deserialize(*json::parse(json::dump(v)));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, b);
  }
  // items() yields the keys sorted, and each gets a trailing space here, so the expected string
  // ends in one.
  std::string keys;
  const Value written = without.serialize();
  for (const auto& [k, _] : written.items()) keys += k + " ";
  EXPECT_EQ(keys,
            "adults apartmentId arrival balancePaid cancelled children country currency departure depositCents "
            "depositPaid email guest id notes phone pricingSnapshot source totalCents ");

  // id and default_adults are empty and default_children is 0, so they are written as null and 0
  // respectively. An empty preset thus stays distinct from a zero one when read back.
  Apartment a{std::nullopt, "Loft", 2, 0, "blue", true, std::nullopt, 0};
  EXPECT_EQ(json::dump(a.serialize()),
            R"({"adults":2,"archived":true,"children":0,"color":"blue","defaultAdults":null,"defaultChildren":0,"id":null,"name":"Loft"})");
  // Reads the Value directly, without going through text.
  EXPECT_EQ(*Apartment::deserialize(a.serialize()), a);
}

// Snapshot::serialize() returns text with keys in field order. Non-ASCII letters stay as UTF-8,
// the quote, newline and tab get short escapes, and a stored quote is written as an escaped JSON
// string or as null.
TEST(SnapshotWrite, LoadDataText) {
  EXPECT_EQ((Snapshot{{}, {}, "/data/tidewell.sqlite"}).serialize(),
            R"({"apartments":[],"bookings":[],"databasePath":"/data/tidewell.sqlite"})");

  Snapshot s;
  s.apartments.push_back({1, "Villa Đurđa", 4, 2, "terracotta", false, 2, 0});
  Booking b = base_booking();
  b.guest = "He said \"hi\"\nand left";
  b.notes = "tab\there";
  // The negative total is written as it stands, -5.
  b.total_cents = -5;
  b.pricing_snapshot = R"({"nights":[]})";
  // push_back copies b, so the edits below change only the second booking.
  s.bookings.push_back(b);
  b.pricing_snapshot.reset();
  b.guest = "Čedo";
  s.bookings.push_back(b);
  // In the output the backslash is doubled and the slash is left alone.
  s.database_path = "C:\\x/y";
  EXPECT_EQ(
      s.serialize(),
      R"({"apartments":[{"id":1,"name":"Villa Đurđa","adults":4,"children":2,"color":"terracotta","archived":false,"defaultAdults":2,"defaultChildren":0}],)"
      R"("bookings":[{"id":4,"apartmentId":2,"guest":"He said \"hi\"\nand left","email":"ana@example.com","phone":"+385 1","country":"HR","source":"Direct","arrival":"2025-07-01","departure":"2025-07-04","adults":2,"children":1,"totalCents":-5,"depositCents":9000,"depositPaid":true,"balancePaid":false,"currency":"EUR","notes":"tab\there","cancelled":false,"pricingSnapshot":"{\"nights\":[]}"},)"
      R"({"id":4,"apartmentId":2,"guest":"Čedo","email":"ana@example.com","phone":"+385 1","country":"HR","source":"Direct","arrival":"2025-07-01","departure":"2025-07-04","adults":2,"children":1,"totalCents":-5,"depositCents":9000,"depositPaid":true,"balancePaid":false,"currency":"EUR","notes":"tab\there","cancelled":false,"pricingSnapshot":null}],)"
      R"("databasePath":"C:\\x/y"})");
}

}  // namespace
