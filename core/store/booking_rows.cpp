// Packed reservations: each row's values in the order of Booking's members,
// an integer in 8 bytes, a text as its length in 4 and its bytes, a missing
// stored quote as the length kNull.
#include "booking_rows.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>

namespace db {
namespace {

// Size of each new block; a row larger than this gets a block of exactly its own size.
constexpr size_t kBlock = 1 << 20;
// Length that marks a missing stored quote. text() asserts that every real text is shorter, so no
// text reads back as missing.
constexpr uint32_t kNull = UINT32_MAX;

// Writes a row's bytes in order.
struct Packer {
  char* p;

  // memcpy rather than a typed store, because rows are packed end to end and p has no alignment.
  void integer(int64_t v) {
    std::memcpy(p, &v, sizeof v);
    p += sizeof v;
  }
  void length(uint32_t n) {
    std::memcpy(p, &n, sizeof n);
    p += sizeof n;
  }
  void text(const std::string& s) {
    assert(s.size() < kNull);
    length(static_cast<uint32_t>(s.size()));
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
};

// Reads a row's bytes in order.
struct Cursor {
  // Reads in exactly the order Packer wrote, with no bounds checks: it relies on the row having
  // come from offer.
  const char* p;

  int64_t integer() {
    int64_t v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
  }
  bool flag() { return integer() != 0; }
  uint32_t length() {
    uint32_t n;
    std::memcpy(&n, p, sizeof n);
    p += sizeof n;
    return n;
  }
  void text(std::string& s) {
    const uint32_t n = length();
    s.assign(p, n);
    p += n;
  }
};

// The texts of a reservation, in the order they are packed.
template <class B>
auto texts(B& b) {
  // Shared by offer and read, so both walk the seven texts in the same order; the template takes a
  // const or a mutable Booking.
  return std::array{&b.guest, &b.email, &b.phone, &b.country, &b.source, &b.arrival, &b.departure};
}

}  // namespace

// When the current block can't hold n bytes, a new block of max(n, kBlock) opens and the rest of
// the old block goes unused. With 100 bytes left and n = 300, a 1 MiB block starts and those 100
// bytes are lost. Blocks never move, so earlier rows' pointers stay valid.
char* BookingRows::room(size_t n) {
  if (n > left_) {
    const size_t size = std::max(n, kBlock);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_ = blocks_.back().get();
    left_ = size;
  }
  char* d = free_;
  free_ += n;
  left_ -= n;
  return d;
}

Result<bool> BookingRows::offer(const Booking& b) {
  constexpr size_t kInteger = sizeof(int64_t), kLength = sizeof(uint32_t);
  // 9 integers (id, apartment_id, four counts, three flags) and 10 lengths (seven texts, currency,
  // notes, stored quote); the quote's length is packed even when the quote is missing.
  size_t n = 9 * kInteger + 10 * kLength + b.currency.size() + b.notes.size() +
             (b.pricing_snapshot ? b.pricing_snapshot->size() : 0);
  for (const std::string* t : texts(b)) n += t->size();

  char* const at = room(n);
  Packer out{at};
  // A missing id is packed as 0, and read gives it back as id 0, not as empty.
  out.integer(b.id.value_or(0));
  out.integer(b.apartment_id);
  for (const std::string* t : texts(b)) out.text(*t);
  for (int64_t v : {b.adults, b.children, b.total_cents, b.deposit_cents}) out.integer(v);
  out.integer(b.deposit_paid);
  out.integer(b.balance_paid);
  out.text(b.currency);
  out.text(b.notes);
  out.integer(b.cancelled);
  if (b.pricing_snapshot) out.text(*b.pricing_snapshot);
  else out.length(kNull);
  assert(out.p == at + n);
  rows_.push_back(at);
  return true;
}

// Frees every block, so any row pointer kept from before points at freed memory.
void BookingRows::clear() {
  blocks_.clear();
  free_ = nullptr;
  left_ = 0;
  rows_.clear();
}

void BookingRows::read(size_t k, Booking& b) const {
  Cursor in{rows_[k]};
  b.id = in.integer();
  b.apartment_id = in.integer();
  for (std::string* t : texts(b)) in.text(*t);
  for (int64_t* v : {&b.adults, &b.children, &b.total_cents, &b.deposit_cents}) *v = in.integer();
  b.deposit_paid = in.flag();
  b.balance_paid = in.flag();
  in.text(b.currency);
  in.text(b.notes);
  b.cancelled = in.flag();
  const uint32_t n = in.length();
  if (n == kNull) {
    b.pricing_snapshot.reset();
    return;
  }
  if (!b.pricing_snapshot) b.pricing_snapshot.emplace();
  b.pricing_snapshot->assign(in.p, n);
}

// read_ordered fills out.bookings through offer; the apartments and the order it answers are moved
// in beside them.
Result<SnapshotRows> snapshot_rows(sql::Connection& c) {
  SnapshotRows out;
  auto read = read_ordered(c, out.bookings);
  if (!read) return read.failure();
  out.apartments = std::move(read->apartments);
  out.order = std::move(read->order);
  return out;
}

}  // namespace db
