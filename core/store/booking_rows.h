// The snapshot held compactly for load_data, which lets go of the database
// before it turns the rows into text: the reservations' values packed one
// after another in large blocks rather than as Booking records with a string
// of their own each, and the order read_ordered gave them.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "records.h"
#include "result.h"
#include "snapshot.h"
#include "sqlite.h"

namespace db {

// Reservations packed in blocks, numbered in the order they were kept.
class BookingRows : public BookingHolder {
 public:
  size_t size() const { return rows_.size(); }
  // Row k as a Booking, read into `b`, whose texts' room is reused.
  void read(size_t k, Booking& b) const;

  // Keeps every reservation offered.
  Result<bool> offer(const Booking& b) override;
  void clear() override;

 private:
  char* room(size_t n);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // the unused end of the last block
  size_t left_ = 0;
  std::vector<const char*> rows_;  // where each row's bytes begin
};

// The snapshot without its path.
struct SnapshotRows {
  std::vector<Apartment> apartments;
  BookingRows bookings;
  std::vector<size_t> order;  // the numbers of `bookings` in the snapshot's order

  size_t booking_count() const { return order.size(); }
  // The k-th reservation in the snapshot's order, read into `b`.
  void booking(size_t k, Booking& b) const { bookings.read(order[k], b); }
};

// Reads what snapshot reads, in the same orders, and fails where and as it
// fails (see read_ordered). Reads only; no statement is left open.
Result<SnapshotRows> snapshot_rows(sql::Connection& c);

}  // namespace db
