// The booking store: opening the database file and bringing its schema to the
// current version.
#pragma once

#include <string>
#include <string_view>

#include "result.h"
#include "sqlite.h"

namespace db {

inline constexpr int64_t kSchemaVersion = 5;

inline constexpr const char* kNewerVersion =
    "This database needs a newer version of Tidewell. No changes were made.";
inline constexpr const char* kUnrecognizedSchema =
    "This database has an unrecognized schema. Its data has been preserved.";

// The script of migration `version` (1 to 5), run as one batch inside one
// transaction. The same scripts bring a restored backup up to date.
std::string_view migration_script(int version);

// Runs migration `version` in a deferred transaction of its own: applied
// whole, or rolled back whole with the failing statement's message.
Result<void> migrate(sql::Connection& c, int version);

// Opens (creating when absent) the database file at `path` with the options
// every connection carries (busy timeout 5 s, foreign keys, full synchronous
// writes) and brings its schema to version 5. Files of a newer or unknown
// schema are refused unchanged.
Result<sql::Connection> open(const std::string& path);

}  // namespace db
