// Saving a new reservation into a well-used file, on disk with full
// synchronous writes, against a bare single-row INSERT and commit on the same
// file.
//
// The file holds 50 apartments and 20,000 (then 200,000) reservations,
// each apartment's stays back to back over the years before the new ones.
//   save_booking_p50_us, save_booking_p99_us   db::save_booking, 20,000 rows
//   save_booking_vs_bare_insert                its p50 over the bare insert's
//   save_booking_200k_vs_20k                   p50 with 200,000 rows over 20,000
#include <cstdio>
#include <filesystem>

#include "bench_util.h"
#include "db.h"
#include "rules.h"

namespace {

constexpr int kApartments = 50;
constexpr int kSamples = 400;

int die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

struct Figures {
  double save_p50 = 0, save_p99 = 0, bare_p50 = 0;
};

// Builds the file with `rows` reservations, reopens it as the program would,
// then alternates saves and bare inserts of new stays.
Figures run(int rows) {
  const std::string dir = bench::scratch_dir(("save_booking_" + std::to_string(rows)).c_str());
  const std::string path = dir + "/tidewell.sqlite";
  {
    auto c = db::open(path);
    if (!c) die(c.error());
    const int per_apartment = rows / kApartments;
    // Newest first, so that each insert's overlap trigger finds its range
    // empty at once and building the file stays fast.
    const std::string fill =
        "BEGIN;"
        "WITH RECURSIVE a(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM a WHERE i<" + std::to_string(kApartments) + ")"
        " INSERT INTO apartments(id,name,adults,children,color) SELECT i,'Apartment '||i,4,2,'sage' FROM a;"
        "INSERT INTO apartment_defaults SELECT id,2,0 FROM apartments;"
        "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n+1 FROM k WHERE n<" + std::to_string(per_apartment - 1) + ")"
        " INSERT INTO bookings(apartment_id,guest,email,arrival,departure,adults,children,total_cents,"
        "deposit_cents,cancelled)"
        " SELECT apartments.id,'Guest '||n,'guest'||n||'@example.com',date('1950-01-01','+'||(4*n)||' days'),"
        " date('1950-01-01','+'||(4*n+3)||' days'),2,1,30000,9000,(n%25=0)"
        " FROM k, apartments ORDER BY n DESC, apartments.id;"
        "COMMIT;";
    if (auto r = c->exec(fill); !r) die(r.error().message);
    auto n = c->query_int64("SELECT count(*) FROM bookings");
    if (!n || *n != rows) die("unexpected row count");
  }
  auto opened = db::open(path);
  if (!opened) die(opened.error());
  sql::Connection& c = *opened;

  auto bare = c.prepare(
      "INSERT INTO bookings(apartment_id,guest,arrival,departure,adults,children,total_cents,deposit_cents) "
      "VALUES(?1,?2,?3,?4,2,0,30000,9000)");
  if (!bare) die(bare.error().message);

  std::vector<double> save_us, bare_us;
  for (int i = 0; i < kSamples; ++i) {
    const int apartment = 1 + i % kApartments;
    const int slot = i / kApartments;  // new stays follow each other in 2100
    auto day = [&](int offset) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "2100-%02d-%02d", 1 + (slot * 4 + offset) / 28, 1 + (slot * 4 + offset) % 28);
      return std::string(buf);
    };
    Booking b;
    b.apartment_id = apartment;
    b.guest = "New guest " + std::to_string(i);
    b.email = "new@example.com";
    b.source = "Direct";
    b.arrival = day(0);
    b.departure = day(2);
    b.adults = 2;
    b.total_cents = 30000;
    b.deposit_cents = 9000;
    b.currency = "EUR";
    double t0 = bench::now_us();
    auto id = db::save_booking(c, b);
    double t1 = bench::now_us();
    if (!id) die(id.error());
    save_us.push_back(t1 - t0);

    const std::string arrival = day(2), departure = day(3);
    double t2 = bench::now_us();
    if (!bare->bind(1, int64_t{apartment}) || !bare->bind(2, "Bare") || !bare->bind(3, std::string_view(arrival)) ||
        !bare->bind(4, std::string_view(departure)))
      die("bind failed");
    if (auto r = bare->run(); !r) die(r.error().message);
    if (auto r = bare->reset(); !r) die(r.error().message);
    double t3 = bench::now_us();
    bare_us.push_back(t3 - t2);
  }
  Figures f{bench::percentile(save_us, 0.5), bench::percentile(save_us, 0.99), bench::percentile(bare_us, 0.5)};
  std::printf("# %d rows: save p50 %.1f us, p99 %.1f us; bare insert p50 %.1f us\n", rows, f.save_p50, f.save_p99,
              f.bare_p50);
  std::filesystem::remove_all(dir);
  return f;
}

}  // namespace

int main() {
  const Figures small = run(20'000);
  const Figures large = run(200'000);
  bench::figure("save_booking_p50_us", small.save_p50, "us");
  bench::figure("save_booking_p99_us", small.save_p99, "us");
  bench::figure("save_booking_vs_bare_insert", small.save_p50 / small.bare_p50, "ratio");
  bench::figure("save_booking_200k_vs_20k", large.save_p50 / small.save_p50, "ratio");
  // For comparison: the bare insert grows too, as the table's own overlap
  // triggers walk an apartment's earlier stays on every insert.
  std::printf("# bare insert 200k/20k %.3f; save minus bare: %.1f us at 20k, %.1f us at 200k\n",
              large.bare_p50 / small.bare_p50, small.save_p50 - small.bare_p50, large.save_p50 - large.bare_p50);
  return 0;
}
