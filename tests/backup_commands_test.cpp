// The window's backup commands with fake dialogs, temporary folders and a
// fixed clock: the order of dialogs, locks and writes, every answer, the
// safety archive and the checks around the restore's copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <unistd.h>

#include "backup_commands.h"
#include "backup_err.h"
#include "backup_support.h"
#include "commands.h"

using backup_support::Files;
using testing_support::read_file;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Dialogs answering from queues; each remembers what it was asked. `on_confirm`
// runs while the box is "open" (the lock must not be held then).
struct FakeDialogs : dialogs::Dialogs {
  // Each queue answers one call of its dialog, front first; nullopt stands for a cancelled panel,
  // false for a cancelled confirm box.
  std::vector<std::optional<std::string>> saves, folders;
  std::vector<bool> confirms;
  // The dialogs opened, in order, so a test can show that a refused validation ends with
  // {"folder"} and never opens the confirm box.
  std::vector<std::string> asked;
  dialogs::SaveRequest last_save;
  dialogs::ConfirmRequest last_confirm;
  std::function<void()> on_confirm;

  template <class T>
  static T take(std::vector<T>& q) {
    // An empty queue fails the test and answers a default value (nullopt or false) instead of
    // erasing from an empty vector.
    EXPECT_FALSE(q.empty());
    if (q.empty()) return T{};
    T v = q.front();
    q.erase(q.begin());
    return v;
  }
  Result<std::optional<std::string>> save_file(const dialogs::SaveRequest& r) override {
    asked.push_back("save");
    last_save = r;
    return take(saves);
  }
  Result<std::optional<std::string>> choose_folder(const std::string&) override {
    asked.push_back("folder");
    return take(folders);
  }
  Result<bool> confirm(const dialogs::ConfirmRequest& r) override {
    asked.push_back("confirm");
    last_confirm = r;
    // The hook runs before the answer is taken, so it sees the state while the box is open: it can
    // take the Database lock or alter the chosen folder between the restore's two validations.
    if (on_confirm) on_confirm();
    return take(confirms);
  }
  // Any call answers an error, so an unexpected use shows as a failure.
  Status open_with_default(const std::string&) override { return fail("unexpected"); }
};

// Nanoseconds since the epoch, the unit the backup file names carry; a negative count is a time
// before 1970.
std::chrono::system_clock::time_point at_ns(int64_t ns) {
  return std::chrono::system_clock::time_point(std::chrono::nanoseconds(ns));
}

struct Fixture {
  TempDir dir;
  std::string file = dir.file("data/tidewell.sqlite");
  std::unique_ptr<Database> db;
  FakeDialogs dialogs;
  Fixture() {
    fs::create_directories(dir.file("data"));
    db = std::make_unique<Database>(file, backup_support::live_file(file, 1024));
  }
  int64_t count(const std::string& table) {
    // count runs under the Database lock through with(); -1 marks a failed query so the comparison
    // that follows fails visibly.
    auto n = db->with([&](sql::Connection& c) { return backup::lift(c.query_int64("SELECT count(*) FROM " + table)); });
    EXPECT_TRUE(n.ok()) << n.error();
    return n.ok() ? *n : -1;
  }
  void add_apartment(int64_t id) {
    auto r = db->with([&](sql::Connection& c) -> Status {
      return backup::lift(c.exec("INSERT INTO apartments VALUES(" + std::to_string(id) + ",'New',2,0,'sage',0)"));
    });
    ASSERT_TRUE(r.ok()) << r.error();
  }
  std::string archive_now() {
    // The bytes an export of the current data gives, the reference that written archives are
    // compared with byte for byte.
    auto bytes = db->with([](sql::Connection& c) { return backup::archive(c); });
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? *bytes : "";
  }
  // An extracted backup of the data as it is now.
  std::string backup_folder(const std::string& name) {
    const std::string folder = dir.file(name);
    fs::create_directories(folder);
    backup_support::write_folder(folder, backup_support::unzip(archive_now()));
    return folder;
  }
  std::vector<std::string> files_in(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
    return out;
  }
};

TEST(BackupExportCommand, CancelAnswersNullBeforeAnyLockAndSaveWritesTheSyncedArchive) {
  Fixture f;
  // Unavailable data: a cancel still answers null, a choice the open error.
  Database closed(f.file, std::optional<std::string>("Could not open local data: x"));
  // First a cancel, then a chosen file; each call takes one answer from the queue.
  f.dialogs.saves = {std::nullopt, f.dir.file("never.zip")};
  auto cancelled = backup_commands::backup_export(f.dialogs, closed);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_FALSE(*cancelled);
  auto refused = backup_commands::backup_export(f.dialogs, closed);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Could not open local data: x");
  EXPECT_FALSE(fs::exists(f.dir.file("never.zip")));
  EXPECT_EQ(f.dialogs.last_save.suggested_name, "Tidewell-backup.zip");
  ASSERT_TRUE(f.dialogs.last_save.filter);
  EXPECT_EQ(f.dialogs.last_save.filter->name, "ZIP");
  EXPECT_EQ(f.dialogs.last_save.filter->extension, "zip");
  EXPECT_TRUE(f.dialogs.last_save.title.empty());

  // An existing, longer file is replaced whole.
  const std::string target = f.dir.file("mine.zip");
  // 5 << 20 is 5,242,880 bytes, longer than the archive, so equal contents show the old tail was
  // cut off.
  testing_support::write_file(target, std::string(5 << 20, 'x'));
  f.dialogs.saves = {target};
  auto saved = backup_commands::backup_export(f.dialogs, *f.db);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(**saved, target);
  EXPECT_EQ(read_file(target), f.archive_now());

  // A folder that cannot be written answers the file system's text.
  f.dialogs.saves = {f.dir.file("missing/mine.zip")};
  auto failed = backup_commands::backup_export(f.dialogs, *f.db);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("No such file or directory"), std::string::npos) << failed.error();
}

TEST(BackupRestoreCommand, ReplacesTheDataAfterASafetyArchiveOfWhatItReplaced) {
  Fixture f;
  // The backup is taken before apartment 50 is added, so restoring it removes exactly that
  // apartment, hence apartments - 1 below.
  const std::string folder = f.backup_folder("backup");
  f.add_apartment(50);
  // The safety archive must equal this: the data just before the restore, apartment 50 included.
  const std::string before = f.archive_now();
  const int64_t apartments = f.count("apartments");
  f.dialogs.folders = {folder};
  f.dialogs.confirms = {true};
  // The lock is free while the box is open.
  f.dialogs.on_confirm = [&] { EXPECT_EQ(f.count("apartments"), apartments); };
  // The fixed clock names the safety archive: the 19 digits of 1765000000123456789 ns go into
  // before-restore-<digits>.zip beside the database file.
  auto r = backup_commands::backup_restore(f.dialogs, *f.db, [] { return at_ns(1765000000123456789); });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(**r, f.dir.file("data/before-restore-1765000000123456789.zip"));
  EXPECT_EQ(read_file(**r), before);
  EXPECT_EQ(f.count("apartments"), apartments - 1);
  EXPECT_EQ(f.dialogs.asked, (std::vector<std::string>{"folder", "confirm"}));
  EXPECT_EQ(f.dialogs.last_confirm.title, "Tidewell");
  EXPECT_EQ(f.dialogs.last_confirm.message, backup_commands::kConfirmText);

  // The real clock names it with nanosecond digits only.
  f.dialogs.folders = {folder};
  f.dialogs.confirms = {true};
  f.dialogs.on_confirm = nullptr;
  auto again = backup_commands::backup_restore(f.dialogs, *f.db);
  ASSERT_TRUE(again.ok()) << again.error();
  // Present-day times have 19 digits in nanoseconds since the epoch, so the pattern allows digits
  // only and exactly 19 of them.
  EXPECT_TRUE(std::regex_match(fs::path(**again).filename().string(), std::regex("before-restore-[0-9]{19}\\.zip")));
}

TEST(BackupRestoreCommand, EveryWayOutBeforeTheCopyLeavesTheDataAndWritesNothing) {
  Fixture f;
  const std::string folder = f.backup_folder("backup");
  f.add_apartment(50);
  const int64_t apartments = f.count("apartments");
  auto clock = [] { return at_ns(1765000000000000000); };

  // Cancelled panel: nothing validated, nothing asked.
  f.dialogs.folders = {std::nullopt};
  auto r = backup_commands::backup_restore(f.dialogs, *f.db, clock);
  // A cancel is a success holding no path, not an error.
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);

  // Cancelled box.
  f.dialogs.folders = {folder};
  f.dialogs.confirms = {false};
  r = backup_commands::backup_restore(f.dialogs, *f.db, clock);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);

  // A damaged folder: the validation's message, no box.
  const std::string damaged = f.backup_folder("damaged");
  testing_support::write_file(damaged + "/bookings.csv", "changed");
  f.dialogs.asked.clear();
  f.dialogs.folders = {damaged};
  r = backup_commands::backup_restore(f.dialogs, *f.db, clock);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Backup file is missing, changed or damaged: bookings.csv");
  EXPECT_EQ(f.dialogs.asked, (std::vector<std::string>{"folder"}));

  // Damaged while the box was open: the second validation refuses it.
  const std::string later = f.backup_folder("later");
  f.dialogs.folders = {later};
  f.dialogs.confirms = {true};
  // Written while the box is open, after the first validation passed, so only a validation after
  // the confirm can see it.
  f.dialogs.on_confirm = [&] { testing_support::write_file(later + "/apartments.csv", "changed"); };
  r = backup_commands::backup_restore(f.dialogs, *f.db, clock);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Backup file is missing, changed or damaged: apartments.csv");
  f.dialogs.on_confirm = nullptr;

  // A clock before 1970.
  f.dialogs.folders = {folder};
  f.dialogs.confirms = {true};
  // One nanosecond before the epoch; the restore refuses before writing anything, which the final
  // checks confirm.
  r = backup_commands::backup_restore(f.dialogs, *f.db, [] { return at_ns(-1); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), backup::kClockBeforeEpoch);

  // A safety archive that cannot be written: the file system's text (the
  // superuser writes anywhere, so only an ordinary user can see it).
  if (geteuid() != 0) {
    // Read and search only, so no file can be created in data/; the permissions come back before
    // the assertions, so an ASSERT that returns early does not leave the folder locked.
    fs::permissions(f.dir.file("data"), fs::perms::owner_read | fs::perms::owner_exec);
    f.dialogs.folders = {folder};
    f.dialogs.confirms = {true};
    r = backup_commands::backup_restore(f.dialogs, *f.db, clock);
    fs::permissions(f.dir.file("data"), fs::perms::owner_all);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("Permission denied"), std::string::npos) << r.error();
  }

  // After every way out above the data are as they were and no safety archive was left in data/.
  EXPECT_EQ(f.count("apartments"), apartments);
  EXPECT_TRUE(f.files_in(f.dir.file("data"), "before-restore-").empty());
}

TEST(BackupRestoreCommand, OfTwoFaultsAmongTheReservationsTheFirstInTheFileAnswers) {
  Fixture f;
  const std::string before = f.archive_now();
  const Files valid = backup_support::unzip(before);
  int n = 0;
  for (const backup_support::TwoFaults& c : backup_support::two_fault_cases()) {
    SCOPED_TRACE(c.what);
    Files files = valid;
    // plant writes both faults into the files and returns the message expected from them.
    const std::string expected = backup_support::plant(files, c);
    // Each case gets a new folder (two-faults-0, -1, ...), so no earlier case's files carry over.
    const std::string folder = f.dir.file("two-faults-" + std::to_string(n++));
    fs::create_directories(folder);
    backup_support::write_folder(folder, files);
    f.dialogs.asked.clear();
    f.dialogs.folders = {folder};
    auto r = backup_commands::backup_restore(f.dialogs, *f.db);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), expected);
    // Both faults are found during validation, before the confirm box opens.
    EXPECT_EQ(f.dialogs.asked, (std::vector<std::string>{"folder"}));
  }
  // The whole archive matching shows that no case changed any table.
  EXPECT_EQ(f.archive_now(), before);
}

TEST(BackupRestoreCommand, ACommitByAnotherProcessAfterTheSafetyArchiveStopsTheCopy) {
  Fixture f;
  const std::string folder = f.backup_folder("backup");
  f.dialogs.folders = {folder};
  f.dialogs.confirms = {true};
  // A separate connection commits row 77; backup_restore runs this hook between the safety archive
  // and the copy, and that commit stops the copy.
  auto writer = [&] {
    auto other = db::open(f.file);
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other->exec("INSERT INTO apartments VALUES(77,'Assistant',2,0,'sage',0)").ok());
  };
  auto r = backup_commands::backup_restore(f.dialogs, *f.db, backup::system_clock(), writer);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Data changed during restore; nothing was replaced. Try again.");
  auto kept = f.db->with([](sql::Connection& c) {
    return backup::lift(c.query_int64("SELECT count(*) FROM apartments WHERE id=77"));
  });
  ASSERT_TRUE(kept.ok());
  // The other connection's row stays, so nothing of the backup was copied over it.
  EXPECT_EQ(*kept, 1);

  // Without a writer the same restore goes through.
  f.dialogs.folders = {folder};
  f.dialogs.confirms = {true};
  r = backup_commands::backup_restore(f.dialogs, *f.db);
  ASSERT_TRUE(r.ok()) << r.error();
  // count("apartments WHERE id=77") expands to a filtered count; the backup lacks row 77, so a
  // finished restore removes it.
  EXPECT_EQ(f.count("apartments WHERE id=77"), 0);
}

TEST(BackupRestoreCommand, FilesThatAreNotFilesAreRefusedAtOnceAndTheLockIsFreeAgain) {
  // Waiting on a FIFO would hold the Database lock for good; the alarm turns
  // that into a failure.
  alarm(120);
  Fixture f;
  // The host gives the command table the fake dialogs, so the restore runs as a dispatched command
  // and its answer is the text a caller sees.
  commands::Host host{&f.dialogs, "com.tidewell.notebook"};
  const int64_t apartments = f.count("apartments");
  int n = 0;
  for (const char* file : {"manifest.json", "bookings.csv"}) {
    for (const backup_support::NotAFileCase& c : backup_support::kNotAFile) {
      SCOPED_TRACE(std::string(file) + " is " + c.what);
      const std::string folder = f.backup_folder("backup" + std::to_string(n++));
      // The manifest or a CSV file is replaced by a thing of kind c.kind at the same path.
      backup_support::put_not_a_file(folder + "/" + file, c.kind);
      f.dialogs.asked.clear();
      f.dialogs.folders = {folder};
      auto r = commands::dispatch(host, *f.db, "backup_restore", json::Value::object());
      EXPECT_FALSE(r.ok);
      // Refused at once, with the file's name, before the confirm box.
      EXPECT_EQ(r.text, std::string("Could not read ") + file + ": Not a regular file");
      EXPECT_EQ(f.dialogs.asked, (std::vector<std::string>{"folder"}));
      // The next command gets the lock and the data as it was.
      EXPECT_EQ(f.count("apartments"), apartments);
    }
  }
  EXPECT_TRUE(f.files_in(f.dir.file("data"), "before-restore-").empty());
  alarm(0);
}

TEST(BackupRestoreCommand, NoDataFolderForAnInMemoryDatabase) {
  auto c = db::open(":memory:");
  ASSERT_TRUE(c.ok());
  // A Database over ":memory:" has no file and so no folder for the safety archive.
  Database memory(":memory:", std::move(c).value());
  Fixture f;
  f.dialogs.folders = {f.backup_folder("backup")};
  f.dialogs.confirms = {true};
  // The backup is of a richer notebook; validation passes against any live schema.
  auto r = backup_commands::backup_restore(f.dialogs, memory);
  ASSERT_FALSE(r.ok());
  // Validation passed and the confirm box answered yes, so this refusal comes after both and
  // before any copy.
  EXPECT_EQ(r.error(), "Missing data folder");
}

TEST(BackupAutoSaveCommand, WritesOneNewFilePerCallAndRefusesUnavailableFolders) {
  Fixture f;
  const std::string auto_folder = f.dir.file("auto");
  fs::create_directories(auto_folder);
  testing_support::write_file(f.dir.file("plain"), "x");
  // A NUL would cut the path short, at the existing folder before it.
  for (const std::string& bad :
       {std::string(), f.dir.file("nowhere"), f.dir.file("plain"), auto_folder + std::string("\0x", 2)}) {
    auto r = backup_commands::backup_auto_save(*f.db, bad);
    ASSERT_FALSE(r.ok()) << bad;
    // The four refusals are alike: an empty path, a path that does not exist, a regular file and a
    // path cut short by NUL.
    EXPECT_EQ(r.error(), "The automatic backup folder is unavailable.");
  }
  EXPECT_TRUE(fs::is_empty(auto_folder));
  // Checked before the lock: an unavailable database is not what it answers.
  Database closed(f.file, std::optional<std::string>("closed"));
  // The folder is checked before the lock, so an unusable folder gives the folder message even
  // when the database is unavailable; with a usable folder the database's own error comes through.
  EXPECT_EQ(backup_commands::backup_auto_save(closed, f.dir.file("nowhere")).error(),
            "The automatic backup folder is unavailable.");
  EXPECT_EQ(backup_commands::backup_auto_save(closed, auto_folder).error(), "closed");

  auto clock = [] { return at_ns(1765000000000000042); };
  auto first = backup_commands::backup_auto_save(*f.db, auto_folder, clock);
  ASSERT_TRUE(first.ok()) << first.error();
  // The file name is Tidewell-auto- plus the clock's nanoseconds since the epoch and .zip, inside
  // the given folder.
  EXPECT_EQ(*first, auto_folder + "/Tidewell-auto-1765000000000000042.zip");
  EXPECT_EQ(read_file(*first), f.archive_now());
  // The same name again: already exists, the first file untouched.
  f.add_apartment(50);
  // The same clock gives the same name, so the write is refused with the system's "File exists"
  // text; after add_apartment the live archive differs, so unequal contents show the first file
  // was not overwritten.
  auto second = backup_commands::backup_auto_save(*f.db, auto_folder, clock);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().find("File exists"), std::string::npos) << second.error();
  EXPECT_NE(read_file(*first), f.archive_now());
  // A symbolic link to a folder counts.
  fs::create_directory_symlink(auto_folder, f.dir.file("link"));
  // The real clock gives a new name; the file lands in auto through the link, making two there.
  auto linked = backup_commands::backup_auto_save(*f.db, f.dir.file("link"));
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_EQ(f.files_in(auto_folder, "Tidewell-auto-").size(), 2u);
}

TEST(BackupCommandRows, RowsDecodeAndAnswerThroughTheTable) {
  Fixture f;
  commands::Host host{&f.dialogs, "com.tidewell.notebook"};
  // Arguments arrive as JSON text, parsed first and then dispatched through the command table.
  auto call = [&](std::string_view name, std::string_view args) {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.ok());
    return commands::dispatch(host, *f.db, name, *parsed);
  };
  // Commands that open dialogs are async; auto save takes no dialogs and is sync.
  EXPECT_EQ(commands::mode_of("backup_export"), commands::Mode::async);
  EXPECT_EQ(commands::mode_of("backup_restore"), commands::Mode::async);
  EXPECT_EQ(commands::mode_of("backup_select_auto_folder"), commands::Mode::async);
  EXPECT_EQ(commands::mode_of("backup_auto_save"), commands::Mode::sync);

  // The chosen folder is not checked: a path that does not exist comes back as a JSON string; a
  // cancel answers null.
  f.dialogs.folders = {std::nullopt, f.dir.file("not-writable-or-even-there")};
  auto none = call("backup_select_auto_folder", "{}");
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.text, "null");
  auto chosen = call("backup_select_auto_folder", "{}");
  EXPECT_TRUE(chosen.ok);
  EXPECT_EQ(chosen.text, "\"" + f.dir.file("not-writable-or-even-there") + "\"");

  auto missing = call("backup_auto_save", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text,
            "invalid args `folder` for command `backup_auto_save`: command backup_auto_save missing required key folder");
  // data/ exists and is writable, so the save succeeds and answers the new file's path.
  auto saved = call("backup_auto_save", "{\"folder\":\"" + f.dir.file("data") + "\"}");
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_NE(saved.text.find("Tidewell-auto-"), std::string::npos);

  f.dialogs.saves = {std::nullopt};
  auto cancelled = call("backup_export", "{}");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.text, "null");
  f.dialogs.folders = {std::nullopt};
  auto restore = call("backup_restore", "{}");
  EXPECT_TRUE(restore.ok);
  EXPECT_EQ(restore.text, "null");

  // Without dialogs (a headless face) the dialog commands say they need the window.
  auto headless = commands::dispatch(*f.db, "backup_export", json::Value::object());
  EXPECT_FALSE(headless.ok);
  EXPECT_EQ(headless.text, commands::kNoDialogs);
}

}  // namespace
