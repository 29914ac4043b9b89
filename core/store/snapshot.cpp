// Reading the snapshot: two queries mapped column by column with the strict
// readers of the SQLite layer.
#include "snapshot.h"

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

sql::Done read_booking(const sql::Statement& st, Booking& b) {
  sql::Error e;
  int64_t id = 0;
  if (!take(st.int64_at(0), id, e) || !take(st.int64_at(1), b.apartment_id, e) ||
      !take(st.text_at(2), b.guest, e) || !take(st.text_at(3), b.email, e) ||
      !take(st.text_at(4), b.phone, e) || !take(st.text_at(5), b.country, e) ||
      !take(st.text_at(6), b.source, e) || !take(st.text_at(7), b.arrival, e) ||
      !take(st.text_at(8), b.departure, e) || !take(st.int64_at(9), b.adults, e) ||
      !take(st.int64_at(10), b.children, e) || !take(st.int64_at(11), b.total_cents, e) ||
      !take(st.int64_at(12), b.deposit_cents, e) || !take(flag_at(st, 13), b.deposit_paid, e) ||
      !take(flag_at(st, 14), b.balance_paid, e) || !take(st.text_at(15), b.currency, e) ||
      !take(st.text_at(16), b.notes, e) || !take(flag_at(st, 17), b.cancelled, e) ||
      !take(st.opt_text_at(18), b.pricing_snapshot, e))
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

Result<std::optional<Booking>> booking(sql::Connection& c, int64_t id) {
  auto found = query::first(c, kBookingByIdQuery, id);
  if (!found) return found.failure();
  if (!*found) return std::optional<Booking>();
  Booking b;
  if (auto r = read_booking(**found, b); !r) return fail(backup::err(r.error()));
  return std::optional<Booking>(std::move(b));
}

}  // namespace db
