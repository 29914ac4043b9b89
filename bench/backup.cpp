// Backup and restore on a busy notebook: 50 apartments and 20,000
// reservations, each with a stored quote of 7 nights (the notebook of the
// load_data benchmark). Measures the archive in the process, the same twelve
// tables exported by the sqlite3 shell in CSV mode and zipped at level 6 by
// zip (whole processes, against our whole process writing its archive), the
// restore validation of the extracted archive, the same validation on the
// shared notebook of 200,000 reservations over 200 apartments against it,
// the refusal of that backup with one reservation spoiled at the end of its
// file (the slowest to name: every earlier record goes in, in the file's
// order, before it) against passing it sound, the validation of 60,000
// reservations against 6,000 over the same 20 apartments, and the peak
// memory of one archive and one validation in a fresh process against the
// database file's size.
//
// Run without arguments. The program runs itself as the child process with
// "--archive DB OUT" or "--peak DB FOLDER".

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "archive.h"
#include "bench_util.h"
#include "notebook.h"
#include "copy.h"
#include "dates.h"
#include "db.h"
#include "files.h"
#include "json.h"
#include "process.h"
#include "quote.h"
#include "restore.h"
#include "sha256.h"

namespace {

using bench::check;
using bench::kApartments;
using bench::kBookings;

double median(std::vector<double> v) { return bench::percentile(std::move(v), 0.5); }

// Wall time of a shell command in microseconds, or -1 when it fails.
double run_us(const std::string& cmd) {
  const double t0 = bench::now_us();
  const int rc = std::system(cmd.c_str());
  const double t1 = bench::now_us();
  if (rc != 0) {
    std::fprintf(stderr, "failed (%d): %s\n", rc, cmd.c_str());
    return -1;
  }
  return t1 - t0;
}

// The archive of `c` extracted into the folder `folder` (beside it, its ZIP
// file); false with the failure printed.
bool extract(sql::Connection& c, const std::string& folder) {
  auto z = backup::archive(c);
  if (!z) return std::fprintf(stderr, "%s\n", z.error().c_str()), false;
  std::ofstream(folder + ".zip", std::ios::binary).write(z->data(), static_cast<std::streamsize>(z->size()));
  return run_us("rm -rf '" + folder + "' && mkdir -p '" + folder + "' && cd '" + folder + "' && unzip -q -o '../" +
                folder.substr(folder.rfind('/') + 1) + ".zip'") >= 0;
}

// The median of `runs` validations of `folder` in microseconds, or -1 when
// one answers other than expected: success, or the message `refusal`.
double validation_us(sql::Connection& c, const std::string& folder, int runs, const std::string& refusal = "") {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double t0 = bench::now_us();
    auto r = backup::imported(c, folder);
    const double t1 = bench::now_us();
    const std::string answer = r ? "" : r.error();
    if (answer != refusal) {
      std::fprintf(stderr, "validation of %s answered \"%s\"\n", folder.c_str(), answer.c_str());
      return -1;
    }
    times.push_back(t1 - t0);
  }
  return median(times);
}

// A copy of the extracted backup `folder` at `copy` whose reservations end
// with one that leaves on its day of arrival, far in the future; its digest
// in the manifest is brought up to date, so only the CHECK constraint
// refuses it.
bool spoil_last_reservation(const std::string& folder, const std::string& copy) {
  if (run_us("rm -rf '" + copy + "' && cp -r '" + folder + "' '" + copy + "'") < 0) return false;
  auto read = backup::read_regular(copy + "/bookings.csv");
  if (!read) return std::fprintf(stderr, "%s\n", read.error().c_str()), false;
  std::string bookings = std::move(*read);
  bookings += "999999999,1,Guest,,,,Direct,2099-01-01,2099-01-01,2,0,0,0,0,0,EUR,,0,"
              "2025-01-01 00:00:00,2025-01-01 00:00:00,\\N\n";
  read = backup::read_regular(copy + "/manifest.json");
  if (!read) return std::fprintf(stderr, "%s\n", read.error().c_str()), false;
  auto manifest = json::parse(*read);
  if (!manifest) return std::fprintf(stderr, "%s\n", manifest.error().c_str()), false;
  (*manifest)["sha256"]["bookings.csv"] = sha256::hex(bookings);
  std::ofstream(copy + "/bookings.csv", std::ios::binary | std::ios::trunc) << bookings;
  std::ofstream(copy + "/manifest.json", std::ios::binary | std::ios::trunc) << json::dump_pretty(*manifest);
  return true;
}

// The child: one archive written to a file, as the backup command does.
int child_archive(const char* path, const char* out) {
  process::keep_freed_memory();
  auto c = db::open(path);
  if (!c) return std::fprintf(stderr, "%s\n", c.error().c_str()), 1;
  auto zip = backup::archive(*c);
  if (!zip) return std::fprintf(stderr, "%s\n", zip.error().c_str()), 1;
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  f.write(zip->data(), static_cast<std::streamsize>(zip->size()));
  return f.good() ? 0 : 1;
}

// The child: one archive and one validation; prints the peak resident size.
int child_peak(const char* path, const char* folder) {
  process::keep_freed_memory();
  auto c = db::open(path);
  if (!c) return std::fprintf(stderr, "%s\n", c.error().c_str()), 1;
  {
    auto zip = backup::archive(*c);
    if (!zip) return std::fprintf(stderr, "%s\n", zip.error().c_str()), 1;
  }
  {
    auto r = backup::imported(*c, folder);
    if (!r) return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
  }
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%ld\n", ru.ru_maxrss);  // KiB
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--archive") == 0) return child_archive(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return child_peak(argv[2], argv[3]);
  process::keep_freed_memory();

  const std::string dir = bench::scratch_dir("backup");
  const std::string path = dir + "/tidewell.sqlite";
  {
    auto c = db::open(path);
    if (!c) return std::fprintf(stderr, "%s\n", c.error().c_str()), 1;
    if (!bench::fill_notebook(*c)) return 1;
    // The document tables exist in every notebook the program has used.
    if (auto r = backup::ensure(*c); !r) return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::perror("stat"), 1;
  const double db_mb = static_cast<double>(st.st_size) / (1 << 20);

  auto c = db::open(path);
  if (!c) return std::fprintf(stderr, "%s\n", c.error().c_str()), 1;

  // Our archive, in the process.
  std::string zip;
  std::vector<double> archive_times;
  for (int i = 0; i < 7; ++i) {
    const double t0 = bench::now_us();
    auto z = backup::archive(*c);
    const double t1 = bench::now_us();
    if (!z) return std::fprintf(stderr, "%s\n", z.error().c_str()), 1;
    zip = std::move(*z);
    if (i > 0) archive_times.push_back(t1 - t0);
  }
  const double archive_us = median(archive_times);

  // Of which the whole-database copy into memory, alone.
  std::vector<double> copy_times;
  for (int i = 0; i < 5; ++i) {
    auto mem = sql::Connection::open_memory();
    if (!mem) return 1;
    const double t0 = bench::now_us();
    if (auto r = backup::copy(*c, *mem); !r) return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
    copy_times.push_back(bench::now_us() - t0);
  }
  const double copy_us = median(copy_times);
  const int64_t pages = c->query_int64("PRAGMA page_count").ok() ? *c->query_int64("PRAGMA page_count") : 0;

  // Whole processes: ours writing the archive, and the sqlite3 shell's CSV
  // export of the same twelve tables zipped at level 6.
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return std::perror("readlink"), 1;
  self[len] = '\0';
  const std::string ours_cmd = std::string("'") + self + "' --archive '" + path + "' '" + dir + "/ours.zip'";
  const std::string shell_dir = dir + "/shell";
  std::string script = ".headers on\n.mode csv\n";
  for (std::string_view t : backup::BACKUP_TABLES)
    script += ".output " + std::string(t) + ".csv\nSELECT * FROM " + std::string(t) + ";\n";
  std::ofstream(dir + "/export.sql") << script;
  const std::string shell_cmd = "mkdir -p '" + shell_dir + "' && cd '" + shell_dir + "' && rm -f *.csv out.zip && " +
                                "sqlite3 '../tidewell.sqlite' < ../export.sql && zip -q -6 out.zip *.csv";
  std::vector<double> ours, shell;
  for (int i = 0; i < 6; ++i) {
    const double a = run_us(ours_cmd), b = run_us(shell_cmd);
    if (a < 0 || b < 0) return 1;
    if (i > 0) {
      ours.push_back(a);
      shell.push_back(b);
    }
  }
  const double ours_us = median(ours), shell_us = median(shell);

  // The extracted archive, validated.
  const std::string folder = dir + "/extracted";
  if (run_us("mkdir -p '" + folder + "' && cd '" + folder + "' && unzip -q -o ../ours.zip") < 0) return 1;
  std::vector<double> validate_times;
  for (int i = 0; i < 6; ++i) {
    const double t0 = bench::now_us();
    auto r = backup::imported(*c, folder);
    const double t1 = bench::now_us();
    if (!r) return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
    if (i > 0) validate_times.push_back(t1 - t0);
  }
  const double validate_us = median(validate_times);

  // Peak memory of one archive and one validation in a fresh process.
  const std::string peak_cmd = std::string("'") + self + "' --peak '" + path + "' '" + folder + "'";
  FILE* p = popen(peak_cmd.c_str(), "r");
  long peak_kib = -1;
  if (!p || std::fscanf(p, "%ld", &peak_kib) != 1) peak_kib = -1;
  if (p && pclose(p) != 0) peak_kib = -1;
  if (peak_kib < 0) return std::fprintf(stderr, "peak measurement failed\n"), 1;
  const double peak_mb = static_cast<double>(peak_kib) / 1024;

  std::printf("backup: database %.1f MB, archive %.2f MB; our process %.1f ms, sqlite3 CSV + zip -6 %.1f ms; "
              "the copy into memory alone %.1f ms (%d steps of %d pages, a %d ms pause after each unfinished one); "
              "peak %.1f MB = %.2f x the database\n",
              db_mb, static_cast<double>(zip.size()) / (1 << 20), ours_us / 1000, shell_us / 1000, copy_us / 1000,
              static_cast<int>((pages + backup::kCopyPagesPerStep - 1) / backup::kCopyPagesPerStep),
              backup::kCopyPagesPerStep, backup::kCopyPauseMs, peak_mb, peak_mb / db_mb);
  bench::figure("backup_archive_ms", archive_us / 1000, "ms");
  bench::figure("backup_archive_vs_sqlite3_zip", ours_us / shell_us, "ratio");
  bench::figure("restore_validate_ms", validate_us / 1000, "ms");
  bench::figure("restore_validate_vs_archive", validate_us / archive_us, "ratio");
  bench::figure("backup_peak_rss_mb", peak_mb, "MB");
  // The same validation at ten times the notebook, on the shared notebook
  // of 200,000 reservations: it should cost ten times as much, not more.
  // Then the same backup refused for its last reservation.
  {
    const std::string large = bench::shared_notebook(bench::kLarge, dir);
    if (large.empty()) return 1;
    auto lc = db::open(large);
    if (!lc) return std::fprintf(stderr, "%s\n", lc.error().c_str()), 1;
    const std::string large_folder = dir + "/large";
    if (!extract(*lc, large_folder)) return 1;
    const double validate_large_us = validation_us(*lc, large_folder, 3);
    if (validate_large_us < 0) return 1;
    std::printf("restore validation: %d reservations %.1f ms, %d reservations %.1f ms\n", kBookings,
                validate_us / 1000, bench::kLarge.reservations, validate_large_us / 1000);
    bench::figure("restore_validate_200k_vs_20k", validate_large_us / validate_us, "x");

    const std::string damaged = dir + "/large-damaged";
    if (!spoil_last_reservation(large_folder, damaged)) return 1;
    const double refuse_us = validation_us(*lc, damaged, 3, "CHECK constraint failed: departure > arrival");
    if (refuse_us < 0) return 1;
    std::printf("restore refusal: %d reservations, the last one spoiled, %.1f ms (sound: %.1f ms)\n",
                bench::kLarge.reservations, refuse_us / 1000, validate_large_us / 1000);
    bench::figure("restore_refuse_damaged_200k_ms", refuse_us / 1000, "ms");
    bench::figure("restore_refuse_damaged_vs_sound_200k", refuse_us / validate_large_us, "x");
  }
  // Ten times the reservations over the same 20 apartments: each apartment's
  // stays ten times as many, the cost still ten times, not more.
  {
    double us[2] = {0, 0};
    const bench::Size sizes[2] = {{20, 6000}, {20, 60000}};
    for (int i = 0; i < 2; ++i) {
      const std::string name = dir + "/dense-" + std::to_string(sizes[i].reservations);
      if (!bench::make_notebook_file(name + ".sqlite", [&](sql::Connection& nc) {
            return backup::ensure(nc).ok() && bench::fill_notebook(nc, sizes[i]);
          }))
        return 1;
      auto nc = db::open(name + ".sqlite");
      if (!nc) return std::fprintf(stderr, "%s\n", nc.error().c_str()), 1;
      if (!extract(*nc, name)) return 1;
      us[i] = validation_us(*nc, name, 5);
      if (us[i] < 0) return 1;
    }
    std::printf("restore validation over 20 apartments: 6,000 reservations %.1f ms, 60,000 %.1f ms\n",
                us[0] / 1000, us[1] / 1000);
    bench::figure("restore_validate_60k_vs_6k", us[1] / us[0], "x");
  }

  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
