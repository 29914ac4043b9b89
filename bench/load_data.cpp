// load_data as the window answers it on its large texts' road: the
// reservations read and their JSON text written in ASCII straight into the
// gzip member the page fetches. Measured on the notebooks of
// bench/notebook.h at 20,000 reservations (50 apartments) and 200,000 (200
// apartments, made once per run and shared), so that the growth shows beside
// the cost:
//
//   load_data_ms                 the answer at 20,000 (median of 10)
//   load_data_200k_ms            the answer at 200,000 (median of 5)
//   load_data_mb_per_s_20k       megabytes of JSON text (as the page inflates
//                                it) per second of that work, at 20,000
//   load_data_mb_per_s           the same at 200,000
//   load_data_200k_vs_20k        the time at 200,000 against 20,000 (the
//                                notebook is ten times larger)
//   load_data_lock_held_share_200k
//                                at 200,000, the part of the answer's time
//                                spent before the command let go of the
//                                database lock (told by the host's
//                                after_read): taking the lock and reading
//                                the rows (median of the runs' shares)
//   load_data_vs_sqlite3_json    load_data answered as its plain JSON text
//                                (as on the window's message channel) at
//                                20,000 against the sqlite3 shell printing
//                                the same two queries in JSON mode
//   quote_read_ns                reading the canonical stored quote
//
// Each figure is printed as soon as it is measured; one that fails is
// reported and the others are still measured.

#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "inflate.h"
#include "commands.h"
#include "database.h"
#include "db.h"
#include "notebook.h"
#include "process.h"
#include "quote.h"
#include "snapshot.h"

namespace {

double median(std::vector<double> v) { return bench::percentile(std::move(v), 0.5); }


struct Timed {
  double us = -1;    // median time of the answer, -1 on failure
  size_t bytes = 0;  // its JSON text, inflated
  double locked = 0;  // median share of that time until the lock was released
};

// Times load_data answered as on the window's large texts' road: `runs`
// answers after one that warms the caches.
Timed time_load_data(const std::string& path, int runs) {
  auto c = db::open(path);
  if (!c) {
    std::fprintf(stderr, "%s\n", c.error().c_str());
    return {};
  }
  Database db(path, std::move(*c));
  commands::Host host;
  host.pack_from = 256 * 1024;  // as the window sets it on that road
  double released = 0;
  host.after_read = [&] { released = bench::now_us(); };
  const json::Value args = json::Value::object();
  Timed out;
  std::vector<double> times, shares;
  std::string packed;
  for (int i = 0; i <= runs; ++i) {
    const double t0 = bench::now_us();
    commands::Answer a = commands::dispatch(host, db, "load_data", args);
    commands::pack_answer(a, host.pack_from);
    const double t1 = bench::now_us();
    if (!a.ok || !a.packed) {
      std::fprintf(stderr, "load_data: %s\n", a.ok ? "the answer was not packed" : a.text.c_str());
      return {};
    }
    if (i > 0) {
      times.push_back(t1 - t0);
      shares.push_back((released - t0) / (t1 - t0));
    }
    packed = std::move(a.text);
  }
  out.bytes = bench::inflated_size(packed);
  if (!out.bytes) {
    std::fprintf(stderr, "load_data: the answer does not inflate\n");
    return {};
  }
  out.us = median(times);
  out.locked = median(shares);
  std::printf("load_data %s: %.1f MB of JSON text, %.1f MB packed\n", path.c_str(), out.bytes / 1e6,
              packed.size() / 1e6);
  return out;
}

}  // namespace

int main() {
  process::keep_freed_memory();  // as the desktop face sets the allocator
  const std::string dir = bench::scratch_dir("load_data");
  bool failed = false;

  Timed at20k;
  const std::string medium = bench::shared_notebook(bench::kMedium, dir);
  if (!medium.empty()) at20k = time_load_data(medium, 10);
  if (at20k.us >= 0) {
    bench::figure("load_data_ms", at20k.us / 1000, "ms");
    bench::figure("load_data_mb_per_s_20k", static_cast<double>(at20k.bytes) / at20k.us, "MB/s");
  } else {
    failed = true;
  }

  Timed at200k;
  const std::string large = bench::shared_notebook(bench::kLarge, dir);
  if (!large.empty()) at200k = time_load_data(large, 5);
  if (at200k.us >= 0) {
    bench::figure("load_data_200k_ms", at200k.us / 1000, "ms");
    bench::figure("load_data_mb_per_s", static_cast<double>(at200k.bytes) / at200k.us, "MB/s");
    if (at20k.us >= 0) bench::figure("load_data_200k_vs_20k", at200k.us / at20k.us, "x");
    bench::figure("load_data_lock_held_share_200k", at200k.locked, "ratio");
  } else {
    failed = true;
  }

  // load_data answered as its plain text, as on the window's message
  // channel, against the sqlite3 shell's JSON.
  if (medium.empty()) {
    failed = true;
  } else if (auto c = db::open(medium)) {
    Database db(medium, std::move(*c));
    const json::Value args = json::Value::object();
    std::vector<double> ours;
    for (int i = 0; i < 8; ++i) {
      const double t0 = bench::now_us();
      const commands::Answer a = commands::dispatch(db, "load_data", args);
      if (!a.ok) {
        std::fprintf(stderr, "load_data: %s\n", a.text.c_str());
        break;
      }
      if (i > 1) ours.push_back(bench::now_us() - t0);
    }
    const std::string cmd = std::string("sqlite3 -json '") + medium + "' \"" + db::kApartmentsQuery + ";\" \"" +
                            db::kBookingsQuery + ";\" > /dev/null";
    std::vector<double> shell;
    for (int i = 0; i < 6; ++i) {
      const double t0 = bench::now_us();
      const int rc = std::system(cmd.c_str());
      const double t1 = bench::now_us();
      if (rc != 0) {
        std::fprintf(stderr, "sqlite3 shell failed (%d): %s\n", rc, cmd.c_str());
        shell.clear();
        break;
      }
      if (i > 0) shell.push_back(t1 - t0);
    }
    if (ours.size() == 6 && !shell.empty()) {
      std::printf("load_data as plain text %.1f ms; sqlite3 -json %.1f ms\n", median(ours) / 1000,
                  median(shell) / 1000);
      bench::figure("load_data_vs_sqlite3_json", median(ours) / median(shell), "ratio");
    } else {
      failed = true;
    }
  } else {
    std::fprintf(stderr, "%s\n", c.error().c_str());
    failed = true;
  }

  // Reading the canonical 256-byte stored quote.
  const std::string canonical =
      Quote{3000, 5700, 1, "2025-07-01", "2025-07-03", 19000,
            {{"2025-07-01", "High season", 9500}, {"2025-07-02", "High season", 9500}}}
          .serialize();
  const int reads = 500000;
  int64_t sink = 0;
  const double q0 = bench::now_us();
  for (int i = 0; i < reads; ++i) {
    auto q = Quote::deserialize(canonical);
    if (!q) return 1;
    sink += q->total_cents;
  }
  const double q1 = bench::now_us();
  if (sink != int64_t{19000} * reads) return 1;
  bench::figure("quote_read_ns", (q1 - q0) * 1000 / reads, "ns");
  std::system(("rm -rf '" + dir + "'").c_str());
  return failed ? 1 : 0;
}
