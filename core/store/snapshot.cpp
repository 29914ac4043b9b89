// Reading the snapshot: two queries mapped column by column with the strict
// readers of the SQLite layer.
#include "snapshot.h"

#include <algorithm>
#include <cassert>
#include <cstring>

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

Status scan_bookings(sql::Connection& c, const std::function<void(const Booking&)>& visit,
                     const std::function<void(const std::vector<Apartment>&)>& apartments) {
  // The apartments are read as the snapshot reads them, so that this fails
  // wherever the snapshot would.
  auto read = read_all<Apartment>(c, kApartmentsQuery, read_apartment);
  if (!read) return fail(backup::err(read.error()));
  if (apartments) apartments(*read);
  auto st = c.prepare(kBookingsQuery);
  if (!st) return fail(backup::err(st.error()));
  Booking b;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(backup::err(more.error()));
    if (!*more) return {};
    if (auto r = read_booking(*st, b); !r) return fail(backup::err(r.error()));
    visit(b);
  }
}

Status scan_bookings_stored(sql::Connection& c, const std::function<Status(const Booking&)>& visit) {
  auto read = read_all<Apartment>(c, kApartmentsQuery, read_apartment);
  if (!read) return fail(backup::err(read.error()));
  sql::Error bad;
  {
    auto st = c.prepare(kBookingsStoredQuery);
    if (!st) return fail(backup::err(st.error()));
    Booking b;
    for (;;) {
      auto more = st->step();
      if (!more) {
        bad = more.error();
        break;
      }
      if (!*more) return {};
      if (auto r = read_booking(*st, b); !r) {
        bad = r.error();
        break;
      }
      if (auto s = visit(b); !s) return s;
    }
  }
  // Where several rows are malformed, the one the snapshot meets first names
  // the failure; should that reading pass, this one's failure stands.
  if (auto ordered = scan_bookings(c, [](const Booking&) {}); !ordered) return ordered;
  return fail(backup::err(bad));
}

namespace {

constexpr size_t kBlock = 1 << 20;

// A row's bytes are its columns in the query's order: an integer in 8
// bytes, a text as its length in 4 and its bytes, a NULL text as kNull.
enum class Kind { integer, text, optional_text };
constexpr Kind kColumns[] = {
    Kind::integer, Kind::integer, Kind::text,    Kind::text,    Kind::text,    Kind::text, Kind::text,
    Kind::text,    Kind::text,    Kind::integer, Kind::integer, Kind::integer, Kind::integer, Kind::integer,
    Kind::integer, Kind::text,    Kind::text,    Kind::integer, Kind::optional_text};
constexpr int kColumnCount = sizeof kColumns / sizeof kColumns[0];
constexpr int kIdColumn = 0, kArrivalColumn = 7;
constexpr uint32_t kNull = UINT32_MAX;

// Reads a row's bytes in order.
struct Cursor {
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
  void optional_text(std::optional<std::string>& s) {
    const uint32_t n = length();
    if (n == kNull) {
      s.reset();
      return;
    }
    if (!s) s.emplace();
    s->assign(p, n);
    p += n;
  }
};

sql::Res<bool> stored_as_utf8(sql::Connection& c) {
  auto st = c.prepare("PRAGMA encoding");
  if (!st) return st.failure();
  auto row = st->step();
  if (!row) return row.failure();
  return *row && st->raw_text_at(0) == "UTF-8";
}

sql::Done read_rows(sql::Connection& c, const char* query, BookingRows& out) {
  auto st = c.prepare(query);
  if (!st) return st.failure();
  for (;;) {
    auto more = st->step();
    if (!more) return more.failure();
    if (!*more) return {};
    if (auto r = out.add(*st); !r) return r;
  }
}

}  // namespace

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

sql::Done BookingRows::add(const sql::Statement& st) {
  // Checked first, all of them, in order; then copied.
  int64_t integers[kColumnCount];
  std::optional<std::string_view> texts[kColumnCount];
  size_t n = 0;
  for (int k = 0; k < kColumnCount; ++k) {
    if (kColumns[k] == Kind::integer) {
      auto v = st.int64_at(k);
      if (!v) return v.failure();
      integers[k] = *v;
      n += sizeof(int64_t);
      continue;
    }
    n += sizeof(uint32_t);
    if (kColumns[k] == Kind::optional_text && st.type_at(k) == sql::Type::Null) continue;
    auto v = st.text_view_at(k);
    if (!v) return v.failure();
    assert(v->size() < kNull);
    texts[k] = *v;
    n += v->size();
  }

  char* const at = room(n);
  char* d = at;
  const char* arrival = nullptr;
  for (int k = 0; k < kColumnCount; ++k) {
    if (kColumns[k] == Kind::integer) {
      std::memcpy(d, &integers[k], sizeof(int64_t));
      d += sizeof(int64_t);
      continue;
    }
    const uint32_t length = texts[k] ? static_cast<uint32_t>(texts[k]->size()) : kNull;
    std::memcpy(d, &length, sizeof length);
    d += sizeof length;
    if (k == kArrivalColumn) arrival = d;
    if (texts[k] && !texts[k]->empty()) {  // an empty text's view may have no bytes at all
      std::memcpy(d, texts[k]->data(), texts[k]->size());
      d += texts[k]->size();
    }
  }
  assert(d == at + n);

  const std::string_view text(arrival, texts[kArrivalColumn]->size());
  Row row{{0, 0}, text, integers[kIdColumn], at};
  unsigned char head[16] = {};
  std::memcpy(head, text.data(), std::min(sizeof head, text.size()));
  for (int k = 0; k < 16; ++k) row.head[k / 8] = row.head[k / 8] << 8 | head[k];
  rows_.push_back(row);
  return {};
}

void BookingRows::read(size_t k, Booking& b) const {
  Cursor in{rows_[k].at};
  b.id = in.integer();
  b.apartment_id = in.integer();
  for (std::string* t : {&b.guest, &b.email, &b.phone, &b.country, &b.source, &b.arrival, &b.departure})
    in.text(*t);
  for (int64_t* v : {&b.adults, &b.children, &b.total_cents, &b.deposit_cents}) *v = in.integer();
  b.deposit_paid = in.flag();
  b.balance_paid = in.flag();
  in.text(b.currency);
  in.text(b.notes);
  b.cancelled = in.flag();
  in.optional_text(b.pricing_snapshot);
}

void BookingRows::sort_by_arrival() {
  std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    // The same first 16 bytes: of two texts no longer, the shorter is a
    // prefix of the other. Otherwise the whole texts decide, as memcmp
    // orders them (string_view compares so).
    const size_t an = a.arrival.size(), bn = b.arrival.size();
    if (an <= 16 && bn <= 16) {
      if (an != bn) return an < bn;
    } else if (const int c = a.arrival.compare(b.arrival)) {
      return c < 0;
    }
    return a.id < b.id;
  });
}

Result<SnapshotRows> snapshot_rows(sql::Connection& c) {
  SnapshotRows out;
  auto apartments = read_all<Apartment>(c, kApartmentsQuery, read_apartment);
  if (!apartments) return fail(backup::err(apartments.error()));
  out.apartments = std::move(*apartments);
  auto utf8 = stored_as_utf8(c);
  if (!utf8) return fail(backup::err(utf8.error()));
  if (*utf8 && read_rows(c, kBookingsStoredQuery, out.bookings)) {
    out.bookings.sort_by_arrival();
    return out;
  }
  // The failure to answer is that of the first row that fails in the
  // snapshot's order, which the bookings query meets first.
  out.bookings = BookingRows();
  if (auto r = read_rows(c, kBookingsQuery, out.bookings); !r) return fail(backup::err(r.error()));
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
