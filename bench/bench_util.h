// Small helpers shared by the benchmark programs: timing, percentiles, output.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline double now_us() {
  using namespace std::chrono;
  return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// One figure line, as the benchmark command collects them.
inline void figure(const char* name, double value, const char* unit) {
  std::printf("FIGURE %s %.3f %s\n", name, value, unit);
  std::fflush(stdout);
}

// A scratch folder on the real disk (not tmpfs) under the build folder.
inline std::string scratch_dir(const char* name) {
  std::string dir = std::string("bench-scratch-") + name;
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::perror("mkdir");
  return dir;
}

}  // namespace bench
