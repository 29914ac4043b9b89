// A restore while another process commits in a loop through SQLite, as the
// assistant face does: every write that process saw committed must survive,
// either in the live data (made after the copy) or in a safety archive (made
// before it); a write between the safety archive and the copy must stop the
// restore with the data-changed message instead of vanishing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "backup_commands.h"
#include "backup_err.h"
#include "backup_support.h"

using testing_support::read_file;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// The apartment ids of an archive's apartments.csv (first field of each row).
std::set<long> apartment_ids(const std::string& archive) {
  std::set<long> out;
  std::istringstream csv(backup_support::unzip(archive)["apartments.csv"]);
  std::string line;
  std::getline(csv, line);  // header
  while (std::getline(csv, line))
    if (!line.empty()) out.insert(std::stol(line.substr(0, line.find(','))));
  return out;
}

TEST(BackupRestoreWriter, NoCommittedWriteOfAnotherProcessVanishes) {
  if (std::system("command -v sqlite3 >/dev/null") != 0) GTEST_SKIP() << "needs the sqlite3 shell";
  TempDir dir;
  fs::create_directories(dir.file("data"));
  const std::string file = dir.file("data/tidewell.sqlite");
  Database db(file, backup_support::live_file(file, 1024));
  const std::string folder = dir.file("backup");
  fs::create_directories(folder);
  auto bytes = db.with([](sql::Connection& c) { return backup::archive(c); });
  ASSERT_TRUE(bytes.ok());
  backup_support::write_folder(folder, backup_support::unzip(*bytes));

  // The writer: a separate process committing one apartment at a time, and
  // noting each id only once its commit has returned.
  const std::string flag = dir.file("running"), committed = dir.file("committed");
  testing_support::write_file(flag, "");
  const std::string loop = "i=1000; while [ -e '" + flag + "' ]; do sqlite3 -cmd '.timeout 5000' '" + file +
                           "' \"INSERT INTO apartments VALUES($i,'w',2,0,'sage',0)\" >/dev/null 2>&1 && echo $i >> '" +
                           committed + "'; i=$((i+1)); done";
  FILE* writer = popen(("sh -s >/dev/null 2>&1 <<'LOOP'\n" + loop + "\nLOOP\n").c_str(), "r");
  ASSERT_NE(writer, nullptr);

  backup_support::RestoreDialogs dialogs;
  dialogs.folder = folder;
  int replaced = 0, refused = 0;
  for (int round = 0; round < 12; ++round) {
    auto r = backup_commands::backup_restore(dialogs, db);
    if (r.ok()) {
      ++replaced;
    } else {
      ASSERT_EQ(r.error(), backup_commands::kDataChanged);
      ++refused;
    }
  }
  fs::remove(flag);
  pclose(writer);

  std::set<long> kept;
  auto live = db.with([](sql::Connection& c) { return backup::archive(c); });
  ASSERT_TRUE(live.ok());
  kept = apartment_ids(*live);
  for (const auto& e : fs::directory_iterator(dir.file("data")))
    if (e.path().filename().string().rfind("before-restore-", 0) == 0)
      for (long id : apartment_ids(read_file(e.path().string()))) kept.insert(id);
  std::ifstream in(committed);
  long id = 0;
  int writes = 0;
  while (in >> id) {
    ++writes;
    EXPECT_TRUE(kept.count(id)) << "write " << id << " is in neither the live data nor a safety archive";
  }
  EXPECT_GT(writes, 0);
  std::printf("restores: %d replaced, %d refused as changed; %d writes committed\n", replaced, refused, writes);
}

}  // namespace
