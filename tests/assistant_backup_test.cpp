// The assistant's backup actions through the real executable: export_backup's
// never-overwrite file, inspect_backup's counts and digests, restore_backup's
// checks in their order, a change made between inspection and restore, a
// commit made by another connection between the archive and the copy,
// folders whose files are FIFOs or devices, restores killed with SIGKILL at
// random moments, and the answers at the system's limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive.h"
#include "assistant_actions.h"
#include "backup_actions.h"
#include "backup_support.h"
#include "copy.h"
#include "db.h"
#include "document_export.h"
#include "json.h"
#include "records.h"
#include "request_helpers.h"
#include "restore.h"
#include "rules.h"
#include "sqlite.h"
#include "store_fixture.h"
#include "support.h"

extern char** environ;

namespace {

using json::Value;
using testing_support::read_file;
using testing_support::TempDir;
namespace fs = std::filesystem;

constexpr const char* kStale = "Data changed or expected record missing. Read it again before retrying.";
constexpr const char* kConfirm = "Restoring replaces all data. Explicit confirmation is required.";
constexpr const char* kDifferent = "File already exists with different contents. Choose another filename.";

// Starts `tidewell --assistant --database db` with `request` on its standard
// input; answers its pid. The answer goes to `out`.
pid_t spawn(const std::string& db, const Value& request, const std::string& in, const std::string& out) {
  testing_support::write_file(in, json::dump(request));
  return testing_support::spawn_assistant(db, in, out);
}

// One request through the executable: its answer line, parsed.
Value ask(const TempDir& dir, const std::string& db, const Value& request) {
  return testing_support::ask_assistant(dir, db, json::dump(request)).value;
}

std::string error_of(const Value& a) { return a.contains("error") ? a["error"].get<std::string>() : "(ok)"; }

void add_booking(sql::Connection& c, const std::string& guest, const std::string& arrival,
                 const std::string& departure, bool cancelled) {
  Booking b = testing_support::booking(1, guest, arrival, departure, 2);
  b.total_cents = 40000;
  b.deposit_cents = 12000;
  b.cancelled = cancelled;
  auto r = db::save_booking(c, b);
  ASSERT_TRUE(r.ok()) << r.error();
}

// The live notebook and an extracted backup of an earlier state of it. The
// backup: apartments 1 "Sea view" and 2 "Attic" (archived), reservations Ana,
// Ben and Dora (cancelled). The live data has Eve besides.
struct Backups : testing_support::NotebookFile {
  const std::string& live = path;
  std::string folder = dir.file("backup");
  std::string out = dir.file("out");  // where the tests' archives go

  Backups() {
    fs::create_directories(out);
    auto c = opened();
    store_fixture::exec(c,
        "INSERT INTO apartments(id,name,adults,children,color,archived) VALUES(1,'Sea view',4,2,'sage',0),"
        "(2,'Attic',2,0,'blue',1)");
    add_booking(c, "Ana", "2026-06-01", "2026-06-05", false);
    add_booking(c, "Ben", "2026-06-11", "2026-06-15", false);
    add_booking(c, "Dora", "2026-06-21", "2026-06-25", true);
    auto bytes = backup::archive(c);
    EXPECT_TRUE(bytes.ok());
    fs::create_directories(folder);
    backup_support::write_folder(folder, backup_support::unzip(*bytes));
    add_booking(c, "Eve", "2026-07-01", "2026-07-05", false);
  }
  Value ask(const Value& r) const { return ::ask(dir, live, r); }
  int64_t journal_rows() const {
    return scalar("SELECT (SELECT count(*) FROM assistant_requests)+(SELECT count(*) FROM assistant_operations)");
  }
  std::string current_archive() const {
    auto c = open();
    auto bytes = backup::archive(c);
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? *bytes : "";
  }
  // A restore request as inspect_backup's answer leads to it.
  Value restore_request(const Value& inspected, const std::string& safety) const {
    return {{"action", "restore_backup"},        {"confirmReplaceAll", true},
            {"folder", folder},                  {"currentDataHash", inspected["currentDataHash"]},
            {"manifestHash", inspected["manifestHash"]}, {"safetyPath", safety},
            {"requestId", "restore-1"}};
  }
};

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AssistantBackup, InspectThenRestoreReplacesAllDataAndKeepsTheCurrentArchive) {
  Backups b;
  Value inspected = b.ask({{"action", "inspect_backup"}, {"folder", b.folder}, {"requestId", "inspect-1"}});
  ASSERT_EQ(inspected["ok"], true) << inspected;
  const Value& d = inspected["data"];
  // Archived apartments and cancelled reservations count.
  EXPECT_EQ(d["apartments"], 2);
  EXPECT_EQ(d["reservations"], 3);
  EXPECT_EQ(d["folder"], b.folder);
  EXPECT_EQ(d["manifestHash"], assistant_actions::hash(read_file(b.folder + "/manifest.json")));
  const std::string before = b.current_archive();
  EXPECT_EQ(d["currentDataHash"], assistant_actions::hash(before));
  EXPECT_EQ(json::dump(d).rfind("{\"apartments\":2,\"currentDataHash\":", 0), 0u);

  const std::string safety = b.out + "/before.zip";
  Value restored = b.ask(b.restore_request(d, safety));
  ASSERT_EQ(restored["ok"], true) << restored;
  EXPECT_EQ(restored["data"], (Value{{"restored", true}, {"safetyPath", safety}}));
  EXPECT_EQ(assistant_actions::hash(read_file(safety)), d["currentDataHash"]);
  EXPECT_EQ(read_file(safety), before);
  EXPECT_EQ(b.scalar("SELECT count(*) FROM bookings"), 3);
  EXPECT_EQ(b.scalar("SELECT count(*) FROM bookings WHERE guest='Eve'"), 0);
  EXPECT_EQ(b.scalar("SELECT count(*) FROM apartments WHERE archived=1"), 1);
  EXPECT_EQ(b.scalar("PRAGMA user_version"), db::kSchemaVersion);
  // No request id was journaled, by any of the three.
  EXPECT_EQ(b.ask({{"action", "export_backup"}, {"path", b.out + "/after.zip"}, {"requestId", "export-1"}})["ok"],
            true);
  EXPECT_EQ(b.journal_rows(), 0);
  EXPECT_EQ(names_in(b.out), (std::vector<std::string>{"after.zip", "before.zip"}));

  // The same request again: the data it was checked against is gone.
  const std::string after = b.dump();
  EXPECT_EQ(error_of(b.ask(b.restore_request(d, b.out + "/again.zip"))), kStale);
  EXPECT_EQ(b.dump(), after);
}

TEST(AssistantBackup, RestoreChecksRunInOrderAndEveryRefusalChangesNothing) {
  Backups b;
  const Value inspected = b.ask({{"action", "inspect_backup"}, {"folder", b.folder}})["data"];
  ASSERT_TRUE(inspected.is_object());
  std::string upper = inspected["currentDataHash"].get<std::string>();
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string upper_manifest = inspected["manifestHash"].get<std::string>();
  for (char& ch : upper_manifest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  // A folder whose reservations file no longer matches its (unchanged)
  // manifest: it fails validation, but its manifest digest is the right one.
  const std::string damaged = b.dir.file("damaged");
  fs::copy(b.folder, damaged);
  testing_support::write_file(damaged + "/bookings.csv", read_file(damaged + "/bookings.csv") + "\n");
  const std::string damaged_message = [&] {
    auto c = b.open();
    auto r = backup::imported(c, damaged);
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string() : r.error();
  }();

  // What already lies in the output folder.
  testing_support::write_file(b.out + "/other.zip", "not this archive");
  ASSERT_EQ(::symlink((b.out + "/nowhere.zip").c_str(), (b.out + "/dangling.zip").c_str()), 0);
  ASSERT_EQ(::symlink((b.out + "/other.zip").c_str(), (b.out + "/linked-other.zip").c_str()), 0);
  const auto existing = names_in(b.out);

  const Value good = b.restore_request(inspected, b.out + "/safety.zip");
  auto with = [&](std::initializer_list<std::pair<const char*, Value>> changes) {
    Value r = good;
    for (const auto& [k, v] : changes) {
      if (v.is_discarded()) r.erase(k);
      else r[k] = v;
    }
    return r;
  };
  const Value gone = Value(json::Value::value_t::discarded);
  struct Row {
    const char* name;
    Value request;
    std::string error;
  };
  const Row rows[] = {
      {"nothing but the action", {{"action", "restore_backup"}}, kConfirm},
      {"confirmation as text, nothing else", {{"action", "restore_backup"}, {"confirmReplaceAll", "true"}}, kConfirm},
      {"confirmation absent", with({{"confirmReplaceAll", gone}}), kConfirm},
      {"confirmation false", with({{"confirmReplaceAll", false}}), kConfirm},
      {"confirmation 1", with({{"confirmReplaceAll", 1}}), kConfirm},
      {"folder absent", with({{"folder", gone}}), "Missing folder"},
      {"folder relative", with({{"folder", "backup"}}), "Use an absolute path"},
      {"data digest absent", with({{"currentDataHash", gone}}), kStale},
      {"data digest in upper case", with({{"currentDataHash", upper}}), kStale},
      {"wrong data digest before the manifest is read",
       with({{"currentDataHash", std::string(64, '0')}, {"folder", b.dir.file("no-such-folder")}}), kStale},
      {"manifest unreadable", with({{"folder", b.dir.file("no-such-folder")}}), "No such file or directory"},
      {"manifest digest absent", with({{"manifestHash", gone}}), kStale},
      {"manifest digest in upper case", with({{"manifestHash", upper_manifest}}), kStale},
      {"wrong manifest digest before validation", with({{"folder", damaged}, {"manifestHash", upper}}), kStale},
      {"validation before the safety path", with({{"folder", damaged}, {"safetyPath", gone}}), damaged_message},
      {"safety path absent", with({{"safetyPath", gone}}), "Missing safetyPath"},
      {"safety path relative", with({{"safetyPath", "safety.zip"}}), "Use an absolute path"},
      {"safety path holds another file", with({{"safetyPath", b.out + "/other.zip"}}), kDifferent},
      {"safety path links to another file", with({{"safetyPath", b.out + "/linked-other.zip"}}), kDifferent},
      {"safety path is a dangling link", with({{"safetyPath", b.out + "/dangling.zip"}}), "File exists"},
      {"safety path in a missing folder", with({{"safetyPath", b.out + "/none/safety.zip"}}),
       "No such file or directory"},
  };
  const std::string before = b.dump();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(error_of(b.ask(row.request)), row.error);
    EXPECT_EQ(b.dump(), before);
    EXPECT_EQ(names_in(b.out), existing);
    EXPECT_EQ(read_file(b.out + "/other.zip"), "not this archive");
  }
  EXPECT_EQ(b.journal_rows(), 0);
}

TEST(AssistantBackup, OfTwoFaultsAmongTheReservationsTheFirstInTheFileAnswers) {
  Backups b;
  backup_support::Files valid;
  for (const auto& e : fs::directory_iterator(b.folder)) valid[e.path().filename().string()] = read_file(e.path());
  const std::string before = b.dump();
  int n = 0;
  for (const backup_support::TwoFaults& c : backup_support::two_fault_cases()) {
    SCOPED_TRACE(c.what);
    backup_support::Files files = valid;
    const std::string expected = backup_support::plant(files, c);
    const std::string folder = b.dir.file("two-faults-" + std::to_string(n++));
    fs::create_directories(folder);
    backup_support::write_folder(folder, files);
    EXPECT_EQ(error_of(b.ask({{"action", "inspect_backup"}, {"folder", folder}})), expected);
  }
  EXPECT_EQ(b.dump(), before);
}

TEST(AssistantBackup, FilesThatAreNotFilesAreRefusedAtOnce) {
  Backups b;
  const Value inspected = b.ask({{"action", "inspect_backup"}, {"folder", b.folder}})["data"];
  ASSERT_TRUE(inspected.is_object());
  // One request that must answer within a minute: a process waiting on a
  // FIFO or reading a device to its end is killed and counts as a failure.
  auto ask_in_time = [&](const Value& request) -> Value {
    const std::string in = b.dir.file("req"), out = b.dir.file("ans");
    const pid_t pid = spawn(b.live, request, in, out);
    int st = 0;
    for (int waited = 0; waitpid(pid, &st, WNOHANG) == 0; waited += 20) {
      if (waited > 60000) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        ADD_FAILURE() << "no answer within a minute";
        return Value();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto v = json::parse(read_file(out));
    EXPECT_TRUE(v.ok() && WIFEXITED(st) && WEXITSTATUS(st) == 1) << read_file(out);
    return v.ok() ? *v : Value();
  };
  const std::string before = b.dump();
  int n = 0;
  for (const std::string file : {"manifest.json", "bookings.csv"}) {
    for (const backup_support::NotAFileCase& c : backup_support::kNotAFile) {
      SCOPED_TRACE(file + " is " + c.what);
      const std::string folder = b.dir.file("hostile" + std::to_string(n++));
      fs::copy(b.folder, folder);
      backup_support::put_not_a_file(folder + "/" + file, c.kind);
      EXPECT_EQ(error_of(ask_in_time({{"action", "inspect_backup"}, {"folder", folder}})),
                "Could not read " + file + ": Not a regular file");
      // The restore reads the manifest itself first, and answers the file
      // system's text alone for it, as for a missing one.
      Value restore = b.restore_request(inspected, b.out + "/safety.zip");
      restore["folder"] = folder;
      EXPECT_EQ(error_of(ask_in_time(restore)),
                file == "manifest.json" ? "Not a regular file" : "Could not read " + file + ": Not a regular file");
    }
  }
  EXPECT_EQ(b.dump(), before);
  EXPECT_TRUE(names_in(b.out).empty());
}

TEST(AssistantBackup, SafetyPathAlreadyHoldingTheCurrentArchiveIsAccepted) {
  Backups b;
  const Value inspected = b.ask({{"action", "inspect_backup"}, {"folder", b.folder}})["data"];
  const std::string safety = b.out + "/safety.zip";
  // As a restore that failed at its copy would have left it.
  ASSERT_EQ(b.ask({{"action", "export_backup"}, {"path", safety}})["ok"], true);
  struct stat first;
  ASSERT_EQ(::stat(safety.c_str(), &first), 0);
  Value restored = b.ask(b.restore_request(inspected, safety));
  ASSERT_EQ(restored["ok"], true) << restored;
  struct stat then;
  ASSERT_EQ(::stat(safety.c_str(), &then), 0);
  EXPECT_EQ(then.st_ino, first.st_ino);  // left as it was
  EXPECT_EQ(assistant_actions::hash(read_file(safety)), inspected["currentDataHash"]);
  EXPECT_EQ(b.scalar("SELECT count(*) FROM bookings"), 3);
}

TEST(AssistantBackup, ChangeBetweenInspectionAndRestoreRefuses) {
  Backups b;
  const Value inspected = b.ask({{"action", "inspect_backup"}, {"folder", b.folder}})["data"];
  // The same advance percentage again: only the journal gains a row.
  const std::string before = b.current_archive();
  const Value pricing = b.ask({{"action", "list_pricing"}})["data"];
  Value set = b.ask({{"action", "set_advance_percentage"}, {"requestId", "same-advance"}, {"expected", pricing},
                     {"percentBps", pricing["advance_percent_bps"]}});
  ASSERT_EQ(set["ok"], true) << set;
  ASSERT_EQ(b.journal_rows(), 1);
  const std::string changed = b.dump();
  EXPECT_EQ(error_of(b.ask(b.restore_request(inspected, b.out + "/safety.zip"))), kStale);
  EXPECT_EQ(b.dump(), changed);
  EXPECT_TRUE(names_in(b.out).empty());
  // A fresh inspection answers the new digest, and the restore goes through.
  const Value again = b.ask({{"action", "inspect_backup"}, {"folder", b.folder}})["data"];
  EXPECT_NE(again["currentDataHash"], inspected["currentDataHash"]);
  EXPECT_EQ(again["manifestHash"], inspected["manifestHash"]);
  EXPECT_EQ(b.ask(b.restore_request(again, b.out + "/safety.zip"))["ok"], true);
  EXPECT_EQ(b.journal_rows(), 0);  // the backup's journals replaced the live ones
}

TEST(AssistantBackup, ExportWritesOnceAndNeverOverwrites) {
  Backups b;
  const std::string path = b.out + "/notebook.zip";
  auto exported = [&](const Value& p) { return b.ask({{"action", "export_backup"}, {"path", p}}); };
  EXPECT_EQ(error_of(b.ask({{"action", "export_backup"}})), "Missing path");
  EXPECT_EQ(error_of(exported(7)), "Missing path");
  EXPECT_EQ(error_of(exported("out/notebook.zip")), "Use an absolute path");

  Value first = exported(path);
  ASSERT_EQ(first["ok"], true) << first;
  EXPECT_EQ(first["data"], (Value{{"path", path}}));
  const std::string bytes = read_file(path);
  EXPECT_EQ(bytes, b.current_archive());
  struct stat s1;
  ASSERT_EQ(::stat(path.c_str(), &s1), 0);
  EXPECT_EQ(exported(path)["ok"], true);  // unchanged data: the same file counts as written
  struct stat s2;
  ASSERT_EQ(::stat(path.c_str(), &s2), 0);
  EXPECT_EQ(s2.st_ino, s1.st_ino);
  EXPECT_EQ(s2.st_mtim.tv_nsec, s1.st_mtim.tv_nsec);

  // Links: to an identical file accepted, to another refused, dangling refused
  // without creating its target.
  ASSERT_EQ(::symlink(path.c_str(), (b.out + "/same-link.zip").c_str()), 0);
  EXPECT_EQ(exported(b.out + "/same-link.zip")["ok"], true);
  {
    auto c = b.open();
    store_fixture::exec(c, "UPDATE bookings SET notes='changed' WHERE guest='Ana'");
  }
  EXPECT_EQ(error_of(exported(path)), kDifferent);
  EXPECT_EQ(error_of(exported(b.out + "/same-link.zip")), kDifferent);
  EXPECT_EQ(read_file(path), bytes);
  ASSERT_EQ(::symlink((b.out + "/target.zip").c_str(), (b.out + "/dangling.zip").c_str()), 0);
  EXPECT_EQ(error_of(exported(b.out + "/dangling.zip")), "File exists");
  EXPECT_FALSE(fs::exists(b.out + "/target.zip"));
  EXPECT_EQ(error_of(exported(b.out + "/none/notebook.zip")), "No such file or directory");
  EXPECT_EQ(error_of(exported(b.out)), "Is a directory");  // a folder answers the message for reading it

  Value second = exported(b.out + "/changed.zip");
  ASSERT_EQ(second["ok"], true) << second;
  EXPECT_EQ(read_file(b.out + "/changed.zip"), b.current_archive());
  // No partial file is left beside the archives.
  EXPECT_EQ(names_in(b.out),
            (std::vector<std::string>{"changed.zip", "dangling.zip", "notebook.zip", "same-link.zip"}));
}

// At the system's limits every request still answers one line saying what
// failed, and leaves no file behind: a $TMPDIR that is no folder (the list
// goes to /tmp), a limit on file sizes (ulimit -f), a path holding NUL.
TEST(AssistantBackup, AtTheSystemsLimitsEachRequestAnswersItsLine) {
  Backups b;
  {
    // Enough reservations that the list goes to its temporary file and the
    // archive outgrows the limit below (the notes compress poorly).
    auto c = b.opened();
    store_fixture::exec(c, R"sql(
      WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 2999)
      INSERT INTO bookings(apartment_id,guest,email,arrival,departure,adults,children,total_cents,deposit_cents,notes)
      SELECT 1, 'Gost ' || k, 'g' || k || '@example.com', date('2030-01-01', '+' || k || ' days'),
             date('2030-01-01', '+' || (k + 1) || ' days'), 2, 0, 10000, 0, hex(randomblob(1000)) FROM n)sql");
  }
  const Value inspected = b.ask({{"action", "inspect_backup"}, {"folder", b.folder}})["data"];
  ASSERT_TRUE(inspected.is_object());
  const Value list = {{"action", "list_bookings"}};
  const Value whole = b.ask(list);
  ASSERT_EQ(whole["ok"], true);
  ASSERT_GT(json::dump(whole).size(), 5u << 20);
  const std::string tmp = b.dir.file("tmp");
  fs::create_directories(tmp);
  testing_support::write_file(b.dir.file("plain"), "");
  const std::string nul("\0", 1);
  Value restore = b.restore_request(inspected, b.out + "/safety" + nul + ".zip");

  struct Row {
    const char* what;
    Value request;
    std::optional<std::string> tmpdir;
    rlim_t file_limit;  // RLIM_INFINITY for none
    std::string error;  // empty: the answer is `whole`
  };
  const Row rows[] = {
      {"list, $TMPDIR missing", list, b.dir.file("missing"), RLIM_INFINITY, ""},
      {"list, $TMPDIR a plain file", list, b.dir.file("plain"), RLIM_INFINITY, ""},
      {"list, $TMPDIR empty", list, "", RLIM_INFINITY, ""},
      {"list, file-size limit", list, tmp, 1 << 20,
       "Could not write the list's temporary file in " + tmp + ": File too large"},
      {"export, file-size limit", {{"action", "export_backup"}, {"path", b.out + "/notebook.zip"}}, tmp, 1 << 20,
       "File too large"},
      {"export path holding NUL", {{"action", "export_backup"}, {"path", b.out + "/a" + nul + "b.zip"}}, tmp,
       RLIM_INFINITY, assistant_actions::kPathHoldsNul},
      {"inspected folder holding NUL", {{"action", "inspect_backup"}, {"folder", b.folder + nul + "x"}}, tmp,
       RLIM_INFINITY, assistant_actions::kPathHoldsNul},
      {"safety path holding NUL", restore, tmp, RLIM_INFINITY, assistant_actions::kPathHoldsNul},
  };
  const std::string before = b.dump();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing_support::ScopedEnv env("TMPDIR", row.tmpdir);
    // The limit is inherited by the process started under it; this one
    // ignores the signal meanwhile, as the program does.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limited = old;
    limited.rlim_cur = row.file_limit;
    auto* handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const testing_support::Answer a = testing_support::ask_assistant(b.dir, b.live, json::dump(row.request));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, handler);
    if (row.error.empty()) EXPECT_EQ(a.value, whole);
    else EXPECT_EQ(error_of(a.value), row.error);
    EXPECT_TRUE(names_in(b.out).empty());
    EXPECT_TRUE(fs::is_empty(tmp));
  }
  EXPECT_EQ(b.dump(), before);
}

TEST(AssistantBackup, InspectRefusesWhatDoesNotValidate) {
  Backups b;
  EXPECT_EQ(error_of(b.ask({{"action", "inspect_backup"}})), "Missing folder");
  EXPECT_EQ(error_of(b.ask({{"action", "inspect_backup"}, {"folder", "backup"}})), "Use an absolute path");
  auto c = b.open();
  auto expected = backup::imported(c, b.dir.file("none"));
  ASSERT_FALSE(expected.ok());
  EXPECT_EQ(error_of(b.ask({{"action", "inspect_backup"}, {"folder", b.dir.file("none")}})), expected.error());
}

// In the process: another connection commits after the archive was built,
// either before the copy starts or while the copy waits for its write lock.
TEST(AssistantBackup, CommitBetweenArchiveAndCopyRefusesAndLosesNothing) {
  enum When { kBeforeCopy, kWhileCopyWaits };
  for (When when : {kBeforeCopy, kWhileCopyWaits}) {
    SCOPED_TRACE(when == kBeforeCopy ? "before the copy" : "while the copy waits for its lock");
    Backups b;
    auto c = db::open(b.live);
    ASSERT_TRUE(c.ok());
    const std::string current = assistant_actions::hash(b.current_archive());
    const std::string safety = b.out + "/safety.zip";
    Value request = {{"action", "restore_backup"}, {"confirmReplaceAll", true}, {"folder", b.folder},
                     {"currentDataHash", current},
                     {"manifestHash", assistant_actions::hash(read_file(b.folder + "/manifest.json"))},
                     {"safetyPath", safety}};
    sql::Connection other = b.open();
    ASSERT_TRUE(other.busy_timeout(5000).ok());
    std::thread late;
    auto commit_elsewhere = [&] {
      if (when == kBeforeCopy) {
        store_fixture::exec(other, "UPDATE bookings SET notes='meanwhile' WHERE guest='Eve'");
        return;
      }
      // Holds the write lock now and commits once the copy is waiting for it.
      store_fixture::exec(other, "BEGIN IMMEDIATE; UPDATE bookings SET notes='meanwhile' WHERE guest='Eve'");
      late = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        store_fixture::exec(other, "COMMIT");
      });
    };
    auto answer = assistant_actions::restore_backup(*c, request, commit_elsewhere);
    if (late.joinable()) late.join();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), kStale);
    // The commit is kept, nothing of the backup was copied, and the safety
    // archive is the complete archive the client had seen.
    EXPECT_EQ(b.scalar("SELECT count(*) FROM bookings WHERE guest='Eve' AND notes='meanwhile'"), 1);
    EXPECT_EQ(b.scalar("SELECT count(*) FROM bookings"), 4);
    EXPECT_EQ(assistant_actions::hash(read_file(safety)), current);
  }
}

// A restore of 10,000 reservations through the executable, killed with
// SIGKILL at 24 random moments (3,000 and 9 under the sanitizers, where every
// step is several times slower): the live file stays whole and holds the
// old or the restored data, and a safety archive under its name is always
// the complete archive the request named.
TEST(AssistantBackup, KilledRestoreLeavesOldOrRestoredDataAndAWholeSafetyArchive) {
  TempDir dir;
  fs::create_directories(dir.file("data"));
  fs::create_directories(dir.file("out"));
  const std::string live = dir.file("data/tidewell.sqlite");
  const std::string folder = dir.file("backup");
  constexpr int kMany = testing_support::sized(10000, 3000);
  constexpr int kKills = testing_support::sized(24, 9);  // a multiple of three
  {
    auto c = backup_support::live_with_large_backup(live, folder, kMany);
    // A safety archive of some megabytes, so that a kill can fall while it
    // is being written.
    backup_support::exec_bound(c, "UPDATE issued_documents SET bytes=?1 WHERE id=1",
                               {"blob:" + backup_support::pdf_bytes(2 << 20)});
  }
  const std::string pristine = dir.file("pristine.sqlite");
  fs::copy_file(live, pristine);
  const Value inspected = ask(dir, live, {{"action", "inspect_backup"}, {"folder", folder}})["data"];
  ASSERT_EQ(inspected["reservations"], kMany + 2) << inspected;
  const std::string safety = dir.file("out/safety.zip");
  const Value request = {{"action", "restore_backup"},  {"confirmReplaceAll", true},
                         {"folder", folder},            {"currentDataHash", inspected["currentDataHash"]},
                         {"manifestHash", inspected["manifestHash"]}, {"safetyPath", safety}};
  auto reset = [&] {
    for (const auto& e : fs::directory_iterator(dir.file("data"))) fs::remove(e.path());
    for (const auto& e : fs::directory_iterator(dir.file("out"))) fs::remove(e.path());
    fs::copy_file(pristine, live);
  };

  // One whole restore, to spread the kills over its length.
  reset();
  const auto t0 = std::chrono::steady_clock::now();
  Value whole_answer = ask(dir, live, request);
  const auto whole =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count() + 1;
  ASSERT_EQ(whole_answer["ok"], true) << whole_answer;

  std::mt19937 random(20261216);
  int old_data = 0, restored = 0, archives = 0;
  for (int run = 0; run < kKills; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    reset();
    // A third of the kills fall anywhere; a third while the safety archive
    // is written (any new name in its folder); a third once the copy has
    // begun (the live file's rollback journal exists).
    const pid_t child = spawn(live, request, dir.file("req"), dir.file("ans"));
    int status = 0;
    bool ended = false;
    if (run % 3 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % whole));
    } else {
      auto appeared = [&] { return run % 3 == 1 ? !fs::is_empty(dir.file("out")) : fs::exists(live + "-journal"); };
      while (!appeared() && !(ended = waitpid(child, &status, WNOHANG) == child))
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      std::this_thread::sleep_for(std::chrono::microseconds(random() % (run % 3 == 1 ? 400 : whole / 3)));
    }
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }

    auto c = db::open(live);  // a hot journal is rolled back here
    ASSERT_TRUE(c.ok()) << c.error();
    store_fixture::expect_integrity_ok(*c);
    const int64_t bookings = store_fixture::scalar(*c, "SELECT count(*) FROM bookings");
    if (bookings == 2) ++old_data;
    else if (bookings == kMany + 2) ++restored;
    else ADD_FAILURE() << bookings << " reservations";
    if (fs::exists(safety)) {
      ++archives;
      EXPECT_EQ(assistant_actions::hash(read_file(safety)), inspected["currentDataHash"]);
    }
    if (bookings == kMany + 2) {
      EXPECT_TRUE(fs::exists(safety));
    }
  }
  std::printf("%d kills over %lld us: %d left the old data, %d the restored data; %d safety archives checked\n",
              kKills, static_cast<long long>(whole), old_data, restored, archives);
}

}  // namespace
