// The assistant's export_backup on a busy notebook: 50 apartments and 20,000
// reservations, each with a stored quote of 7 nights. Measures a whole
// `tidewell --assistant` process answering export_backup, from start to exit,
// each run to a new file, against the window's save-backup on the same file
// in the same run: backup::archive on an open connection and the archive
// written and synced to a new file, in this process. The two are measured in
// turns so that both meet the same load.
//
// Then, on a copy of the shared notebook of 200,000 reservations over 200
// apartments and its extracted archive: inspect_backup followed by
// restore_backup, two whole processes as an assistant runs them, against the
// sqlite3 shell making a new database of the same schema (the same triggers)
// and importing the same twelve CSV files with .import, in turns.
//
// The executable is the tidewell built beside this benchmark's folder.

#include <cstdio>
#include <filesystem>
#include <fstream>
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
  // Inspect and restore at 200,000 reservations against the sqlite3 shell's
  // import of the same files.
  {
    const std::string shared = bench::shared_notebook(bench::kLarge, folder);
    if (shared.empty()) return 1;
    const std::string live = folder + "/large.sqlite";
    std::error_code ec;
    std::filesystem::copy_file(shared, live, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return std::fprintf(stderr, "copy %s: %s\n", shared.c_str(), ec.message().c_str()), 1;
    const std::string backup = folder + "/large-backup";
    std::string schema;
    {
      auto lc = db::open(live);
      if (!lc) return std::fprintf(stderr, "%s\n", lc.error().c_str()), 1;
      auto bytes = backup::archive(*lc);
      if (!bytes) return std::fprintf(stderr, "%s\n", bytes.error().c_str()), 1;
      std::ofstream(folder + "/large.zip", std::ios::binary)
          .write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
      // The schema as the store made it, in the order it was made.
      auto st = lc->prepare("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
                            "ORDER BY rowid");
      if (!st) return std::fprintf(stderr, "%s\n", st.error().message.c_str()), 1;
      while (true) {
        auto row = st->step();
        if (!row) return std::fprintf(stderr, "%s\n", row.error().message.c_str()), 1;
        if (!*row) break;
        schema += std::string(*st->text_at(0)) + ";\n";
      }
    }
    const std::string unzip = "rm -rf '" + backup + "' && mkdir -p '" + backup + "' && cd '" + backup +
                              "' && unzip -q ../large.zip";
    if (std::system(unzip.c_str()) != 0) return std::fprintf(stderr, "unzip failed\n"), 1;
    std::string script = schema;
    for (std::string_view t : backup::BACKUP_TABLES)
      script += ".import --csv --skip 1 '" + backup + "/" + backup::csv_name(t) + "' " + std::string(t) + "\n";
    std::ofstream(folder + "/import.sql") << script;
    const std::string imported = folder + "/imported.sqlite";
    const std::string import_cmd =
        "rm -f '" + imported + "' && sqlite3 '" + imported + "' < '" + folder + "/import.sql' > /dev/null 2>&1";

    auto inspect_and_restore = [&](int run, double& ms) -> bool {
      double inspect_ms = 0, restore_ms = 0;
      const std::string inspected = bench::run_program(
          exe, {"--assistant", "--database", live}, json::dump(json::Value{{"action", "inspect_backup"}, {"folder", backup}}),
          folder, inspect_ms);
      auto answer = json::parse(inspected);
      if (!answer || !answer->contains("data")) return std::fprintf(stderr, "inspect_backup answered: %s\n", inspected.c_str()), false;
      const json::Value& d = (*answer)["data"];
      const std::string safety = folder + "/safety-" + std::to_string(run) + ".zip";
      const std::string restored = bench::run_program(
          exe, {"--assistant", "--database", live},
          json::dump(json::Value{{"action", "restore_backup"},
                                 {"confirmReplaceAll", true},
                                 {"folder", backup},
                                 {"currentDataHash", d["currentDataHash"]},
                                 {"manifestHash", d["manifestHash"]},
                                 {"safetyPath", safety}}),
          folder, restore_ms);
      std::remove(safety.c_str());
      if (restored.rfind("{\"data\":{\"restored\":true", 0) != 0)
        return std::fprintf(stderr, "restore_backup answered: %s\n", restored.c_str()), false;
      ms = inspect_ms + restore_ms;
      return true;
    };
    auto sqlite3_import = [&](double& ms) -> bool {
      const double t0 = bench::now_us();
      const int rc = std::system(import_cmd.c_str());
      ms = (bench::now_us() - t0) / 1000.0;
      if (rc != 0) return std::fprintf(stderr, "failed: %s\n", import_cmd.c_str()), false;
      return true;
    };
    std::vector<double> ours, theirs;
    for (int run = 0; run < 3; ++run) {
      if (!inspect_and_restore(run, ms)) return 1;
      ours.push_back(ms);
      if (!sqlite3_import(ms)) return 1;
      theirs.push_back(ms);
    }
    const double o = median(ours), t = median(theirs);
    std::printf("%d reservations: inspect_backup + restore_backup %.0f ms, sqlite3 schema + .import %.0f ms "
                "(medians of %zu)\n", bench::kLarge.reservations, o, t, ours.size());
    bench::figure("restore_vs_sqlite3_import", o / t, "x");
  }

  std::string cmd = "rm -rf '" + folder + "'";
  if (std::system(cmd.c_str()) != 0) std::perror("rm");
  return 0;
}
