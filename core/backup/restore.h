// Restore validation: an extracted backup folder read back into a new
// in-memory database, every file, row and value checked on the way.
//
// The live database is only read, once, to copy it into memory, so that the
// result carries the current schema, indexes, triggers and schema version;
// the backup's rows replace the copy's rows inside one transaction. Backups
// of format versions 1 to 5 are accepted; tables that an older version did
// not have are left empty or filled the way the schema migrations fill them.
// Each field is decoded by its column's declared type in the current schema:
// \N is NULL, INTEGER columns (and seq of sqlite_sequence) take a 64-bit
// integer, BLOB columns strict Base64, other columns text with a doubled
// leading backslash undone. What the caller does with the result (count it,
// copy it over the live database) is the caller's business.
#pragma once

#include <string>

#include "json.h"
#include "result.h"
#include "sqlite.h"

namespace backup {

inline constexpr const char* kUnsupportedBackup = "Unsupported backup format/version.";
inline constexpr const char* kFileDamaged = "Backup file is missing, changed or damaged: {}";
inline constexpr const char* kInvalidColumns = "Invalid columns in {}";
inline constexpr const char* kBrokenRelationships = "Backup contains broken relationships.";
inline constexpr const char* kDefaultsExceedCapacity = "Guest defaults exceed apartment capacity.";
inline constexpr const char* kInvalidDocuments = "Backup contains invalid documents.";

// The format version (1 to 5) a parsed manifest declares: `format` must be
// the string "Tidewell CSV backup" and `version` and `schemaVersion` equal
// JSON integers from 1 to 5. Otherwise "Unsupported backup format/version.".
Result<int> manifest_version(const json::Value& manifest);

// The backup in `folder` validated into a new in-memory database (foreign
// keys on, everything committed), or the first failure's message, checked in
// this order: the manifest (read, parsed, format and version), the copy of
// the live database and its schema catch-up, then table by table in
// BACKUP_TABLES order each file's digest, header and rows, then the
// relationships, the guest defaults, the JSON columns, the issued documents,
// every stored quote against its reservation and then every stored quote
// against its deposit. Within a file the records are taken one by one in the
// file's order, each read, decoded and inserted before the next, and the
// first fault met answers; two stays that overlap are refused at the later
// of them in the file. (Reservations of a sound file go in latest arrival
// first, which is quicker; a file with any fault among its reservations is
// gone through again in the file's order to name that fault, so a damaged
// backup takes longer to refuse than a sound one to pass.) The live
// database is never changed; the caller holds whatever lock guards `live`.
// Nothing is cached between calls. Only regular files are read
// (read_regular): a FIFO or a device in place of a file fails at once with
// "Could not read {file}: Not a regular file".
Result<sql::Connection> imported(sql::Connection& live, const std::string& folder);

}  // namespace backup
