// The core's side of the window benchmarks on the large notebooks.
//
//   bench_notebook_core fill PATH [RESERVATIONS]
//                                   writes the notebook of bench/notebook.h
//                                   into the database at PATH (created by a
//                                   first start of the window): 20,000
//                                   reservations, or 200 or 200,000
//   bench_notebook_core time PATH   prints "CORE_LOAD_DATA_MS <median>": the
//                                   answer of load_data as the window makes
//                                   it on its large texts' road (the
//                                   snapshot, then its text packed), median
//                                   of 12 (of 5 above 50 MB of text); and
//                                   "CORE_LOAD_DATA_BYTES <n>", the bytes of
//                                   that text as the page inflates it
//
// The window benchmark runs both on the same file as the window, so the
// page's times can be set against the core's own in the same run.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../bench_util.h"
#include "../inflate.h"
#include "../notebook.h"
#include "commands.h"
#include "database.h"
#include "db.h"
#include "process.h"

int main(int argc, char** argv) {
  const bool fill = argc >= 3 && argc <= 4 && std::strcmp(argv[1], "fill") == 0;
  const bool time = argc == 3 && std::strcmp(argv[1], "time") == 0;
  bench::Size size = bench::kMedium;
  if (fill && argc == 4) {
    const std::string n = argv[3];
    size = n == "200" ? bench::kSmall : n == "200000" ? bench::kLarge : n == "20000" ? bench::kMedium : bench::Size{0, 0};
  }
  if ((!fill && !time) || size.reservations == 0) {
    std::fprintf(stderr, "usage: %s fill PATH [200|20000|200000] | time PATH\n", argv[0]);
    return 2;
  }
  process::keep_freed_memory();
  const std::string path = argv[2];
  auto c = db::open(path);
  if (!c) {
    std::fprintf(stderr, "%s\n", c.error().c_str());
    return 1;
  }
  if (fill) return bench::fill_notebook(*c, size) ? 0 : 1;

  Database db(path, std::move(*c));
  commands::Host host;
  host.pack_from = 256 * 1024;  // as the window sets it on that road
  const json::Value args = json::Value::object();
  std::vector<double> times;
  size_t bytes = 0;
  int runs = 12;
  for (int i = 0; i < runs; ++i) {
    const double t0 = bench::now_us();
    commands::Answer a = commands::dispatch(host, db, "load_data", args);
    commands::pack_answer(a, host.pack_from);
    const double t1 = bench::now_us();
    if (!a.ok) {
      std::fprintf(stderr, "%s\n", a.text.c_str());
      return 1;
    }
    if (i == 0) {
      bytes = a.packed ? bench::inflated_size(a.text) : a.text.size();
      if (bytes > (50u << 20)) runs = 6;
    }
    if (i > 0) times.push_back(t1 - t0);  // the first run warms the caches
  }
  std::printf("CORE_LOAD_DATA_MS %.3f\nCORE_LOAD_DATA_BYTES %zu\n", bench::percentile(times, 0.5) / 1000, bytes);
  return 0;
}
