// The assistant's read actions: what the program offers (describe) and the
// owner's apartments, pricing, quotes and reservations. They read through the
// store's services, write nothing and open no transaction of their own.
//
// Records are answered as JSON values of their records' keys, every key
// present and absent values null; the answer line prints every object with
// its keys in ascending byte order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "answer_sink.h"
#include "json.h"
#include "records.h"
#include "result.h"
#include "sqlite.h"
#include "version.h"

namespace assistant {

inline constexpr const char* kAppVersion = kTidewellVersion;
inline constexpr int64_t kProtocolVersion = 2;
inline constexpr const char* kMissingBookingId = "Missing booking id";
inline constexpr const char* kBookingNotFound = "Reservation not found";

// The fixed description of the protocol; bundledPdfRuntime tells whether the
// document renderer is installed next to the executable, looked up anew on
// every call.
json::Value describe();

// Every apartment, archived ones after the others, each group by name
// regardless of case.
Result<json::Value> list_apartments(sql::Connection& c);

// The pricing settings: advance percentage, periods, rates.
Result<json::Value> list_pricing(sql::Connection& c);

// The quote of a stay: apartmentId (integer), arrival and departure (texts,
// passed unchanged to the pricing's quote, which judges them).
Result<json::Value> quote(sql::Connection& c, const json::Value& request);

// The reservation named by the request's integer id ("Missing booking id").
Result<json::Value> get_booking(sql::Connection& c, const json::Value& request);

// One reservation, cancelled or not, by its id; "Reservation not found" when
// there is none.
Result<json::Value> booking(sql::Connection& c, int64_t id);

// The reservations in arrival order (then id) that pass every filter the
// request gives with the right type: includeCancelled (true keeps cancelled
// ones, which are left out otherwise), apartmentId (integer), guest (text
// contained in the lower-cased guest name, itself lower-cased), arrivalFrom
// and arrivalBefore (texts compared byte by byte with the arrival). A filter
// of another type is ignored.
Result<json::Value> list_bookings(sql::Connection& c, const json::Value& request);

// The same list written as compact JSON text straight from the records, each
// reservation's keys in ascending byte order: the text that the JSON layer's
// writer prints for list_bookings' value, handed to `out` in pieces of about
// a megabyte, without building the value. The rows are read once, with no
// transaction of its own, into a spool (memory, then a temporary file), and
// the reading has ended before the first piece is handed on: a failure, a
// malformed row near the end or a spool that cannot be written included,
// hands on nothing, and however slowly `out` takes the pieces, the database
// is not held meanwhile.
Status list_bookings_stream(sql::Connection& c, const json::Value& request, const Sink& out);

// list_bookings_stream appended to `out`; after a failure `out` is as it was.
Status list_bookings_text(sql::Connection& c, const json::Value& request, std::string& out);

// Appends a reservation as compact JSON, keys in ascending byte order, absent
// values null: the text the JSON layer's writer prints for its value.
void write_booking(std::string& out, const Booking& b);

// Unicode lower-case mapping of UTF-8 text, the same in every locale.
std::string lower(std::string_view text);

}  // namespace assistant
