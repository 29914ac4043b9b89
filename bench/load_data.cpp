// load_data on a busy notebook: 50 apartments and 20,000 reservations, each
// with a stored quote of 7 nights. Measures the snapshot plus its JSON text,
// the output rate, the same two queries printed by the sqlite3 shell in JSON
// mode from the same file, and reading the canonical stored quote.

#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "notebook.h"
#include "dates.h"
#include "db.h"
#include "process.h"
#include "quote.h"
#include "snapshot.h"

namespace {

using bench::check;
using bench::kApartments;
using bench::kBookings;

double median(std::vector<double> v) { return bench::percentile(std::move(v), 0.5); }

// The median time of load_data's work in microseconds, or -1 on failure.
double time_load_data(sql::Connection& c, const std::string& path, size_t& bytes) {
  std::vector<double> times;
  for (int i = 0; i < 12; ++i) {
    double t0 = bench::now_us();
    auto s = db::snapshot(c, path);
    if (!s) {
      std::fprintf(stderr, "%s\n", s.error().c_str());
      return -1;
    }
    std::string text = s->serialize();
    double t1 = bench::now_us();
    bytes = text.size();
    if (i > 1) times.push_back(t1 - t0);  // the first runs warm the caches
  }
  return median(times);
}

}  // namespace

int main() {
  process::keep_freed_memory();
  const std::string dir = bench::scratch_dir("load_data");
  const std::string path = dir + "/tidewell.sqlite";
  auto c = db::open(path);
  if (!c) {
    std::fprintf(stderr, "%s\n", c.error().c_str());
    return 1;
  }
  if (!bench::fill_notebook(*c)) return 1;

  // Our load_data: the snapshot under the lock, then its text, with the
  // allocator set as the desktop face sets it.
  size_t bytes = 0;
  const double ours_us = time_load_data(*c, path, bytes);
  if (ours_us < 0) return 1;

  // The sqlite3 shell printing the same two queries as JSON from the same file.
  const std::string cmd = std::string("sqlite3 -json '") + path + "' \"" + db::kApartmentsQuery + ";\" \"" +
                          db::kBookingsQuery + ";\" > /dev/null";
  std::vector<double> shell;
  for (int i = 0; i < 6; ++i) {
    double t0 = bench::now_us();
    int rc = std::system(cmd.c_str());
    double t1 = bench::now_us();
    if (rc != 0) {
      std::fprintf(stderr, "sqlite3 shell failed (%d): %s\n", rc, cmd.c_str());
      return 1;
    }
    if (i > 0) shell.push_back(t1 - t0);
  }
  const double shell_us = median(shell);

  // Reading the canonical 256-byte stored quote.
  const std::string canonical =
      Quote{3000, 5700, 1, "2025-07-01", "2025-07-03", 19000,
            {{"2025-07-01", "High season", 9500}, {"2025-07-02", "High season", 9500}}}
          .serialize();
  const int reads = 500000;
  int64_t sink = 0;
  double q0 = bench::now_us();
  for (int i = 0; i < reads; ++i) {
    auto q = Quote::deserialize(canonical);
    if (!q) return 1;
    sink += q->total_cents;
  }
  double q1 = bench::now_us();
  if (sink != int64_t{19000} * reads) return 1;

  std::printf("load_data: %zu bytes of JSON, %d apartments, %d reservations; sqlite3 -json %.1f ms\n", bytes,
              kApartments, kBookings, shell_us / 1000);
  bench::figure("load_data_ms", ours_us / 1000, "ms");
  bench::figure("load_data_mb_per_s", static_cast<double>(bytes) / ours_us, "MB/s");
  bench::figure("load_data_vs_sqlite3_json", ours_us / shell_us, "ratio");
  bench::figure("quote_read_ns", (q1 - q0) * 1000 / reads, "ns");
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
