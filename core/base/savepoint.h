// A named SQLite savepoint that is rolled back unless it is released.
//
// The store's multi-statement saves run inside one savepoint each: on a
// connection in autocommit mode the savepoint is the transaction, inside a
// caller's transaction it nests. Every way out of a save other than a
// successful release undoes the savepoint's work and releases it, so a
// failed save leaves nothing behind and leaves a caller's transaction open.
#pragma once

#include <string>
#include <utility>

#include "backup_err.h"
#include "result.h"
#include "sqlite.h"

namespace db {

class Savepoint {
 public:
  // Opens "SAVEPOINT <name>". The name is a constant identifier of the code,
  // never user text.
  static Result<Savepoint> open(sql::Connection& c, const char* name) {
    const bool outermost = c.autocommit();
    if (auto r = c.exec(std::string("SAVEPOINT ") + name); !r) return fail(backup::err(r.error()));
    return Savepoint(c, name, outermost);
  }

  Savepoint(Savepoint&& o) noexcept : c_(o.c_), name_(o.name_), outermost_(o.outermost_) { o.c_ = nullptr; }
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint() { rollback(); }

  // Releases the savepoint (committing, when it is the outermost). If the
  // release fails, its work is rolled back and the failure answered.
  Status release() {
    if (!c_) return {};
    if (auto r = c_->exec(std::string("RELEASE ") + name_); !r) {
      rollback();
      return fail(backup::err(r.error()));
    }
    c_ = nullptr;
    return {};
  }

  // Undoes the savepoint's work and releases it. When the savepoint began the
  // transaction, the transaction is rolled back whole: releasing it after
  // "ROLLBACK TO" would be a commit, which can fail (a busy file) and leave
  // the transaction open. Failures are ignored: when SQLite has already
  // rolled the transaction back itself (after an I/O error, for example) the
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
  bool outermost_;  // no transaction was open when the savepoint was made
};

}  // namespace db
