// The desktop application's one handle to its database file.
//
// Every data command reaches the file only through Database::with, which holds
// the handle's lock for the whole of one operation, so the application's data
// commands run one at a time whichever thread they come from. The handle is
// created once by the setup step and never replaced.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "result.h"
#include "sqlite.h"

inline constexpr const char* kDatabasePoisoned = "Database is unavailable. Restart Tidewell.";
inline constexpr const char* kDatabaseUnavailable = "Database is unavailable.";

// "Could not open local data: {} Your existing files have been preserved."
std::string open_error_text(const std::string& cause);

class Database {
 public:
  // An available handle (connection present) or an unavailable one.
  Database(std::string path, sql::Connection connection);
  Database(std::string path, std::optional<std::string> open_error);

  const std::string& path() const { return path_; }
  const std::optional<std::string>& open_error() const { return open_error_; }

  // Runs `op(sql::Connection&)` under the lock and answers its Result, or one
  // of the guard's own messages: the restart message once an operation has
  // ended abnormally (an exception escaped it), the stored open error (or
  // "Database is unavailable.") when there is no connection. `op` must return
  // a Result<T>; the lock is not re-entrant.
  template <class Op>
  auto with(Op&& op) -> std::invoke_result_t<Op, sql::Connection&> {
    std::lock_guard<std::mutex> lock(mutex_);
    if (poisoned_) return fail(kDatabasePoisoned);
    if (!connection_) return fail(open_error_ ? *open_error_ : std::string(kDatabaseUnavailable));
    try {
      return op(*connection_);
    } catch (...) {
      // The operation stopped midway: whatever it left behind can't be
      // trusted for the rest of the run.
      poisoned_ = true;
      return fail(kDatabasePoisoned);
    }
  }

  bool poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  const std::string path_;
  const std::optional<std::string> open_error_;
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  std::optional<sql::Connection> connection_;  // guarded by mutex_
};
