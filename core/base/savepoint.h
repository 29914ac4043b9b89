// A named SQLite savepoint that is rolled back unless it is released, and
// the immediate transaction of a whole operation.
//
// The store's multi-statement saves run inside one savepoint each. Inside a
// caller's transaction the savepoint nests. On a connection in autocommit
// mode the save is the transaction: it begins with "BEGIN IMMEDIATE" and the
// savepoint nests inside that. A deferred transaction would read first and
// then ask for the write lock, and SQLite refuses that upgrade at once, busy
// timeout or not, while another connection writes; an immediate one asks for
// the write lock before anything else, so it waits out the busy timeout.
// Every way out of a save other than a successful release undoes the
// savepoint's work, so a failed save leaves nothing behind and leaves a
// caller's transaction open.
//
// An operation that must be one transaction of its own (an issued document,
// an assistant request and its journal row) runs through db::immediate.
#pragma once

#include <cassert>
#include <string>
#include <utility>

#include "backup_err.h"
#include "result.h"
#include "sqlite.h"

namespace db {

class Savepoint {
 public:
  // Opens "SAVEPOINT <name>", after "BEGIN IMMEDIATE" when no transaction is
  // open. The name is a constant identifier of the code, never user text.
  static Result<Savepoint> open(sql::Connection& c, const char* name) {
    const bool outermost = c.autocommit();
    if (outermost) {
      if (auto r = c.exec("BEGIN IMMEDIATE"); !r) return fail(backup::err(r.error()));
    }
    if (auto r = c.exec(std::string("SAVEPOINT ") + name); !r) {
      if (outermost && !c.autocommit()) (void)c.exec("ROLLBACK");
      return fail(backup::err(r.error()));
    }
    return Savepoint(c, name, outermost);
  }

  Savepoint(Savepoint&& o) noexcept : c_(o.c_), name_(o.name_), outermost_(o.outermost_) { o.c_ = nullptr; }
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint() { rollback(); }

  // Releases the savepoint and, when it began the transaction, commits. If
  // either fails, its work is rolled back and the failure answered.
  Status release() {
    if (!c_) return {};
    if (auto r = c_->exec(std::string("RELEASE ") + name_); !r) {
      rollback();
      return fail(backup::err(r.error()));
    }
    if (outermost_) {
      if (auto r = c_->exec("COMMIT"); !r) {
        rollback();
        return fail(backup::err(r.error()));
      }
    }
    c_ = nullptr;
    return {};
  }

  // Undoes the savepoint's work and releases it. When the save began the
  // transaction, the transaction is rolled back whole: ending it any other
  // way would be a commit, which can fail (a busy file) and leave the
  // transaction open. Failures are ignored: when SQLite has already rolled
  // the transaction back itself (after an I/O error, for example) the
  // savepoint no longer exists and nothing is left to undo.
  void rollback() {
    if (!c_) return;
    if (outermost_) {
      if (!c_->autocommit()) (void)c_->exec("ROLLBACK");
    } else {
      const std::string name = name_;
      (void)c_->exec("ROLLBACK TO " + name);
      (void)c_->exec("RELEASE " + name);
    }
    c_ = nullptr;
  }

 private:
  Savepoint(sql::Connection& c, const char* name, bool outermost) : c_(&c), name_(name), outermost_(outermost) {}
  sql::Connection* c_;
  const char* name_;
  bool outermost_;  // the savepoint's "BEGIN IMMEDIATE" began the transaction
};

// Runs `body` (answering a Result or a Status) as one transaction: "BEGIN
// IMMEDIATE", the body, then "COMMIT" after success. A failed BEGIN answers
// SQLite's message and runs nothing; a failed body answers its own message;
// a failed COMMIT answers the COMMIT's message. After a failure of the body
// or of the COMMIT the transaction is rolled back when it is still open
// (SQLite may already have rolled it back itself), the failure of that
// ROLLBACK ignored. Inside a transaction already open, the BEGIN fails
// with SQLite's message and nothing runs.
template <class Body>
auto immediate(sql::Connection& c, Body&& body) -> decltype(body()) {
  auto roll_back = [&c] {
    if (!c.autocommit()) (void)c.exec("ROLLBACK");
  };
  if (auto r = c.exec("BEGIN IMMEDIATE"); !r) return fail(backup::err(r.error()));
  auto out = body();
  if (!out) {
    roll_back();
    return out;
  }
  if (auto r = c.exec("COMMIT"); !r) {
    roll_back();
    return fail(backup::err(r.error()));
  }
  return out;
}

}  // namespace db
