// The assistant's export_backup on a busy notebook: 50 apartments and 20,000
// reservations, each with a stored quote of 7 nights. Measures a whole
// `tidewell --assistant` process answering export_backup, from start to exit,
// each run to a new file, against the window's save-backup on the same file
// in the same run: backup::archive on an open connection and the archive
// written and synced to a new file, in this process. The two are measured in
// turns so that both meet the same load.
//
// The executable is the tidewell built beside this benchmark's folder.

#include <cstdio>
#include <string>
#include <vector>

#include "archive.h"
#include "bench_util.h"
#include "copy.h"
#include "db.h"
#include "files.h"
#include "json.h"
#include "notebook.h"
#include "run_program.h"

namespace {

constexpr int kRuns = 9;

double median(std::vector<double> v) { return bench::percentile(std::move(v), 0.5); }

}  // namespace

int main() {
  const std::string folder = bench::absolute_scratch_dir("assistant_backup");  // the request needs an absolute path
  if (folder.empty()) return 1;
  const std::string path = folder + "/tidewell.sqlite";
  {
    auto c = db::open(path);
    if (!c) return std::fprintf(stderr, "%s\n", c.error().c_str()), 1;
    if (!bench::fill_notebook(*c)) return 1;
    if (auto r = backup::ensure(*c); !r) return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
  }
  const std::string exe = bench::program();

  auto assistant_export = [&](int run, double& ms) -> bool {
    const std::string out = folder + "/assistant-" + std::to_string(run) + ".zip";
    const std::string request = json::dump(json::Value{{"action", "export_backup"}, {"path", out}});
    const std::string answer = bench::run_program(exe, {"--assistant", "--database", path}, request, folder, ms);
    if (answer.rfind("{\"data\":{\"path\":", 0) != 0) {
      std::fprintf(stderr, "export_backup answered: %s\n", answer.c_str());
      return false;
    }
    return true;
  };
  // The window holds its connection open; the save-backup command archives
  // under the lock and then writes and syncs the file.
  auto c = db::open(path);
  if (!c) return std::fprintf(stderr, "%s\n", c.error().c_str()), 1;
  auto window_save = [&](int run, double& ms) -> bool {
    const std::string out = folder + "/window-" + std::to_string(run) + ".zip";
    const double t0 = bench::now_us();
    auto bytes = backup::archive(*c);
    if (!bytes) return std::fprintf(stderr, "%s\n", bytes.error().c_str()), false;
    if (auto r = backup::write_replacing_synced(out, *bytes); !r)
      return std::fprintf(stderr, "%s\n", r.error().c_str()), false;
    ms = (bench::now_us() - t0) / 1000.0;
    return true;
  };

  double ms = 0;
  if (!assistant_export(-1, ms) || !window_save(-1, ms)) return 1;  // warm the page cache
  std::vector<double> assistant, window;
  for (int run = 0; run < kRuns; ++run) {
    if (!assistant_export(run, ms)) return 1;
    assistant.push_back(ms);
    if (!window_save(run, ms)) return 1;
    window.push_back(ms);
  }
  const double a = median(assistant), w = median(window);
  std::printf("export_backup process %.1f ms, window archive and write %.1f ms (medians of %d)\n", a, w, kRuns);
  bench::figure("assistant_export_backup_ms", a, "ms");
  bench::figure("assistant_backup_vs_archive", a / w, "x");
  std::string cmd = "rm -rf '" + folder + "'";
  if (std::system(cmd.c_str()) != 0) std::perror("rm");
  return 0;
}
