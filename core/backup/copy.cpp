// The online-backup copy and the schema catch-up.
#include "copy.h"

#include <sqlite3.h>

#include "backup_err.h"
#include "db.h"
#include "document_schema.h"
#include "savepoint.h"

namespace backup {

Status copy(sql::Connection& source, sql::Connection& destination) { return copy(source, destination, {}); }

Status copy(sql::Connection& source, sql::Connection& destination, const std::function<Status()>& locked) {
  sqlite3_backup* b = sqlite3_backup_init(destination.raw(), "main", source.raw(), "main");
  if (!b) return fail(sqlite3_errmsg(destination.raw()));
  int rc;
  if (locked) {
    // A step of no pages takes the destination's write lock and keeps it
    // until the copy ends; nothing has been written yet.
    while ((rc = sqlite3_backup_step(b, 0)) == SQLITE_BUSY || rc == SQLITE_LOCKED || (rc & 0xFF) == SQLITE_BUSY ||
           (rc & 0xFF) == SQLITE_LOCKED)
      sqlite3_sleep(kCopyPauseMs);
    if (rc == SQLITE_OK) {
      if (auto r = locked(); !r) {
        sqlite3_backup_finish(b);  // releases the lock, the destination untouched
        return r;
      }
    }
  }
  // A commit by another connection to the source makes the next step start
  // the copy over. Beside a writer that commits more often than a sliced pass
  // lasts the copy would never end, so after a few restarts it copies the
  // rest in one step, holding the source's read lock for one pass.
  int restarts = 0;
  for (;;) {
    const int before = sqlite3_backup_remaining(b);  // 0 until a step has counted the pages
    rc = sqlite3_backup_step(b, restarts < kCopyRestartsBeforeWhole ? kCopyPagesPerStep : -1);
    // A step that copied its pages yet left no fewer to copy started over
    // (one that started over from the first slice leaves as many as before).
    if (rc == SQLITE_OK && before > 0 && sqlite3_backup_remaining(b) >= before) ++restarts;
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED &&
        (rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED)
      break;
    sqlite3_sleep(kCopyPauseMs);  // pages remain, or a database is busy
  }
  // Finishing releases the locks and, for an unfinished copy, rolls back its
  // write transaction on the destination; it also leaves the step's error on
  // the destination connection.
  const int finished = sqlite3_backup_finish(b);
  if (rc == SQLITE_DONE) {
    if (finished != SQLITE_OK) return fail(sqlite3_errmsg(destination.raw()));
    return {};
  }
  (void)finished;
  return fail(sqlite3_errmsg(destination.raw()));
}

namespace {

constexpr const char* kEnsureSavepoint = "backup_ensure";

Result<int64_t> user_version(sql::Connection& c) { return lift(c.query_int64("PRAGMA user_version")); }

// Applies one migration script whole or not at all.
Status migrate(sql::Connection& c, int version) {
  auto sp = db::Savepoint::open(c, kEnsureSavepoint);
  if (!sp) return sp.failure();
  if (auto r = c.exec(db::migration_script(version)); !r) return fail(err(r.error()));  // rolled back
  return sp->release();
}

}  // namespace

Status ensure(sql::Connection& c) {
  for (int next = 2; next <= db::kSchemaVersion; ++next) {
    auto v = user_version(c);
    if (!v) return v.failure();
    if (*v == next - 1) {
      if (auto r = migrate(c, next); !r) return r;
    }
  }
  return lift(c.exec(documents::document_tables_batch()));
}

Result<int64_t> data_version(sql::Connection& c) { return lift(c.query_int64("PRAGMA data_version")); }

Result<uint32_t> change_counter(sql::Connection& c) {
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(c.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f || !f->pMethods)
    return fail(sqlite3_errstr(SQLITE_CANTOPEN));
  unsigned char b[4];
  if (int rc = f->pMethods->xRead(f, b, sizeof b, 24); rc != SQLITE_OK) return fail(sqlite3_errstr(rc));
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

Result<Unchanged> Unchanged::since_now(sql::Connection& live, std::string message) {
  auto version = data_version(live);
  if (!version) return version.failure();
  auto counter = change_counter(live);
  if (!counter) return counter.failure();
  return Unchanged(live, std::move(message), *version, *counter);
}

Status Unchanged::check() const {
  auto now = data_version(*live_);
  if (!now) return now.failure();
  if (*now != version_) return fail(message_);
  return {};
}

Status Unchanged::copy_from(sql::Connection& source) const {
  if (auto r = check(); !r) return r;
  return copy(source, *live_, [this]() -> Status {
    auto again = change_counter(*live_);
    if (!again) return again.failure();
    if (*again != counter_) return fail(message_);
    return {};
  });
}

}  // namespace backup
