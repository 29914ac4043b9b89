// Reading the snapshot: two queries mapped column by column with the strict
// readers of the SQLite layer, and the reservations in the snapshot's order
// read as stored and sorted in memory.
#include "snapshot.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "backup_err.h"
#include "query.h"

namespace db {

namespace {

// A stored flag: any value other than 0 is true.
sql::Res<bool> flag_at(const sql::Statement& st, int column) {
  auto v = st.int64_at(column);
  if (!v) return v.failure();
  return *v != 0;
}

template <class T>
bool take(sql::Res<T>&& r, T& out, sql::Error& err) {
  if (!r) {
    err = r.error();
    return false;
  }
  out = std::move(r).value();
  return true;
}

// A text read into the room `out` already has, rather than a new string.
bool take(sql::Res<std::string_view>&& r, std::string& out, sql::Error& err) {
  if (!r) {
    err = r.error();
    return false;
  }
  out.assign(*r);
  return true;
}

bool take_optional(const sql::Statement& st, int column, std::optional<std::string>& out, sql::Error& err) {
  if (st.type_at(column) == sql::Type::Null) {
    out.reset();
    return true;
  }
  if (!out) out.emplace();
  return take(st.text_view_at(column), *out, err);
}

sql::Done read_apartment(const sql::Statement& st, Apartment& a) {
  sql::Error e;
  int64_t id = 0;
  if (!take(st.int64_at(0), id, e) || !take(st.text_at(1), a.name, e) ||
      !take(st.int64_at(2), a.adults, e) || !take(st.int64_at(3), a.children, e) ||
      !take(st.text_at(4), a.color, e) || !take(flag_at(st, 5), a.archived, e) ||
      !take(st.opt_int64_at(6), a.default_adults, e) ||
      !take(st.opt_int64_at(7), a.default_children, e))
    return Failure<sql::Error>{std::move(e)};
  a.id = id;
  return {};
}

// Reads into `b` reusing the room of its texts.
sql::Done read_booking(const sql::Statement& st, Booking& b) {
  sql::Error e;
  int64_t id = 0;
  if (!take(st.int64_at(0), id, e) || !take(st.int64_at(1), b.apartment_id, e) ||
      !take(st.text_view_at(2), b.guest, e) || !take(st.text_view_at(3), b.email, e) ||
      !take(st.text_view_at(4), b.phone, e) || !take(st.text_view_at(5), b.country, e) ||
      !take(st.text_view_at(6), b.source, e) || !take(st.text_view_at(7), b.arrival, e) ||
      !take(st.text_view_at(8), b.departure, e) || !take(st.int64_at(9), b.adults, e) ||
      !take(st.int64_at(10), b.children, e) || !take(st.int64_at(11), b.total_cents, e) ||
      !take(st.int64_at(12), b.deposit_cents, e) || !take(flag_at(st, 13), b.deposit_paid, e) ||
      !take(flag_at(st, 14), b.balance_paid, e) || !take(st.text_view_at(15), b.currency, e) ||
      !take(st.text_view_at(16), b.notes, e) || !take(flag_at(st, 17), b.cancelled, e) ||
      !take_optional(st, 18, b.pricing_snapshot, e))
    return Failure<sql::Error>{std::move(e)};
  b.id = id;
  return {};
}

template <class R>
sql::Res<std::vector<R>> read_all(sql::Connection& c, const char* query,
                                  sql::Done (*row)(const sql::Statement&, R&)) {
  auto st = c.prepare(query);
  if (!st) return st.failure();
  std::vector<R> out;
  for (;;) {
    auto more = st->step();
    if (!more) return more.failure();
    if (!*more) return out;
    R r;
    auto s = row(*st, r);
    if (!s) return s.failure();
    out.push_back(std::move(r));
  }
}

}  // namespace

Result<Snapshot> snapshot(sql::Connection& c, std::string path) {
  auto apartments = read_all<Apartment>(c, kApartmentsQuery, read_apartment);
  if (!apartments) return fail(backup::err(apartments.error()));
  auto bookings = read_all<Booking>(c, kBookingsQuery, read_booking);
  if (!bookings) return fail(backup::err(bookings.error()));
  return Snapshot{std::move(*apartments), std::move(*bookings), std::move(path)};
}

namespace {

sql::Res<bool> stored_as_utf8(sql::Connection& c) {
  auto st = c.prepare("PRAGMA encoding");
  if (!st) return st.failure();
  auto row = st->step();
  if (!row) return row.failure();
  return *row && st->raw_text_at(0) == "UTF-8";
}

// Reads each row of `query` into one reused Booking and hands it to
// `visit`, which answers false to stop. A failed step or row is answered;
// the statement is finalized before this returns.
template <class Visit>
sql::Done read_rows(sql::Connection& c, const char* query, Visit visit) {
  auto st = c.prepare(query);
  if (!st) return st.failure();
  Booking b;
  for (;;) {
    auto more = st->step();
    if (!more) return more.failure();
    if (!*more) return {};
    if (auto r = read_booking(*st, b); !r) return r;
    if (!visit(b)) return {};
  }
}

// The sort keys of the kept reservations: arrival and id, and the number
// the holder gave each. 32 bytes a reservation: an arrival's first 16 bytes
// are in its key, and only the rare arrival longer than that is kept whole
// beside the keys.
class ArrivalKeys {
 public:
  void add(std::string_view arrival, int64_t id) {
    assert(keys_.size() < UINT32_MAX && arrival.size() <= UINT32_MAX);
    Key k{{0, 0}, id, static_cast<uint32_t>(keys_.size()), static_cast<uint32_t>(arrival.size())};
    unsigned char head[16] = {};
    std::memcpy(head, arrival.data(), std::min(sizeof head, arrival.size()));
    for (int i = 0; i < 16; ++i) k.head[i / 8] = k.head[i / 8] << 8 | head[i];
    if (arrival.size() > sizeof head) long_.emplace(k.number, arrival);
    keys_.push_back(k);
  }

  // The numbers in the order of arrival texts as SQLite's BINARY collation
  // compares them (bytes as unsigned, a prefix before the longer text),
  // then of ids.
  std::vector<size_t> sorted() {
    std::sort(keys_.begin(), keys_.end(), [this](const Key& a, const Key& b) {
      // Most arrivals are told apart by their first 16 bytes, zero-padded,
      // as two big-endian numbers.
      if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
      if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
      // The same first 16 bytes: of two texts no longer, the shorter is a
      // prefix of the other. Otherwise the whole texts decide, as memcmp
      // orders them (string_view compares so).
      if (a.size <= 16 && b.size <= 16) {
        if (a.size != b.size) return a.size < b.size;
      } else {
        char room_a[16], room_b[16];
        if (const int c = arrival(a, room_a).compare(arrival(b, room_b))) return c < 0;
      }
      return a.id < b.id;
    });
    std::vector<size_t> out;
    out.reserve(keys_.size());
    for (const Key& k : keys_) out.push_back(k.number);
    return out;
  }

 private:
  struct Key {
    uint64_t head[2];
    int64_t id;
    uint32_t number;
    uint32_t size;  // the arrival's
  };
  // The arrival of `k`: a long one as kept, a short one spelled out of its
  // head into `room`.
  std::string_view arrival(const Key& k, char (&room)[16]) const {
    if (k.size > 16) return long_.at(k.number);
    for (int i = 0; i < 16; ++i) room[i] = static_cast<char>(k.head[i / 8] >> (8 * (7 - i % 8)));
    return std::string_view(room, k.size);
  }

  std::vector<Key> keys_;
  std::unordered_map<uint32_t, std::string> long_;  // arrivals longer than 16 bytes, by number
};

}  // namespace

Result<OrderedBookings> read_ordered(sql::Connection& c, BookingHolder& holder) {
  OrderedBookings out;
  auto apartments = read_all<Apartment>(c, kApartmentsQuery, read_apartment);
  if (!apartments) return fail(backup::err(apartments.error()));
  out.apartments = std::move(*apartments);
  auto utf8 = stored_as_utf8(c);
  if (!utf8) return fail(backup::err(utf8.error()));

  Status held;  // the holder's own failure, which ends the reading
  // Offers `b` to the holder and calls `kept` when the holder keeps it;
  // false ends the reading.
  auto offer = [&](const Booking& b, auto kept) {
    auto r = holder.offer(b);
    if (!r) held = r.failure();
    else if (*r) kept();
    return r.ok();
  };
  if (*utf8) {
    ArrivalKeys keys;
    auto read = read_rows(c, kBookingsStoredQuery,
                          [&](const Booking& b) { return offer(b, [&] { keys.add(b.arrival, *b.id); }); });
    if (!held) return held.failure();
    if (read) {
      out.order = keys.sorted();
      return out;
    }
    holder.clear();
  }
  // The bookings query gives the order itself, and meets first the row that
  // fails first in it.
  auto read = read_rows(c, kBookingsQuery,
                        [&](const Booking& b) { return offer(b, [&] { out.order.push_back(out.order.size()); }); });
  if (!held) return held.failure();
  if (!read) return fail(backup::err(read.error()));
  return out;
}

Result<std::optional<Booking>> booking(sql::Connection& c, int64_t id) {
  auto found = query::first(c, kBookingByIdQuery, id);
  if (!found) return found.failure();
  if (!*found) return std::optional<Booking>();
  Booking b;
  if (auto r = read_booking(**found, b); !r) return fail(backup::err(r.error()));
  return std::optional<Booking>(std::move(b));
}

}  // namespace db
