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

#include "backup.h"
#include "result.h"
#include "sqlite.h"

namespace db {

class Savepoint {
 public:
  // Opens "SAVEPOINT <name>". The name is a constant identifier of the code,
  // never user text.
  static Result<Savepoint> open(sql::Connection& c, const char* name) {
    if (auto r = c.exec(std::string("SAVEPOINT ") + name); !r) return fail(backup::err(r.error()));
    return Savepoint(c, name);
  }

  Savepoint(Savepoint&& o) noexcept : c_(o.c_), name_(o.name_) { o.c_ = nullptr; }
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

  // Undoes the savepoint's work and releases it. Failures are ignored: when
  // SQLite has already rolled the whole transaction back (after an I/O error,
  // for example) the savepoint no longer exists and nothing is left to undo.
  void rollback() {
    if (!c_) return;
    const std::string name = name_;
    (void)c_->exec("ROLLBACK TO " + name);
    (void)c_->exec("RELEASE " + name);
    c_ = nullptr;
  }

 private:
  Savepoint(sql::Connection& c, const char* name) : c_(&c), name_(name) {}
  sql::Connection* c_;
  const char* name_;
};

}  // namespace db
