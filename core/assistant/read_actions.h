// The assistant's read actions: what the program offers (describe) and the
// owner's apartments, pricing, quotes and reservations. They read through the
// store's services, write nothing and open no transaction of their own.
//
// Records are answered as JSON values of their records' keys, every key
// present and absent values null; the answer line prints every object with
// its keys in ascending byte order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "answer_sink.h"
#include "json.h"
#include "records.h"
#include "result.h"
#include "snapshot.h"
#include "spool.h"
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

// The list of list_bookings as compact JSON text written straight from the
// records, each reservation's keys in ascending byte order: the text that the
// JSON layer's writer prints for list_bookings' value, without building the
// value. read() reads the rows once, with no transaction of its own, into a
// spool (memory, then an unlinked temporary file) and ends the reading before
// it returns; write() then hands the text on in pieces of about a megabyte
// and needs no database. So a failure (a malformed row near the end, a spool
// that cannot be written) hands on nothing, and however slowly the caller
// takes the pieces, the database is not held meanwhile.
class BookingList : private db::BookingHolder {
 public:
  BookingList() = default;
  BookingList(const BookingList&) = delete;
  BookingList& operator=(const BookingList&) = delete;

  // Reads the reservations the request's filters keep; called once.
  Status read(sql::Connection& c, const json::Value& request);
  // Hands the list's text to `out`, in order; only a fault reading the spool
  // back can fail it, after some pieces may have been handed on.
  Status write(const Sink& out) const;

 private:
  // The reading's holder: each reservation the filters keep goes into the
  // spool as text.
  Result<bool> offer(const Booking& b) override;
  void clear() override;

  std::function<bool(const Booking&)> keep_;  // the request's filters
  Spool texts_{Spool::kInMemory, "the list's temporary file"};
  std::vector<uint64_t> offsets_;  // where each kept reservation's text begins
  std::vector<size_t> order_;      // the kept ones in the snapshot's order
  std::string text_;               // room for one reservation's text
};

// A BookingList read from `c` and written to `out`.
Status list_bookings_stream(sql::Connection& c, const json::Value& request, const Sink& out);

// list_bookings_stream appended to `out`; after a failure `out` is as it was.
Status list_bookings_text(sql::Connection& c, const json::Value& request, std::string& out);

// Appends a reservation as compact JSON, keys in ascending byte order, absent
// values null: the text the JSON layer's writer prints for its value.
void write_booking(std::string& out, const Booking& b);

// Unicode lower-case mapping of UTF-8 text, the same in every locale.
std::string lower(std::string_view text);

}  // namespace assistant
