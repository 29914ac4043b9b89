// Apartments, reservations and the snapshot the interface shows.
//
// Plain value records: they own their texts and lists and hold no reference
// to the database. Field order is the order of the JSON members written for
// the interface and of the elements of the positional (array) form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "result.h"

class ChunkedText;

// One rentable unit. JSON keys: id, name, adults, children, color, archived,
// defaultAdults, defaultChildren.
struct Apartment {
  std::optional<int64_t> id;  // absent for an apartment not yet stored
  std::string name;
  int64_t adults = 0;    // adult capacity
  int64_t children = 0;  // child capacity
  std::string color;     // sage, blue, terracotta or lavender
  bool archived = false;
  std::optional<int64_t> default_adults;    // preset of a new reservation
  std::optional<int64_t> default_children;  // preset of a new reservation

  // Reads an apartment from a JSON object (by key) or array (6 to 8 values).
  static Result<Apartment> deserialize(const nlohmann::json& v);
  // The argument `apartment` of save_apartment, failures worded by the
  // command table.
  static Result<Apartment> from_command(const nlohmann::json& args);
  // An object with all 8 keys, absent values as null.
  nlohmann::json serialize() const;

  bool operator==(const Apartment&) const = default;
};

// One reservation. JSON keys: id, apartmentId, guest, email, phone, country,
// source, arrival, departure, adults, children, totalCents, depositCents,
// depositPaid, balancePaid, currency, notes, cancelled, pricingSnapshot.
struct Booking {
  std::optional<int64_t> id;  // absent for a reservation not yet stored
  int64_t apartment_id = 0;
  std::string guest;
  std::string email;
  std::string phone;
  std::string country;
  std::string source;
  std::string arrival;    // first night, YYYY-MM-DD
  std::string departure;  // day of departure, YYYY-MM-DD
  int64_t adults = 0;
  int64_t children = 0;
  int64_t total_cents = 0;
  int64_t deposit_cents = 0;
  bool deposit_paid = false;
  bool balance_paid = false;
  std::string currency;  // "EUR"
  std::string notes;
  bool cancelled = false;
  // The JSON text of the Quote the amounts came from, kept byte for byte;
  // absent when the amounts were typed by hand.
  std::optional<std::string> pricing_snapshot;

  // Reads a reservation from a JSON object (by key) or array (18 or 19
  // values). The stored quote is taken as text, never parsed.
  static Result<Booking> deserialize(const nlohmann::json& v);
  // The argument `booking` of save_booking, failures worded by the command
  // table.
  static Result<Booking> from_command(const nlohmann::json& args);
  // An object with all 19 keys, absent values as null.
  nlohmann::json serialize() const;

  bool operator==(const Booking&) const = default;
};

// Everything the interface shows. JSON keys: apartments, bookings,
// databasePath. Only ever written.
struct Snapshot {
  std::vector<Apartment> apartments;
  std::vector<Booking> bookings;
  std::string database_path;

  // The answer of load_data: compact JSON text, every object in field order,
  // every field written (absent ones as null).
  std::string serialize() const;

  bool operator==(const Snapshot&) const = default;
};

// Writes the text of Snapshot::serialize through `out` as the records come,
// for a writer that reads the reservations one at a time rather than holding
// them all: apartments() once, booking() for each reservation in order, then
// end(). With ASCII on, every string is written in ASCII alone, as
// json::put_ascii_string writes it: the same JSON value. ASCII may be turned
// on between two records; the text before is then the caller's to convert.
class SnapshotText {
 public:
  SnapshotText(ChunkedText& out, bool ascii) : out_(out), ascii_(ascii) {}

  void apartments(const std::vector<Apartment>& list);
  void booking(const Booking& b);
  void end(std::string_view database_path);

  void set_ascii() { ascii_ = true; }

 private:
  ChunkedText& out_;
  bool ascii_;
  bool first_ = true;
};
