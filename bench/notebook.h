// The benchmarks' notebooks, made by one generator in three sizes: 200,
// 20,000 and 200,000 week-long reservations over 5, 50 and 200 apartments
// (from 2025-01-01 on, each apartment's stays following each other), each
// with a stored quote of seven priced nights, an e-mail, a phone, every third
// with two lines of notes and every second with its deposit received; six
// pricing periods cover the year, with a rate for every apartment. The
// largest is made once per run of the benchmarks and shared (shared_notebook).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "copy.h"
#include "dates.h"
#include "db.h"
#include "quote.h"
#include "sqlite.h"

namespace bench {

// How many apartments and reservations a notebook holds.
struct Size {
  int apartments;
  int reservations;
};
inline constexpr Size kSmall{5, 200};
inline constexpr Size kMedium{50, 20000};
inline constexpr Size kLarge{200, 200000};

// The medium notebook, which most benchmarks use.
inline constexpr int kApartments = kMedium.apartments;
inline constexpr int kBookings = kMedium.reservations;

inline std::string date_of(int64_t days) { return dates::format_ymd(*dates::from_days(days)); }

// Prints the failure of `s` (named by `what`) on standard error.
inline bool check(const sql::Done& s, const char* what) {
  if (!s) std::fprintf(stderr, "%s: %s\n", what, s.error().message.c_str());
  return s.ok();
}

// The guest name of reservation `k` (from 0): quoted and with a letter beyond
// ASCII, so that the writers' escapes and UTF-8 paths are measured too.
inline std::string quoted_guest(int k) { return "Guest " + std::to_string(k) + " \"\u017d\""; }

// Writes the notebook of `size` into the empty database of `c` in one
// transaction; `guest` names each reservation. False (with the failure
// printed) when a statement fails.
inline bool fill_notebook(sql::Connection& c, Size size, std::string (*guest)(int k) = quoted_guest) {
  if (!check(c.exec("BEGIN"), "begin")) return false;
  for (int a = 1; a <= size.apartments; ++a) {
    if (!check(c.exec("INSERT INTO apartments(id,name,adults,children,color) VALUES(" + std::to_string(a) +
                      ",'Apartment " + std::to_string(a) + "',4,2,'sage')"),
               "apartment"))
      return false;
  }
  if (!check(c.exec("INSERT INTO pricing_periods VALUES(1,'Winter','01-01','03-31'),(2,'Spring','04-01','05-31'),"
                    "(3,'Shoulder season','06-01','06-30'),(4,'High season','07-01','08-31'),"
                    "(5,'Late summer','09-01','09-30'),(6,'Autumn','10-01','12-31');"
                    "INSERT INTO apartment_rates SELECT a.id,p.id,6000+1000*p.id+a.id "
                    "FROM apartments a, pricing_periods p"),
             "pricing periods"))
    return false;
  auto st = c.prepare(
      "INSERT INTO bookings(apartment_id,guest,email,phone,country,source,arrival,departure,adults,children,"
      "total_cents,deposit_cents,deposit_paid,balance_paid,notes,pricing_snapshot) "
      "VALUES(?1,?2,?3,?4,'HR','Direct',?5,?6,2,1,?7,?8,?9,0,?10,?11)");
  if (!st) return check(st.failure(), "prepare");
  const int64_t first_day = 20089;  // 2025-01-01
  for (int k = 0; k < size.reservations; ++k) {
    const int64_t apartment = k % size.apartments + 1;
    const int64_t start = first_day + 7 * (k / size.apartments);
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

// The medium notebook.
inline bool fill_notebook(sql::Connection& c, std::string (*guest)(int k) = quoted_guest) {
  return fill_notebook(c, kMedium, guest);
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

// The notebook file of `size` for the benchmarks of one run: scripts/bench.sh
// names a folder for the run in TIDEWELL_BENCH_NOTEBOOKS, where the first
// benchmark that asks makes the file (under a name of its own, then renamed)
// and the later ones find it. Without that folder (a benchmark run alone) it
// is made in `scratch`. It has the document tables too. Treat it as
// read-only: copy it to change it. The path, or "" with the failure printed.
inline std::string shared_notebook(Size size, const std::string& scratch) {
  const char* run = std::getenv("TIDEWELL_BENCH_NOTEBOOKS");
  const std::string folder = run && *run ? run : scratch;
  const std::string path =
      folder + "/notebook-" + std::to_string(size.apartments) + "-" + std::to_string(size.reservations) + ".sqlite";
  if (::access(path.c_str(), R_OK) == 0) return path;
  const std::string partial = path + "." + std::to_string(::getpid()) + ".partial";
  std::remove(partial.c_str());
  const bool made = make_notebook_file(partial, [&](sql::Connection& c) { return backup::ensure(c) && fill_notebook(c, size); });
  if (!made || std::rename(partial.c_str(), path.c_str()) != 0) {
    if (made) std::perror("rename");
    std::remove(partial.c_str());
    return "";
  }
  return path;
}

}  // namespace bench
