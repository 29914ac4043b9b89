// A restore killed with SIGKILL at random moments: a child process runs the
// window's restore of a 20,000-reservation backup over the live file and is
// killed part-way, 20 times (5,000 reservations and 8 kills under the
// sanitizers, where every step is several times slower). After every kill the live file passes integrity_check and
// holds either all of the old data or all of the restored data, and every
// safety archive that exists is complete (it validates as a backup).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "backup_commands.h"
#include "backup_err.h"
#include "backup_support.h"
#include "restore.h"
#include "store_fixture.h"

using testing_support::read_file;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(BackupRestoreKill, EveryKillLeavesOldOrRestoredDataAndCompleteSafetyArchives) {
  TempDir dir;
  fs::create_directories(dir.file("data"));
  const std::string file = dir.file("data/tidewell.sqlite");
  const std::string folder = dir.file("backup");
  const int many = testing_support::sized(20000, 5000);
  const int kills = testing_support::sized(20, 8);
  // The backup: `many` reservations. The live data: a different, small notebook.
  backup_support::live_with_large_backup(file, folder, many);
  const std::string pristine = dir.file("pristine.sqlite");
  fs::copy_file(file, pristine);

  // How long one whole restore takes here, to spread the kills over it.
  auto restore_once = [&] {
    auto c = db::open(file);
    if (!c.ok()) _exit(3);
    Database db(file, std::move(c).value());
    backup_support::RestoreDialogs dialogs;
    dialogs.folder = folder;
    auto r = backup_commands::backup_restore(dialogs, db);
    _exit(r.ok() ? 0 : 4);
  };
  const auto t0 = std::chrono::steady_clock::now();
  pid_t timed = fork();
  if (timed == 0) restore_once();
  int status = 0;
  waitpid(timed, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);

  std::mt19937 random(20261216);
  int old_data = 0, restored = 0, archives = 0;
  for (int run = 0; run < kills; ++run) {
    for (const auto& e : fs::directory_iterator(dir.file("data"))) fs::remove(e.path());
    fs::copy_file(pristine, file);
    // Every other kill falls in the last half, where the safety archive and
    // the copy are.
    const int64_t span = whole.count() + 1;
    const auto delay = std::chrono::microseconds(run % 2 ? span / 2 + random() % (span / 2 + span / 10) : random() % span);
    pid_t child = fork();
    if (child == 0) restore_once();
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    waitpid(child, &status, 0);

    auto c = db::open(file);  // a hot journal is rolled back here
    ASSERT_TRUE(c.ok()) << c.error();
    store_fixture::expect_integrity_ok(*c);
    const int64_t bookings = store_fixture::scalar(*c, "SELECT count(*) FROM bookings");
    if (bookings == 2) ++old_data;
    else if (bookings == many + 2) ++restored;
    else ADD_FAILURE() << "run " << run << ": " << bookings << " reservations";
    for (const auto& e : fs::directory_iterator(dir.file("data"))) {
      // Only the final name counts; a ".partial" file is what a kill can leave.
      if (!std::regex_match(e.path().filename().string(), std::regex("before-restore-[0-9]+\\.zip"))) continue;
      ++archives;
      // A safety archive that exists is whole: it unpacks and validates.
      const std::string extracted = dir.file("safety-" + std::to_string(run));
      fs::create_directories(extracted);
      backup_support::write_folder(extracted, backup_support::unzip(read_file(e.path().string())));
      auto memory = db::open(":memory:");
      ASSERT_TRUE(memory.ok());
      auto valid = backup::imported(*memory, extracted);
      EXPECT_TRUE(valid.ok()) << "run " << run << ": " << (valid.ok() ? "" : valid.error());
      if (valid.ok()) EXPECT_EQ(store_fixture::scalar(*valid, "SELECT count(*) FROM bookings"), 2);
    }
  }
  std::printf("%d kills over %lld us: %d left the old data, %d the restored data; %d safety archives checked\n",
              kills, static_cast<long long>(whole.count()), old_data, restored, archives);
}

}  // namespace
