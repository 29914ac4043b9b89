// Reservation creation by the assistant as a whole process, against the
// store's own save timed in-process on the same file.
//
//   assistant_create_ms  `tidewell --assistant --database FILE` creating a new
//       priced reservation on a notebook of 50 apartments and 20,000
//       reservations on the real disk (synchronous FULL): start, open and
//       catch-up, BEGIN IMMEDIATE, journal lookup, quote, defaults,
//       db::save_booking, journal row, COMMIT, answer, exit.
//   assistant_create_save_booking_ms  db::save_booking of an equal priced
//       reservation in this process on the same file, in its own
//       transaction: the body the window's save runs.
//   assistant_create_vs_save_booking  the first over the second; what lies
//       between them is the process start and the assistant's own steps.
//
// Each time is the median of 31 runs after 3 unmeasured ones; every answer
// is checked to have created its reservation.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "notebook.h"
#include "run_program.h"
#include "copy.h"
#include "db.h"
#include "pricing.h"
#include "rules.h"

namespace {

constexpr int kRuns = 31;
constexpr int kWarm = 3;

bool fill(sql::Connection& c) {
  auto r = c.exec(R"sql(
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50)
      INSERT INTO apartments(id,name,adults,children,color) SELECT i,'Apartment '||i,4,2,'sage' FROM n;
    INSERT INTO pricing_periods VALUES(1,'All year','01-01','12-31');
    INSERT INTO apartment_rates SELECT id,1,9000+id FROM apartments;
    WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k+1 FROM n WHERE k<19999)
      INSERT INTO bookings(apartment_id,guest,email,arrival,departure,adults,children,total_cents,deposit_cents,notes)
      SELECT k%50+1,'Guest '||k,'guest'||k||'@example.com',date('2025-01-01',(7*(k/50))||' days'),
             date('2025-01-01',(7*(k/50)+7)||' days'),2,1,68500,20550,'Arrives late' FROM n;
    COMMIT;)sql");
  if (!r) std::fprintf(stderr, "fill: %s\n", r.error().message.c_str());
  return r.ok();
}

// One request to the program on `file`, as a whole process.
std::string run(const std::string& exe, const std::string& file, const std::string& input,
                const std::string& scratch, double& ms) {
  return bench::run_program(exe, {"--assistant", "--database", file}, input, scratch, ms);
}

// Run i stays in apartment i % 50 + 1, in its own week of `year`, after every
// seeded stay.
std::string arrival(int year, int i) {
  char d[16];
  std::snprintf(d, sizeof d, "%04d-%02d-%02d", year, 1 + (i / 50) % 12, 1 + 7 * ((i / 600) % 3));
  return d;
}
std::string departure(int year, int i) {
  char d[16];
  std::snprintf(d, sizeof d, "%04d-%02d-%02d", year, 1 + (i / 50) % 12, 5 + 7 * ((i / 600) % 3));
  return d;
}

}  // namespace

int main() {
  const std::string scratch = bench::absolute_scratch_dir("assistant-create");
  if (scratch.empty()) return 1;
  const std::string file = scratch + "/tidewell.sqlite";
  if (!bench::make_notebook_file(file, [](sql::Connection& c) { return backup::ensure(c) && fill(c); })) return 1;
  const std::string exe = bench::program();

  std::vector<double> process_ms;
  for (int i = 0; i < kWarm + kRuns; ++i) {
    const std::string request =
        "{\"action\":\"create_booking\",\"booking\":{\"requestId\":\"bench-create-" + std::to_string(i) +
        "\",\"apartmentId\":" + std::to_string(i % 50 + 1) +
        ",\"guest\":\"Bench guest\",\"email\":\"bench@example.com\",\"arrival\":\"" + arrival(2040, i) +
        "\",\"departure\":\"" + departure(2040, i) + "\",\"adults\":2,\"children\":1}}";
    double ms = 0;
    const std::string answer = run(exe, file, request, scratch, ms);
    if (answer.find("\"created\":true") == std::string::npos) {
      std::fprintf(stderr, "create_booking answered: %s\n", answer.c_str());
      return 1;
    }
    if (i >= kWarm) process_ms.push_back(ms);
  }

  std::vector<double> save_ms;
  {
    auto c = db::open(file);
    if (!c) return 1;
    for (int i = 0; i < kWarm + kRuns; ++i) {
      auto q = pricing::quote(*c, i % 50 + 1, arrival(2041, i), departure(2041, i));
      if (!q || !q->deposit_cents) {
        std::fprintf(stderr, "quote: %s\n", q ? "no deposit" : q.error().c_str());
        return 1;
      }
      Booking b;
      b.apartment_id = i % 50 + 1;
      b.guest = "Bench guest";
      b.email = "bench@example.com";
      b.source = "Direct";
      b.arrival = q->arrival;
      b.departure = q->departure;
      b.adults = 2;
      b.children = 1;
      b.total_cents = q->total_cents;
      b.deposit_cents = *q->deposit_cents;
      b.currency = "EUR";
      b.pricing_snapshot = q->serialize();
      const double start = bench::now_us();
      auto id = db::save_booking(*c, b);
      const double ms = (bench::now_us() - start) / 1000.0;
      if (!id) {
        std::fprintf(stderr, "save_booking: %s\n", id.error().c_str());
        return 1;
      }
      if (i >= kWarm) save_ms.push_back(ms);
    }
  }

  const double create = bench::percentile(process_ms, 0.5);
  const double save = bench::percentile(save_ms, 0.5);
  bench::figure("assistant_create_ms", create, "ms");
  bench::figure("assistant_create_save_booking_ms", save, "ms");
  bench::figure("assistant_create_vs_save_booking", create / save, "x");
  (void)!std::system(("rm -rf '" + scratch + "'").c_str());
  return 0;
}
