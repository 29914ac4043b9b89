// The assistant as a whole process on a busy notebook: 50 apartments and
// 20,000 reservations, each with a stored quote of 7 nights. Measures one
// get_booking request from process start to exit against the sqlite3 shell
// printing the same row as JSON from the same file in the same run, and one
// list_bookings request that runs its guest filter over every reservation.
// Prints the dynamic loader's relocations in one get_booking process.
//
// Then, on a notebook ten times larger (200 apartments, 200,000
// reservations, made once per run by the same generator), one list_bookings
// request answering every reservation: its peak resident memory, and its
// wall time against the sqlite3 shell printing the same rows as JSON, in
// paired runs.
//
// The executable is the tidewell built beside this benchmark's folder.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "notebook.h"
#include "copy.h"
#include "dates.h"
#include "db.h"
#include "json.h"
#include "quote.h"
#include "snapshot.h"

extern char** environ;

namespace {

using bench::check;
using bench::kApartments;
using bench::kBookings;

// Every third name is plain ASCII; the others carry a letter beyond it, so
// the guest filter's case folding has work to do.
std::string guest_name(int k) { return "Guest " + std::to_string(k) + (k % 3 ? " Šimić" : " Horvat"); }

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `argv` with standard input from `in`, standard output into `out`
// and standard error into `err`, with `env` ("NAME=value") added to the
// environment; answers its wall time in microseconds, or -1 when it could
// not run or exited with another status than `status`.
double timed(const std::vector<std::string>& args, const std::string& in, const std::string& out, int status,
             const std::string& env = {}, const std::string& err = "/dev/null") {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.push_back(*e);
  if (!env.empty()) env_text.push_back(env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const double t0 = bench::now_us();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  const double t1 = bench::now_us();
  if (!WIFEXITED(st) || WEXITSTATUS(st) != status) return -1;
  return t1 - t0;
}

// The sum of the loader's relocations (symbol and relative) that
// LD_DEBUG=statistics printed into `text`, or -1 when none were printed.
long relocations(const std::string& text) {
  long total = -1;
  for (const char* label : {"number of relocations:", "number of relative relocations:"}) {
    const size_t at = text.find(label);
    if (at == std::string::npos) continue;
    total = (total < 0 ? 0 : total) + std::strtol(text.c_str() + at + std::strlen(label), nullptr, 10);
  }
  return total;
}

double median(std::vector<double> v) { return bench::percentile(std::move(v), 0.5); }

}  // namespace

// Runs `args` with standard input from `in` and standard output thrown
// away, and answers the largest resident memory of the program itself, in
// kilobytes, or -1. The kernel's own figure (wait4) would count the memory
// of this benchmark, whose pages the child shares until it runs the
// program; so the child's high-water mark is read from /proc while it runs,
// until it ends.
long peak_kb(const std::vector<std::string>& args, const std::string& in) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  long peak = -1;
  for (;;) {
    {
      std::ifstream f(status);
      std::string line;
      while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::strtol(line.c_str() + 6, nullptr, 10));
    }
    int st = 0;
    const pid_t done = waitpid(pid, &st, WNOHANG);
    if (done == pid) return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? peak : -1;
    if (done < 0) return -1;
    usleep(1000);
  }
}

// list_bookings of every reservation of the large notebook: peak resident
// memory and wall time against the sqlite3 shell giving the same rows.
bool list_large(const std::string& exe) {
  constexpr int kLargeBookings = bench::kLarge.reservations;
  const std::string dir = bench::scratch_dir("assistant-large");
  const double made = bench::now_us();
  const std::string path = bench::shared_notebook(bench::kLarge, std::string(get_current_dir_name()) + "/" + dir);
  if (path.empty()) return false;
  std::printf("assistant: %d reservations ready in %.1f s\n", kLargeBookings, (bench::now_us() - made) / 1e6);

  const std::string list_in = dir + "/list.json", out = dir + "/out.json";
  std::ofstream(list_in) << R"({"action":"list_bookings"})";
  const std::vector<std::string> list = {exe, "--assistant", "--database", path};
  const std::vector<std::string> shell = {"sqlite3", "-json", path,
                                          std::string(db::kBookingsQuery).insert(
                                              std::string(db::kBookingsQuery).find(" ORDER BY"), " WHERE cancelled=0")};

  // The answer is checked once: every reservation, in one line.
  if (timed(list, list_in, out, 0) < 0) {
    std::fprintf(stderr, "list_bookings failed: %.300s\n", read_all(out).c_str());
    return false;
  }
  std::string text = read_all(out);
  size_t records = 0;
  for (size_t at = text.find("{\"adults\":"); at != std::string::npos; at = text.find("{\"adults\":", at + 1))
    ++records;
  if (text.rfind("{\"data\":[", 0) != 0 || text.size() < 14 || text.substr(text.size() - 13) != "],\"ok\":true}\n" ||
      records != static_cast<size_t>(kLargeBookings)) {
    std::fprintf(stderr, "list_bookings answered %.300s\n", text.c_str());
    return false;
  }
  const size_t bytes = text.size();
  std::string().swap(text);
  if (timed(shell, list_in, "/dev/null", 0) < 0) {
    std::fprintf(stderr, "sqlite3 shell failed\n");
    return false;
  }

  // Paired, so that both meet the same machine load.
  std::vector<double> ours, theirs;
  for (int i = 0; i < 7; ++i) {
    const double a = timed(list, list_in, "/dev/null", 0);
    const double b = timed(shell, list_in, "/dev/null", 0);
    if (a < 0 || b < 0) return false;
    ours.push_back(a);
    theirs.push_back(b);
  }
  long peak = -1;
  for (int i = 0; i < 3; ++i) peak = std::max(peak, peak_kb(list, list_in));
  if (peak < 0) return false;
  std::printf("assistant: list_bookings of %d reservations (%zu bytes) %.0f ms, sqlite3 -json %.0f ms, "
              "peak %.1f MB\n",
              kLargeBookings, bytes, median(ours) / 1000, median(theirs) / 1000, peak / 1024.0);
  bench::figure("assistant_list_bookings_peak_mb", peak / 1024.0, "MB");
  bench::figure("assistant_list_bookings_vs_sqlite3_json", median(ours) / median(theirs), "x");
  std::system(("rm -rf '" + dir + "'").c_str());
  return true;
}

int main() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  std::string exe(self, static_cast<size_t>(n));
  exe = exe.substr(0, exe.rfind('/'));               // …/bench
  exe = exe.substr(0, exe.rfind('/')) + "/tidewell";  // …/tidewell

  const std::string dir = bench::scratch_dir("assistant");
  const std::string path = std::string(get_current_dir_name()) + "/" + dir + "/tidewell.sqlite";
  if (!bench::make_notebook_file(
          path, [](sql::Connection& c) { return backup::ensure(c) && bench::fill_notebook(c, guest_name); }))
    return 1;

  const std::string get_in = dir + "/get.json", list_in = dir + "/list.json", out = dir + "/out.json";
  const int64_t id = kBookings / 2;
  {
    std::ofstream(get_in) << R"({"action":"get_booking","id":)" << id << "}";
    // "šimić" is in two names of every three; each name is lower-cased.
    std::ofstream(list_in) << R"({"action":"list_bookings","guest":"ŠIMIĆ"})";
  }
  const std::vector<std::string> get = {exe, "--assistant", "--database", path};
  const std::vector<std::string> shell = {
      "sqlite3", "-json", path,
      "SELECT id,apartment_id,guest,email,phone,country,source,arrival,departure,adults,children,total_cents,"
      "deposit_cents,deposit_paid,balance_paid,currency,notes,cancelled,pricing_snapshot FROM bookings WHERE id=" +
          std::to_string(id)};

  // Check the answers once.
  if (timed(get, get_in, out, 0) < 0) {
    std::fprintf(stderr, "get_booking failed: %s\n", read_all(out).c_str());
    return 1;
  }
  auto answer = json::parse(read_all(out));
  if (!answer || (*answer)["data"]["id"] != id) {
    std::fprintf(stderr, "get_booking answered %s\n", read_all(out).c_str());
    return 1;
  }
  if (timed(get, list_in, out, 0) < 0) {
    std::fprintf(stderr, "list_bookings failed: %s\n", read_all(out).c_str());
    return 1;
  }
  auto listed = json::parse(read_all(out));
  const size_t listed_count = listed ? (*listed)["data"].size() : 0;
  const size_t listed_bytes = read_all(out).size();
  if (listed_count != static_cast<size_t>(kBookings - (kBookings + 2) / 3)) {
    std::fprintf(stderr, "list_bookings listed %zu reservations\n", listed_count);
    return 1;
  }
  if (timed(shell, get_in, out, 0) < 0) {
    std::fprintf(stderr, "sqlite3 shell failed\n");
    return 1;
  }

  // Interleaved, so that both meet the same machine load.
  std::vector<double> ours, theirs, lists;
  for (int i = 0; i < 41; ++i) {
    const double a = timed(get, get_in, "/dev/null", 0);
    const double b = timed(shell, get_in, "/dev/null", 0);
    if (a < 0 || b < 0) return 1;
    if (i == 0) continue;  // warms the page cache
    ours.push_back(a);
    theirs.push_back(b);
  }
  for (int i = 0; i < 11; ++i) {
    const double l = timed(get, list_in, "/dev/null", 0);
    if (l < 0) return 1;
    if (i > 0) lists.push_back(l);
  }

  // The loader's work in one get_booking process.
  const std::string loader = dir + "/loader.txt";
  const long relocated =
      timed(get, get_in, "/dev/null", 0, "LD_DEBUG=statistics", loader) < 0 ? -1 : relocations(read_all(loader));

  std::printf("assistant: %d apartments, %d reservations; get_booking %.2f ms, sqlite3 -json %.2f ms; "
              "list_bookings listed %zu (%zu bytes); %ld relocations at start\n",
              kApartments, kBookings, median(ours) / 1000, median(theirs) / 1000, listed_count, listed_bytes,
              relocated);
  bench::figure("assistant_get_booking_ms", median(ours) / 1000, "ms");
  bench::figure("assistant_vs_sqlite3_cli", median(ours) / median(theirs), "ratio");
  bench::figure("assistant_list_bookings_ms", median(lists) / 1000, "ms");
  if (relocated >= 0) bench::figure("assistant_get_booking_relocations", static_cast<double>(relocated), "count");
  std::system(("rm -rf '" + dir + "'").c_str());
  return list_large(exe) ? 0 : 1;
}
