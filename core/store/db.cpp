// Opening the database file and its five schema migrations.
#include "db.h"

#include <cassert>

#include "backup_err.h"

namespace db {
namespace {

// The base schema. The overlap triggers refuse an uncancelled stay when another uncancelled stay
// of the same apartment arrives before it departs and departs after it arrives. Stays are
// half-open, so one leaving on day 10 and one arriving on day 10 may both stand. The update
// trigger skips the row's own id. Each script records its version both in schema_migrations and in
// user_version, which open reads.
constexpr std::string_view kMigration1 = R"sql(
CREATE TABLE schema_migrations (
  version INTEGER PRIMARY KEY,
  applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE apartments (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE CHECK(length(trim(name)) BETWEEN 1 AND 100),
  adults INTEGER NOT NULL CHECK(adults BETWEEN 1 AND 100),
  children INTEGER NOT NULL CHECK(children BETWEEN 0 AND 100),
  color TEXT NOT NULL CHECK(color IN ('sage', 'blue', 'terracotta', 'lavender')),
  archived INTEGER NOT NULL DEFAULT 0 CHECK(archived IN (0, 1))
);
CREATE TABLE bookings (
  id INTEGER PRIMARY KEY,
  apartment_id INTEGER NOT NULL REFERENCES apartments(id) ON DELETE RESTRICT,
  guest TEXT NOT NULL CHECK(length(trim(guest)) BETWEEN 1 AND 200),
  email TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL DEFAULT '',
  country TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT 'Direct',
  arrival TEXT NOT NULL,
  departure TEXT NOT NULL CHECK(departure > arrival),
  adults INTEGER NOT NULL CHECK(adults BETWEEN 1 AND 100),
  children INTEGER NOT NULL CHECK(children BETWEEN 0 AND 100),
  total_cents INTEGER NOT NULL CHECK(total_cents BETWEEN 0 AND 10000000000),
  deposit_cents INTEGER NOT NULL CHECK(deposit_cents >= 0 AND deposit_cents <= total_cents),
  deposit_paid INTEGER NOT NULL DEFAULT 0 CHECK(deposit_paid IN (0, 1)),
  balance_paid INTEGER NOT NULL DEFAULT 0 CHECK(balance_paid IN (0, 1)),
  currency TEXT NOT NULL DEFAULT 'EUR' CHECK(currency = 'EUR'),
  notes TEXT NOT NULL DEFAULT '',
  cancelled INTEGER NOT NULL DEFAULT 0 CHECK(cancelled IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX bookings_apartment_dates ON bookings(apartment_id, arrival, departure) WHERE cancelled = 0;
CREATE INDEX bookings_arrival ON bookings(arrival);
CREATE TRIGGER bookings_no_overlap_insert
BEFORE INSERT ON bookings
WHEN NEW.cancelled = 0 AND EXISTS (
  SELECT 1 FROM bookings WHERE apartment_id = NEW.apartment_id AND cancelled = 0
  AND arrival < NEW.departure AND departure > NEW.arrival
)
BEGIN
  SELECT RAISE(ABORT, 'These dates overlap another booking.');
END;
CREATE TRIGGER bookings_no_overlap_update
BEFORE UPDATE ON bookings
WHEN NEW.cancelled = 0 AND EXISTS (
  SELECT 1 FROM bookings WHERE apartment_id = NEW.apartment_id AND cancelled = 0
  AND id != NEW.id AND arrival < NEW.departure AND departure > NEW.arrival
)
BEGIN
  SELECT RAISE(ABORT, 'These dates overlap another booking.');
END;
INSERT INTO schema_migrations(version) VALUES (1);
PRAGMA user_version = 1;
)sql";

// Deleting a period removes its rates, while an apartment that has rates can't be deleted.
// Bookings gain a nullable column for the stored quote.
constexpr std::string_view kMigration2 = R"sql(
CREATE TABLE pricing_periods (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL CHECK(length(trim(name)) BETWEEN 1 AND 100),
  start_day TEXT NOT NULL,
  end_day TEXT NOT NULL
);
CREATE TABLE apartment_rates (
  apartment_id INTEGER NOT NULL REFERENCES apartments(id) ON DELETE RESTRICT,
  period_id INTEGER NOT NULL REFERENCES pricing_periods(id) ON DELETE CASCADE,
  cents INTEGER NOT NULL CHECK(cents BETWEEN 0 AND 10000000000),
  PRIMARY KEY(apartment_id,period_id)
);
ALTER TABLE bookings ADD COLUMN pricing_snapshot TEXT;
INSERT INTO schema_migrations(version) VALUES(2);
PRAGMA user_version=2;
)sql";

// The settings table can hold only the row with id 1, which is seeded with 3000 out of the allowed
// 0 to 10000.
constexpr std::string_view kMigration3 = R"sql(
CREATE TABLE pricing_settings (
  id INTEGER PRIMARY KEY CHECK(id=1),
  advance_percent_bps INTEGER NOT NULL CHECK(advance_percent_bps BETWEEN 0 AND 10000)
);
INSERT INTO pricing_settings VALUES(1,3000);
CREATE TABLE assistant_requests (
  request_id TEXT PRIMARY KEY,
  fingerprint TEXT NOT NULL,
  booking_id INTEGER NOT NULL REFERENCES bookings(id) ON DELETE CASCADE
);
INSERT INTO schema_migrations(version) VALUES(3);
PRAGMA user_version=3;
)sql";

// Gives each existing apartment defaults of min(adults, 2) adults and no children: a 4-adult
// apartment defaults to 2, a 1-adult one to 1.
constexpr std::string_view kMigration4 = R"sql(
CREATE TABLE apartment_defaults (
  apartment_id INTEGER PRIMARY KEY REFERENCES apartments(id) ON DELETE CASCADE,
  adults INTEGER NOT NULL CHECK(adults BETWEEN 1 AND 100),
  children INTEGER NOT NULL CHECK(children BETWEEN 0 AND 100)
);
INSERT INTO apartment_defaults SELECT id,min(adults,2),0 FROM apartments;
INSERT INTO schema_migrations(version) VALUES(4);
PRAGMA user_version=4;
)sql";

constexpr std::string_view kMigration5 = R"sql(
CREATE TABLE assistant_operations (
  request_id TEXT PRIMARY KEY,
  fingerprint TEXT NOT NULL,
  response TEXT NOT NULL
);
INSERT INTO schema_migrations(version) VALUES(5);
PRAGMA user_version=5;
)sql";

Result<int64_t> user_version(sql::Connection& c) {
  return backup::lift(c.query_int64("PRAGMA user_version"));
}

}  // namespace

// An unknown version trips the assert when assertions are enabled, and otherwise answers an empty
// script.
std::string_view migration_script(int version) {
  switch (version) {
    case 1: return kMigration1;
    case 2: return kMigration2;
    case 3: return kMigration3;
    case 4: return kMigration4;
    case 5: return kMigration5;
  }
  assert(false && "no such migration");
  return {};
}

Result<void> migrate(sql::Connection& c, int version) {
  if (auto r = c.exec("BEGIN DEFERRED"); !r) return fail(backup::err(r.error()));
  if (auto r = c.exec(migration_script(version)); !r) {
    (void)c.exec("ROLLBACK");
    return fail(backup::err(r.error()));
  }
  if (auto r = c.exec("COMMIT"); !r) {
    // A failed COMMIT may leave the transaction open (SQLITE_BUSY); end it.
    if (!c.autocommit()) (void)c.exec("ROLLBACK");
    return fail(backup::err(r.error()));
  }
  return {};
}

Result<sql::Connection> open(const std::string& path) {
  auto opened = sql::Connection::open(path);
  if (!opened) return fail(backup::err(opened.error()));
  sql::Connection c = std::move(opened).value();

  // Set before the first statement, so a file locked by another connection is waited on for up to
  // 5000 ms instead of failing at once.
  if (auto r = c.busy_timeout(5000); !r) return fail(backup::err(r.error()));
  // Both settings belong to the connection, not to the file, so each connection opened here sets
  // them. Without foreign_keys, the REFERENCES clauses and the cascades of migrations 2 to 4 are
  // not enforced.
  if (auto r = c.exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL;"); !r)
    return fail(backup::err(r.error()));

  auto v = user_version(c);
  if (!v) return v.failure();
  // Version 0 is a new or foreign file; any other value outside 1 to 5, negative included, is
  // refused as newer. A version-0 file is migrated to 1 only when it holds no user table, so a
  // file with tables of its own is left untouched.
  if (*v < 1 || *v > kSchemaVersion) {
    if (*v != 0) return fail(kNewerVersion);
    auto tables = backup::lift(
        c.query_int64("SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"));
    if (!tables) return tables.failure();
    if (*tables != 0) return fail(kUnrecognizedSchema);
    if (auto r = migrate(c, 1); !r) return r.failure();
  }
  // Re-reads the version before each step and runs step n only from n - 1. A file at 3 skips n = 2
  // and 3, runs 4, then reads 4 and runs 5; a file at 5 runs nothing.
  for (int n = 2; n <= kSchemaVersion; ++n) {
    auto now = user_version(c);
    if (!now) return now.failure();
    if (*now == n - 1) {
      if (auto r = migrate(c, n); !r) return r.failure();
    }
  }
  return c;
}

}  // namespace db
