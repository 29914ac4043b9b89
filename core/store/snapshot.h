// The snapshot of the whole store that the interface shows: every apartment
// and every reservation, cancelled and archived ones included, with the
// database file's path. The load_data command reads it held compactly
// (SnapshotRows), to write its answer once the reading is done; it is the
// assistant's source of apartment and reservation lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// By arrival date, then by id.
inline constexpr const char* kBookingsQuery =
    "SELECT id,apartment_id,guest,email,phone,country,source,arrival,departure,adults,children,"
    "total_cents,deposit_cents,deposit_paid,balance_paid,currency,notes,cancelled,pricing_snapshot "
    "FROM bookings ORDER BY arrival,id";

// The same columns in the order the rows are stored.
inline constexpr const char* kBookingsStoredQuery =
    "SELECT id,apartment_id,guest,email,phone,country,source,arrival,departure,adults,children,"
    "total_cents,deposit_cents,deposit_paid,balance_paid,currency,notes,cancelled,pricing_snapshot "
    "FROM bookings";

// One reservation by its id, with the same columns.
inline constexpr const char* kBookingByIdQuery =
    "SELECT id,apartment_id,guest,email,phone,country,source,arrival,departure,adults,children,"
    "total_cents,deposit_cents,deposit_paid,balance_paid,currency,notes,cancelled,pricing_snapshot "
    "FROM bookings WHERE id=?1";

// Reads every apartment and every reservation from a connection at the
// current schema, in the orders above, and reports `path` unchanged as the
// database path. Reads only. The first query, row or column that fails ends
// it with that failure's message; no partial snapshot is answered.
Result<Snapshot> snapshot(sql::Connection& c, std::string path);

// Reads the snapshot's reservations one at a time, in its order, handing
// each to `visit` instead of keeping them all: for callers that keep only a
// few or turn each into text at once. The apartments are read first, as the
// snapshot reads them, and handed to `apartments` when it is given (else
// dropped). Fails where snapshot would fail; `visit` may have seen some
// reservations by then.
Status scan_bookings(sql::Connection& c, const std::function<void(const Booking&)>& visit,
                     const std::function<void(const std::vector<Apartment>&)>& apartments = nullptr);

// Reads the reservations as scan_bookings does but in the order they are
// stored, which reads each page of the table once, and with no order among
// them promised. `visit` may stop the reading with a failure, which is then
// the answer. A malformed row is answered with the message that the
// snapshot's own order meets first, so that the two readings fail alike.
// The statement is finalized before this returns: on a connection outside
// a transaction, no lock is held any more.
Status scan_bookings_stored(sql::Connection& c, const std::function<Status(const Booking&)>& visit);

// The reservations of a snapshot held compactly, for a reader that lets go
// of the connection before it turns them into text: the values of each row
// packed one after another in large blocks rather than as Booking records
// with a string of their own each. Rows keep the order in which they were
// added until sort_by_arrival().
class BookingRows {
 public:
  size_t size() const { return rows_.size(); }
  // Row k as a Booking, read into `b`, whose texts' room is reused.
  void read(size_t k, Booking& b) const;

  // Appends the current row of a statement with the bookings query's
  // columns, each checked as snapshot checks it and in the same order; the
  // first that fails is answered and nothing is added.
  sql::Done add(const sql::Statement& st);
  // Sorts the rows by arrival as SQLite's BINARY collation compares texts
  // (bytes as unsigned, a prefix before the longer text), then by id.
  void sort_by_arrival();

 private:
  struct Row {
    // The arrival's first 16 bytes, zero-padded, as two big-endian
    // numbers: most rows are told apart by these without reaching the
    // blocks.
    uint64_t head[2];
    std::string_view arrival;  // within the row's bytes
    int64_t id;
    const char* at;  // the row's bytes
  };
  char* room(size_t n);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // the unused end of the last block
  size_t left_ = 0;
  std::vector<Row> rows_;
};

// The snapshot without its path, the reservations held as BookingRows.
struct SnapshotRows {
  std::vector<Apartment> apartments;
  BookingRows bookings;
};

// Reads what snapshot reads, in the same orders, and fails where and as it
// fails. The reservations are read as stored and sorted in memory, which
// holds SQLite's read lock for less time than the bookings query's walk of
// the arrival index; a file whose texts are not stored as UTF-8, where
// bytes compare otherwise, and a row that fails are read with the bookings
// query itself. Reads only; no statement is left open.
Result<SnapshotRows> snapshot_rows(sql::Connection& c);

// The reservation with this id, read and checked as the snapshot reads each
// reservation, or nothing when there is none. Reads only.
Result<std::optional<Booking>> booking(sql::Connection& c, int64_t id);

}  // namespace db
