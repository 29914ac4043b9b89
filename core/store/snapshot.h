// The snapshot of the whole store that the interface shows: every apartment
// and every reservation, cancelled and archived ones included, with the
// database file's path. It is the assistant's source of apartment and
// reservation lists. read_ordered is the one reading of the reservations in
// the snapshot's order for callers that keep them their own way: load_data
// as packed rows (booking_rows.h), list_bookings as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records.h"
#include "result.h"
#include "sqlite.h"

namespace db {

// Active apartments first, then by name regardless of ASCII case; an
// apartment without its own presets gets min(adults, 2) adults and 0 children.
inline constexpr const char* kApartmentsQuery =
    "SELECT a.id,a.name,a.adults,a.children,a.color,a.archived,"
    "coalesce(d.adults,min(a.adults,2)),coalesce(d.children,0) "
    "FROM apartments a LEFT JOIN apartment_defaults d ON d.apartment_id=a.id "
    "ORDER BY a.archived,a.name COLLATE NOCASE";

// A reservation's columns, in the order the row readers take them.
#define TIDEWELL_BOOKING_COLUMNS                                                                 \
  "id,apartment_id,guest,email,phone,country,source,arrival,departure,adults,children,"         \
  "total_cents,deposit_cents,deposit_paid,balance_paid,currency,notes,cancelled,pricing_snapshot"

// By arrival date, then by id.
inline constexpr const char* kBookingsQuery = "SELECT " TIDEWELL_BOOKING_COLUMNS " FROM bookings ORDER BY arrival,id";
// In the order the rows are stored.
inline constexpr const char* kBookingsStoredQuery = "SELECT " TIDEWELL_BOOKING_COLUMNS " FROM bookings";
// One reservation by its id.
inline constexpr const char* kBookingByIdQuery = "SELECT " TIDEWELL_BOOKING_COLUMNS " FROM bookings WHERE id=?1";

#undef TIDEWELL_BOOKING_COLUMNS

// Reads every apartment and every reservation from a connection at the
// current schema, in the orders above, and reports `path` unchanged as the
// database path. Reads only. The first query, row or column that fails ends
// it with that failure's message; no partial snapshot is answered.
Result<Snapshot> snapshot(sql::Connection& c, std::string path);

// What keeps the reservations of read_ordered, each in its own form. Every
// reservation read is offered; those kept are numbered 0, 1, 2, ... in the
// order they were offered.
class BookingHolder {
 public:
  virtual ~BookingHolder() = default;
  // Keeps `b` (answers true) or passes it over (false); a failure ends the
  // reading and is its answer.
  virtual Result<bool> offer(const Booking& b) = 0;
  // Forgets all that was kept: the reading starts over.
  virtual void clear() = 0;
};

// The apartments, and the numbers of the reservations kept, in the
// snapshot's order.
struct OrderedBookings {
  std::vector<Apartment> apartments;
  std::vector<size_t> order;
};

// Reads what snapshot reads, in the same orders, and fails where and as it
// fails; the reservations go to `holder`. They are read as stored, which
// reads each page of the table once and holds SQLite's read lock for less
// time than a walk of the arrival index, and put in the snapshot's order in
// memory: arrival texts byte by byte, as SQLite's BINARY collation compares
// them, then id. A file whose texts are not stored as UTF-8 (where the bytes
// compare otherwise) and a row that fails are read again with the bookings
// query itself, after holder.clear(), so that the order, and the message of
// the first row that fails in it, are SQLite's own. Reads only, with no
// transaction of its own; no statement is left open, so on a connection
// outside a transaction no lock is held once it returns.
Result<OrderedBookings> read_ordered(sql::Connection& c, BookingHolder& holder);

// The reservation with this id, read and checked as the snapshot reads each
// reservation, or nothing when there is none. Reads only.
Result<std::optional<Booking>> booking(sql::Connection& c, int64_t id);

}  // namespace db
