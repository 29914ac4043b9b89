// Whole-process timing for the benchmarks of the headless faces: the built
// executable found beside the benchmark folder, run with a request on its
// standard input.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"

namespace bench {

// The tidewell executable of the build the running benchmark belongs to.
inline std::string program() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "tidewell";
  std::string self(buf, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/')) + "/../tidewell";
}

// A fresh scratch folder `name` (see scratch_dir) by its absolute path, as a
// request to a headless face names its files; "" when the working folder
// cannot be read.
inline std::string absolute_scratch_dir(const char* name) {
  const std::string dir = scratch_dir(name);
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) {
    std::perror("getcwd");
    return "";
  }
  return std::string(cwd) + "/" + dir;
}

// Runs `exe` with `args` and `input` on standard input (through files in
// `scratch`); answers its standard output, and the wall time from start to
// exit in milliseconds in `ms`.
inline std::string run_program(const std::string& exe, const std::vector<std::string>& args,
                               const std::string& input, const std::string& scratch, double& ms) {
  const std::string in_path = scratch + "/in", out_path = scratch + "/out";
  if (FILE* f = std::fopen(in_path.c_str(), "wb")) {
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
  }
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const double start = now_us();
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ms = (now_us() - start) / 1000.0;
  std::string answer;
  if (FILE* f = std::fopen(out_path.c_str(), "rb")) {
    char b[65536];
    while (size_t n = std::fread(b, 1, sizeof b, f)) answer.append(b, n);
    std::fclose(f);
  }
  return answer;
}

}  // namespace bench
