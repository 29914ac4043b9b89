// db::open of an existing version-5 file: how long a start-up's open takes,
// and a check that it writes nothing.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench_util.h"
#include "db.h"

// Reads the file whole, in binary mode, so comparing its bytes before and after the opens shows
// any write at all.
static std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int main() {
  const std::string dir = bench::scratch_dir("open");
  const std::string path = dir + "/tidewell.sqlite";
  {
    auto c = db::open(path);
    if (!c) { std::fprintf(stderr, "%s\n", c.error().c_str()); return 1; }
  }
  const std::string before = slurp(path);
  std::vector<double> times;
  for (int i = 0; i < 2000; ++i) {
    double t0 = bench::now_us();
    auto c = db::open(path);
    double t1 = bench::now_us();
    if (!c) { std::fprintf(stderr, "%s\n", c.error().c_str()); return 1; }
    times.push_back(t1 - t0);
  }
  // One byte comparison covers all 2000 opens.
  if (slurp(path) != before) { std::fprintf(stderr, "db::open changed a version-5 file\n"); return 1; }
  bench::figure("open_v5_us", bench::percentile(times, 0.5), "us");
  std::filesystem::remove_all(dir);
  return 0;
}
