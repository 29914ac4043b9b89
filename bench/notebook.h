// The benchmarks' notebooks: week-long reservations filling their apartments
// week after week from 2025-01-01, each with a stored quote of seven priced
// nights, an e-mail, a phone, every third with two lines of notes and every
// second with its deposit received. The large one (50 apartments, 20,000
// reservations over 400 weeks) is the default; the small and the huge one
// measure how a cost grows with the notebook.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "dates.h"
#include "db.h"
#include "quote.h"
#include "sqlite.h"

namespace bench {

// A notebook's size.
struct Scale {
  int apartments;
  int bookings;
};
inline constexpr Scale kSmall{5, 200};
inline constexpr Scale kLarge{50, 20000};
inline constexpr Scale kHuge{200, 200000};

inline constexpr int kApartments = kLarge.apartments;
inline constexpr int kBookings = kLarge.bookings;

inline std::string date_of(int64_t days) { return dates::format_ymd(*dates::from_days(days)); }

// Prints the failure of `s` (named by `what`) on standard error.
inline bool check(const sql::Done& s, const char* what) {
  if (!s) std::fprintf(stderr, "%s: %s\n", what, s.error().message.c_str());
  return s.ok();
}

// The guest name of reservation `k` (from 0): quoted and with a letter beyond
// ASCII, so that the writers' escapes and UTF-8 paths are measured too.
inline std::string quoted_guest(int k) { return "Guest " + std::to_string(k) + " \"\u017d\""; }

// Writes the notebook of `scale` into the empty database of `c` in one
// transaction; `guest` names each reservation. False (with the failure
// printed) when a statement fails.
inline bool fill_notebook(sql::Connection& c, std::string (*guest)(int k) = quoted_guest, Scale scale = kLarge) {
  if (!check(c.exec("BEGIN"), "begin")) return false;
  for (int a = 1; a <= scale.apartments; ++a) {
    if (!check(c.exec("INSERT INTO apartments(id,name,adults,children,color) VALUES(" + std::to_string(a) +
                      ",'Apartment " + std::to_string(a) + "',4,2,'sage')"),
               "apartment"))
      return false;
  }
  auto st = c.prepare(
      "INSERT INTO bookings(apartment_id,guest,email,phone,country,source,arrival,departure,adults,children,"
      "total_cents,deposit_cents,deposit_paid,balance_paid,notes,pricing_snapshot) "
      "VALUES(?1,?2,?3,?4,'HR','Direct',?5,?6,2,1,?7,?8,?9,0,?10,?11)");
  if (!st) return check(st.failure(), "prepare");
  const int64_t first_day = 20089;  // 2025-01-01
  for (int k = 0; k < scale.bookings; ++k) {
    const int64_t apartment = k % scale.apartments + 1;
    const int64_t start = first_day + 7 * (k / scale.apartments);
    Quote q;
    q.advance_percent_bps = 3000;
    q.apartment_id = apartment;
    q.arrival = date_of(start);
    q.departure = date_of(start + 7);
    for (int n = 0; n < 7; ++n) {
      q.nights.push_back({date_of(start + n), n < 3 ? "High season" : "Shoulder season", 9500 + 100 * n});
      q.total_cents += q.nights.back().cents;
    }
    q.deposit_cents = (q.total_cents * 3000 + 5000) / 10000;
    const std::string n = std::to_string(k);
    const std::string quote = q.serialize();
    if (!check(st->bind(1, apartment), "bind") || !check(st->bind(2, guest(k)), "bind") ||
        !check(st->bind(3, "guest" + n + "@example.com"), "bind") ||
        !check(st->bind(4, "+385 91 000 " + n), "bind") || !check(st->bind(5, q.arrival), "bind") ||
        !check(st->bind(6, q.departure), "bind") || !check(st->bind(7, q.total_cents), "bind") ||
        !check(st->bind(8, *q.deposit_cents), "bind") || !check(st->bind(9, int64_t{k % 2}), "bind") ||
        !check(st->bind(10, k % 3 ? "" : "Arrives late\nneeds a cot"), "bind") ||
        !check(st->bind(11, quote), "bind") || !check(st->run(), "insert") || !check(st->reset(), "reset"))
      return false;
  }
  return check(c.exec("COMMIT"), "commit");
}

// Creates the store file at `path` and has `fill` put its rows in; prints
// what failed on standard error and answers false.
template <class Fill>
bool make_notebook_file(const std::string& path, Fill fill) {
  auto c = db::open(path);
  if (!c) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), c.error().c_str());
    return false;
  }
  return fill(*c);
}

}  // namespace bench
