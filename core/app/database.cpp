// The shared database handle.
#include "database.h"

#include <cassert>

std::string open_error_text(const std::string& cause) {
  return "Could not open local data: " + cause + " Your existing files have been preserved.";
}

Database::Database(std::string path, sql::Connection connection)
    : path_(std::move(path)), connection_(std::move(connection)) {
  // Checked only in debug builds: a connection given here must be usable. An unavailable handle
  // comes from the other constructor, which carries the open error.
  assert(*connection_);
}

Database::Database(std::string path, std::optional<std::string> open_error)
    : path_(std::move(path)), open_error_(std::move(open_error)) {}
