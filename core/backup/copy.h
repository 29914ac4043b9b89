// The whole-database copy and the schema catch-up that archive, restore and
// the assistant build on.
//
// copy makes one database a page-for-page copy of another with SQLite's
// online backup, in slices, so that other connections get their turn between
// slices; a copy that other connections' commits have made start over a few
// times finishes in one step instead. ensure brings a database up to the
// current schema with the opener's own migration scripts and creates the
// document tables.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "result.h"
#include "sqlite.h"

namespace backup {

// Pages copied per step, and the pause after every step that did not finish.
inline constexpr int kCopyPagesPerStep = 128;
inline constexpr int kCopyPauseMs = 5;
// Times the copy may start over (another connection committed to the source)
// before it copies the rest in one step.
inline constexpr int kCopyRestartsBeforeWhole = 3;

// Replaces the destination's main database with a copy of the source's main
// database: schema, data and user_version; whatever the destination held is
// gone. The source is only read, and the copy holds it as of one moment.
// Waits out a busy or locked source or destination in 5 ms pauses, without
// limit. Once other connections' commits to the source have made the copy
// start over kCopyRestartsBeforeWhole times, the rest is copied in one step
// that keeps those writers waiting for a whole pass. A copy that fails leaves
// the destination as it was. Failures answer SQLite's message.
Status copy(sql::Connection& source, sql::Connection& destination);
// The same, but once the destination's write lock is held and before any
// page is written, runs `locked`; its failure ends the copy with the
// destination unchanged and answers that failure. While it runs, no other
// connection can commit to the destination, and `locked` must not use the
// destination connection.
Status copy(sql::Connection& source, sql::Connection& destination, const std::function<Status()>& locked);

// The commits other connections have made to the file, as SQLite counts
// them for this connection (PRAGMA data_version).
Result<int64_t> data_version(sql::Connection& c);
// The file change counter of the database file's header (bytes 24 to 27),
// which every commit of any connection advances in the rollback-journal mode
// the store opens its file in. Read through SQLite's own handle of the file:
// opening and closing the file here would drop the process's locks on it.
// A connection without a file (in memory) answers SQLite's cannot-open text.
Result<uint32_t> change_counter(sql::Connection& c);

// What a restore's copy must still find: no commit by any other connection
// to the live file since the guard was taken, before the archive of what the
// copy replaces was built. `message` is what a commit since answers.
class Unchanged {
 public:
  // Reads the live file's counters (data_version and change_counter) now.
  static Result<Unchanged> since_now(sql::Connection& live, std::string message);
  // Fails with the message when another connection has committed since.
  Status check() const;
  // check, then copy(source, live) whose step under the write lock finds the
  // file's change counter as it was read: a commit that slipped in while
  // the copy waited for its lock fails it with the message, the live data
  // unchanged.
  Status copy_from(sql::Connection& source) const;

 private:
  Unchanged(sql::Connection& live, std::string message, int64_t version, uint32_t counter)
      : live_(&live), message_(std::move(message)), version_(version), counter_(counter) {}
  sql::Connection* live_;
  std::string message_;
  int64_t version_;
  uint32_t counter_;
};

// Brings a database at schema version 1 to 4 up to version 5 with the
// opener's migration scripts, then creates document_settings,
// issued_documents and voucher_revisions when they are missing. A database
// at version 0 or at 5 and above gets only the document tables. Each script
// is applied whole or not at all (in a savepoint of its own, which nests in a
// caller's transaction); the first failure ends the catch-up with SQLite's
// message, leaving the schema at the last version applied.
Status ensure(sql::Connection& c);

}  // namespace backup
