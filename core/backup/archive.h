// The backup archive: all user data as one ZIP of CSV files.
//
// A backup holds one CSV file per table of BACKUP_TABLES (the dialect of
// csv.h), manifest.json with the SHA-256 of every CSV file, and a fixed
// README.txt. Each field is written from the storage class of the value
// actually stored: NULL as \N, integers in decimal, reals in their shortest
// positional form, texts unchanged but for one more backslash in front of a
// leading one (so that no text reads as \N), BLOBs in Base64. The archive
// depends only on the data: two archives of the same data are the same
// bytes. Restore (restore.h) reads the extracted folder back.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "sqlite.h"

namespace backup {

// The tables of a backup in their fixed order: the order of export and of
// the inserts of a restore, which empties them in the reverse order. The
// migration log schema_migrations is never part of a backup.
inline constexpr std::array<std::string_view, 12> BACKUP_TABLES = {
    "apartments",         "apartment_defaults", "pricing_settings",     "pricing_periods",
    "apartment_rates",    "bookings",           "assistant_requests",   "assistant_operations",
    "document_settings",  "issued_documents",   "voucher_revisions",    "sqlite_sequence"};

// The manifest's fixed members.
inline constexpr std::string_view kFormat = "Tidewell CSV backup";
inline constexpr int kFormatVersion = 5;
inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kReadmeName = "README.txt";

// The fixed text of README.txt (424 bytes, ending with a line feed).
extern const std::string_view kReadme;

// One column of a table: its name and its declared type ("" when none).
struct Column {
  std::string name;
  std::string type;
};

// The columns of `table` in the order "PRAGMA table_info" reports them; an
// empty list for a table that does not exist. `table` is placed into the
// SQL text as it is, so it must come from BACKUP_TABLES.
Result<std::vector<Column>> columns(sql::Connection& c, std::string_view table);

// The file name of a table's CSV file: "{table}.csv".
std::string csv_name(std::string_view table);


// The backup archive of the database behind `live`, as bytes. Reads `live`
// only through an online copy into a private in-memory database, which is
// brought up to the current schema (document tables included) before it is
// read; the live database is never changed and nothing is written to disk.
// The caller holds whatever lock guards `live`. Fails with the first
// component's message: SQLite's, the UTF-8 check's for a text that is not
// UTF-8, or the ZIP writer's.
Result<std::string> archive(sql::Connection& live);

// Writes the CSV file of one table, read from `c` as archive reads its copy,
// to `sink` in pieces of a few hundred kilobytes; the first failure (of the
// reading or of the sink) ends it.
Status write_table(sql::Connection& c, std::string_view table,
                   const std::function<Status(std::string_view piece)>& sink);

// The archive's field text of a REAL value: the shortest decimal that reads
// back as the same double, in positional notation, without a fraction for
// integral values; "NaN", "inf" and "-inf" for the special values.
std::string real_text(double v);

}  // namespace backup
