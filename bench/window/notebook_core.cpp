// The core's side of the window benchmarks on the large notebook.
//
//   bench_notebook_core fill PATH   writes the notebook of bench/notebook.h
//                                   into the database at PATH (created by a
//                                   first start of the window)
//   bench_notebook_core time PATH   prints "CORE_LOAD_DATA_MS <median>": the
//                                   snapshot of PATH plus its JSON text, as
//                                   load_data builds them, median of 12
//
// The window benchmark runs both on the same file as the window, so the
// page's times can be set against the core's own in the same run.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../bench_util.h"
#include "../notebook.h"
#include "db.h"
#include "process.h"
#include "snapshot.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "fill") != 0 && std::strcmp(argv[1], "time") != 0)) {
    std::fprintf(stderr, "usage: %s fill|time PATH\n", argv[0]);
    return 2;
  }
  process::keep_freed_memory();
  const std::string path = argv[2];
  auto c = db::open(path);
  if (!c) {
    std::fprintf(stderr, "%s\n", c.error().c_str());
    return 1;
  }
  if (std::strcmp(argv[1], "fill") == 0) return bench::fill_notebook(*c) ? 0 : 1;

  std::vector<double> times;
  size_t bytes = 0;
  for (int i = 0; i < 12; ++i) {
    const double t0 = bench::now_us();
    auto s = db::snapshot(*c, path);
    if (!s) {
      std::fprintf(stderr, "%s\n", s.error().c_str());
      return 1;
    }
    const std::string text = s->serialize();
    const double t1 = bench::now_us();
    bytes = text.size();
    if (i > 1) times.push_back(t1 - t0);  // the first runs warm the caches
  }
  std::printf("CORE_LOAD_DATA_MS %.3f\nCORE_LOAD_DATA_BYTES %zu\n", bench::percentile(times, 0.5) / 1000, bytes);
  return 0;
}
