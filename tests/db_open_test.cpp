// Opening the database file: start states, refusals that leave the file as it
// was, migrations that fail and are retried, concurrent openers, the overlap
// triggers and the strict column reads of the SQLite layer.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <thread>

#include "db.h"
#include "support.h"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// A raw connection for preparing fixtures, outside db::open.
sql::Connection raw(const std::string& path) {
  // EXPECT is used rather than ASSERT because gtest's fatal assertions return from the enclosing
  // function, which compiles only in void functions. A failed open is therefore recorded, and
  // value() is still reached.
  auto c = sql::Connection::open(path);
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

void exec(sql::Connection& c, std::string_view sql) {
  auto r = c.exec(sql);
  // The message is streamed only on failure. A failed ASSERT here returns from exec alone, not
  // from the calling test, so the test keeps running after a fixture statement fails.
  ASSERT_TRUE(r.ok()) << r.error().message;
}

int64_t scalar(sql::Connection& c, std::string_view sql) {
  auto r = c.query_int64(sql);
  // r.error() is read only when the result failed, so a passing query never touches the error
  // side.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  // On failure this returns -999, so the caller's EXPECT_EQ also fails unless a test expects that
  // value.
  return r.ok() ? *r : -999;
}

// A file brought to `version` by the program's own migration scripts.
void make_version(const std::string& path, int version, std::string_view extra = {}) {
  auto c = raw(path);
  // Migrations run one by one from 1 up to `version`. For version 0 none run, which leaves an
  // empty database file for `extra` to shape.
  for (int v = 1; v <= version; ++v) ASSERT_TRUE(db::migrate(c, v).ok());
  if (!extra.empty()) exec(c, extra);
}

// One row of the table-driven start-state test. `prepare` builds the file, `message` is the exact
// error db::open must give, and `bytes_unchanged` asks for a byte comparison of the file before
// and after opening.
struct StartState {
  const char* name;
  std::function<void(const std::string&)> prepare;  // null: no file at all
  const char* message;                              // null: opens
  bool bytes_unchanged;
};

}  // namespace

TEST(DbOpen, StartStates) {
  // Files at versions 6 and -1 are both expected to be refused as newer. A version-0 file with a
  // table is refused, but one holding only a view is migrated. The files that open after migrating
  // (version 2, view only) write, so their bytes are not compared; the version-5 file must open
  // untouched.
  const std::vector<StartState> cases = {
      {"new file", nullptr, nullptr, false},
      {"version 2 with apartments",
       [](const std::string& p) {
         make_version(p, 2,
                      "INSERT INTO apartments(name,adults,children,color) VALUES('Solo',1,0,'sage'),"
                      "('Big',6,2,'blue')");
       },
       nullptr, false},
      {"version 5", [](const std::string& p) { make_version(p, 5); }, nullptr, true},
      {"version 6", [](const std::string& p) { make_version(p, 5, "PRAGMA user_version=6"); },
       db::kNewerVersion, true},
      {"version -1", [](const std::string& p) { make_version(p, 0, "PRAGMA user_version=-1"); },
       db::kNewerVersion, true},
      {"version 0 with a user table",
       [](const std::string& p) { make_version(p, 0, "CREATE TABLE notes(x)"); },
       db::kUnrecognizedSchema, true},
      {"version 0 with only a view",
       [](const std::string& p) { make_version(p, 0, "CREATE VIEW v AS SELECT 1 AS one"); }, nullptr,
       false},
      {"not a database", [](const std::string& p) { write_file(p, std::string(4096, 'x')); },
       "file is not a database", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("tidewell.sqlite");
    if (c.prepare) c.prepare(path);
    // `before` is read only when a file was prepared. The new-file case leaves it empty and never
    // compares it, because its bytes_unchanged is false.
    const std::string before = c.prepare ? read_file(path) : std::string();

    auto opened = db::open(path);
    if (c.message) {
      ASSERT_FALSE(opened.ok());
      // db::open reports a plain string, compared whole, unlike the sql layer's error objects with
      // a `message` field.
      EXPECT_EQ(opened.error(), c.message);
    } else {
      ASSERT_TRUE(opened.ok()) << opened.error();
      auto& conn = *opened;
      // Every start state that opens must end at user_version 5.
      EXPECT_EQ(scalar(conn, "PRAGMA user_version"), 5);
      // The equality gives 1 only when the sorted versions join to exactly 1 to 5, with none
      // repeated or missing.
      EXPECT_EQ(scalar(conn, "SELECT group_concat(version) = '1,2,3,4,5' FROM "
                             "(SELECT version FROM schema_migrations ORDER BY version)"),
                1);
      // Exactly one pricing_settings row must exist, with id 1 and advance_percent_bps 3000.
      EXPECT_EQ(scalar(conn, "SELECT count(*) FROM pricing_settings WHERE id=1 AND advance_percent_bps=3000"),
                1);
      // Foreign-key enforcement must be on for the connection db::open returns.
      EXPECT_EQ(scalar(conn, "PRAGMA foreign_keys"), 1);
      EXPECT_EQ(scalar(conn, "PRAGMA synchronous"), 2);  // FULL
    }
    // Refused files, and the already-current version-5 file, must be byte-identical to what was
    // prepared.
    if (c.bytes_unchanged) {
      EXPECT_EQ(read_file(path), before);
    }
  }
}

TEST(DbOpen, NewFileHoldsOnlyTheSettingsRow) {
  TempDir dir;
  auto c = db::open(dir.file("a.sqlite"));
  ASSERT_TRUE(c.ok()) << c.error();
  for (const char* t : {"apartments", "bookings", "pricing_periods", "apartment_rates", "assistant_requests",
                        "apartment_defaults", "assistant_operations"})
    EXPECT_EQ(scalar(*c, std::string("SELECT count(*) FROM ") + t), 0) << t;
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM pricing_settings"), 1);
}

// Apartments saved under version 2 must receive apartment_defaults rows when the file is migrated.
TEST(DbOpen, VersionTwoApartmentsGetDefaultGuestCounts) {
  TempDir dir;
  const auto path = dir.file("a.sqlite");
  make_version(path, 2,
               "INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Solo',1,0,'sage'),"
               "(2,'Big',6,2,'blue')");
  auto c = db::open(path);
  ASSERT_TRUE(c.ok()) << c.error();
  // adults*10+children packs both counts into one number. 'Solo' (1 adult, 0 children) expects 10,
  // which is its own counts.
  EXPECT_EQ(scalar(*c, "SELECT adults*10+children FROM apartment_defaults WHERE apartment_id=1"), 10);
  // 'Big' stores 6 adults and 2 children but expects 20, meaning 2 adults and 0 children, so the
  // defaults are not a plain copy of the apartment's counts.
  EXPECT_EQ(scalar(*c, "SELECT adults*10+children FROM apartment_defaults WHERE apartment_id=2"), 20);
}

TEST(DbOpen, VersionFiveOpensWithoutWriting) {
  TempDir dir;
  const auto path = dir.file("a.sqlite");
  make_version(path, 5);
  const auto before = read_file(path);
  {
    // The block closes the connection before the file is reread, so anything written on close
    // would show up in the comparison.
    auto c = db::open(path);
    ASSERT_TRUE(c.ok());
  }
  EXPECT_EQ(read_file(path), before);
  // A rollback journal left beside the file would also reveal a write.
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}

TEST(DbOpen, FailingMigrationLeavesPreviousVersionAndIsRetried) {
  TempDir dir;
  const auto path = dir.file("a.sqlite");
  // A stray table makes migration 3's second CREATE fail after its first
  // statements already ran inside the transaction.
  make_version(path, 2, "CREATE TABLE assistant_requests(x)");

  auto first = db::open(path);
  ASSERT_FALSE(first.ok());
  // SQLite's own message from the failing CREATE is passed through unchanged.
  EXPECT_EQ(first.error(), "table assistant_requests already exists");
  {
    // A raw connection inspects the file without db::open, which would retry the migrations.
    auto c = raw(path);
    // user_version, schema_migrations and the missing pricing_settings table together show that
    // the failed run left nothing behind.
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 2);
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE name='pricing_settings'"), 0);
    EXPECT_EQ(scalar(c, "SELECT max(version) FROM schema_migrations"), 2);
    // Dropping the stray table removes the cause, so the second open can rerun migration 3 and
    // continue to 5.
    exec(c, "DROP TABLE assistant_requests");
  }
  auto second = db::open(path);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(scalar(*second, "PRAGMA user_version"), 5);
}

TEST(DbOpen, TwoOpenersOfAnOldFileLeaveItConsistent) {
  // Five fresh rounds give the race between two openers several chances to interleave differently.
  for (int round = 0; round < 5; ++round) {
    TempDir dir;
    const auto path = dir.file("a.sqlite");
    make_version(path, 1, "INSERT INTO apartments(name,adults,children,color) VALUES('A',3,0,'sage')");
    std::vector<std::string> answers(2);
    std::thread a([&] { auto c = db::open(path); answers[0] = c.ok() ? "ok" : c.error(); });
    std::thread b([&] { auto c = db::open(path); answers[1] = c.ok() ? "ok" : c.error(); });
    a.join();
    b.join();
    // Only one of the two openers has to succeed; the other may come back with an error text.
    EXPECT_TRUE(answers[0] == "ok" || answers[1] == "ok") << answers[0] << " / " << answers[1];
    // A third open afterwards must find the file complete. Five schema_migrations rows mean no
    // step was recorded twice, one apartment_defaults row means the one apartment got defaults
    // once, and the foreign-key check must be empty.
    auto c = db::open(path);
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(scalar(*c, "PRAGMA user_version"), 5);
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM schema_migrations"), 5);
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM apartment_defaults"), 1);
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
  }
}

TEST(DbOpen, UnopenablePathGivesSqliteMessage) {
  TempDir dir;
  // SQLite does not create missing directories, so a path under absent folders fails with its open
  // error.
  auto c = db::open(dir.file("missing/folder/a.sqlite"));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "unable to open database file");
}

namespace {

// One statement run against the seeded bookings, with the exact error expected, or null when it
// must succeed.
struct TriggerCase {
  const char* name;
  const char* statement;
  const char* message;  // null: succeeds
};

}  // namespace

TEST(DbOpen, OverlapTriggersAndForeignKeys) {
  // The seed (below) gives apartment 1 an active booking 1, a cancelled booking 2 inside booking
  // 1's stay, and an active booking 3 a month later. The back-to-back case arrives on booking 1's
  // departure day and is accepted, so a departure day is free for the next arrival. Cancelled rows
  // and other apartments are not checked for overlap, and a booking's own row is not counted
  // against it.
  const std::vector<TriggerCase> cases = {
      {"overlapping insert",
       "INSERT INTO bookings(apartment_id,guest,arrival,departure,adults,children,total_cents,deposit_cents)"
       " VALUES(1,'B','2026-07-05','2026-07-12',2,0,0,0)",
       "These dates overlap another booking."},
      {"back-to-back insert",
       "INSERT INTO bookings(apartment_id,guest,arrival,departure,adults,children,total_cents,deposit_cents)"
       " VALUES(1,'B','2026-07-10','2026-07-12',2,0,0,0)",
       nullptr},
      {"cancelled insert over the stay",
       "INSERT INTO bookings(apartment_id,guest,arrival,departure,adults,children,total_cents,deposit_cents,"
       "cancelled) VALUES(1,'B','2026-07-02','2026-07-08',2,0,0,0,1)",
       nullptr},
      {"other apartment", 
       "INSERT INTO bookings(apartment_id,guest,arrival,departure,adults,children,total_cents,deposit_cents)"
       " VALUES(2,'B','2026-07-02','2026-07-08',2,0,0,0)",
       nullptr},
      {"self update", "UPDATE bookings SET departure='2026-07-09', guest='A2' WHERE id=1", nullptr},
      {"reactivation into an occupied range", "UPDATE bookings SET cancelled=0 WHERE id=2",
       "These dates overlap another booking."},
      {"moving onto another stay", "UPDATE bookings SET arrival='2026-07-03' WHERE id=3",
       "These dates overlap another booking."},
      {"deleting an apartment with reservations", "DELETE FROM apartments WHERE id=1",
       "FOREIGN KEY constraint failed"},
      {"departure before arrival",
       "INSERT INTO bookings(apartment_id,guest,arrival,departure,adults,children,total_cents,deposit_cents)"
       " VALUES(2,'C','2026-09-05','2026-09-01',2,0,0,0)",
       "CHECK constraint failed: departure > arrival"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    auto opened = db::open(dir.file("a.sqlite"));
    ASSERT_TRUE(opened.ok());
    auto& c = *opened;
    // A fresh database per case keeps every statement's effect apart from the others.
    exec(c,
         "INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'A',4,0,'sage'),(2,'B',4,0,'blue');"
         "INSERT INTO bookings(id,apartment_id,guest,arrival,departure,adults,children,total_cents,"
         "deposit_cents) VALUES(1,1,'A','2026-07-01','2026-07-10',2,0,0,0);"
         "INSERT INTO bookings(id,apartment_id,guest,arrival,departure,adults,children,total_cents,"
         "deposit_cents,cancelled) VALUES(2,1,'X','2026-07-03','2026-07-05',2,0,0,0,1);"
         "INSERT INTO bookings(id,apartment_id,guest,arrival,departure,adults,children,total_cents,"
         "deposit_cents) VALUES(3,1,'Y','2026-08-01','2026-08-05',2,0,0,0);");
    // total_changes counts rows changed on this connection, so an unchanged value proves that a
    // refused statement left no row written, including any trigger work.
    const int64_t before = scalar(c, "SELECT total_changes()");
    auto r = c.exec(tc.statement);
    if (tc.message) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, tc.message);
      EXPECT_EQ(scalar(c, "SELECT total_changes()"), before);
    } else {
      EXPECT_TRUE(r.ok()) << r.error().message;
    }
  }
}

// No booking exists here, so the refused apartment delete comes from the other inserted rows that
// refer to apartment 1. Deleting the period must then remove its rate row as well.
TEST(DbOpen, DeletingAPeriodRemovesItsRates) {
  TempDir dir;
  auto opened = db::open(dir.file("a.sqlite"));
  ASSERT_TRUE(opened.ok());
  auto& c = *opened;
  exec(c,
       "INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'A',4,0,'sage');"
       "INSERT INTO pricing_periods VALUES(1,'Summer','06-01','08-31');"
       "INSERT INTO apartment_rates VALUES(1,1,12000);");
  auto r = c.exec("DELETE FROM apartments WHERE id=1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "FOREIGN KEY constraint failed");
  exec(c, "DELETE FROM pricing_periods WHERE id=1");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM apartment_rates"), 0);
}

// int64_at accepts only integer storage, and opt_text_at accepts only text or NULL. Values SQLite
// could convert ('2', 1.5, an integer in the text column) are refused with the column's index,
// name and found type.
TEST(SqliteLayer, ColumnsAreReadStrictly) {
  auto opened = sql::Connection::open_memory();
  ASSERT_TRUE(opened.ok());
  auto& c = *opened;
  exec(c, "CREATE TABLE t(n, s)");
  // Each inserted row is built to trip one kind of mismatch, and the last row carries bytes that
  // are not valid UTF-8 in a text value.
  exec(c, "INSERT INTO t VALUES(1, 'a'), ('2', 2), (NULL, NULL), (1.5, x'ff'), (7, CAST(x'c328' AS TEXT))");
  auto st = c.prepare("SELECT n, s FROM t ORDER BY rowid");
  ASSERT_TRUE(st.ok());
  std::vector<std::string> seen;
  while (true) {
    auto row = st->step();
    ASSERT_TRUE(row.ok());
    // step yields false once the rows are exhausted. A failed step would stop the test at the
    // ASSERT above.
    if (!*row) break;
    auto n = st->int64_at(0);
    auto s = st->opt_text_at(1);
    seen.push_back((n.ok() ? std::to_string(*n) : n.error().message) + " | " +
                   (s.ok() ? (s->has_value() ? **s : "null") : s.error().message));
  }
  const std::vector<std::string> expected = {
      "1 | a",
      "Invalid column type Text at index: 0, name: n (expected Integer) | "
      "Invalid column type Integer at index: 1, name: s (expected Text)",
      "Invalid column type Null at index: 0, name: n (expected Integer) | null",
      "Invalid column type Real at index: 0, name: n (expected Integer) | "
      "Invalid column type Blob at index: 1, name: s (expected Text)",
      "7 | Invalid UTF-8 sequence at byte 0 in column index: 1, name: s",
  };
  EXPECT_EQ(seen, expected);

  // row() expects at least one row, and a query filtered to nothing reports "Query returned no
  // rows".
  auto none = c.prepare("SELECT n FROM t WHERE 0");
  ASSERT_TRUE(none.ok());
  auto r = none->row();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Query returned no rows");
}

TEST(SqliteLayer, TextsBindWithTheirByteLength) {
  auto opened = sql::Connection::open_memory();
  ASSERT_TRUE(opened.ok());
  // CAST AS BLOB makes length() count bytes rather than characters, so the NUL inside the first
  // value is counted.
  auto st = opened->prepare("SELECT length(CAST(?1 AS BLOB)), ?2 IS NULL, ?3");
  ASSERT_TRUE(st.ok());
  const std::string with_nul("a\0b", 3);
  ASSERT_TRUE(st->bind(1, std::string_view(with_nul)).ok());
  ASSERT_TRUE(st->bind(2, std::optional<std::string>{}).ok());
  ASSERT_TRUE(st->bind(3, std::string_view()).ok());
  ASSERT_TRUE(st->row().ok());
  // 3 means "a\0b" was bound with its full byte length, not cut at the NUL.
  EXPECT_EQ(*st->int64_at(0), 3);
  // An empty optional binds NULL.
  EXPECT_EQ(*st->int64_at(1), 1);
  // A default-constructed string_view binds empty text, not NULL.
  EXPECT_EQ(*st->text_at(2), "");
}

TEST(SqliteLayer, BlobsKeepTheirLengthAndAnEmptyOneIsNotNull) {
  auto opened = sql::Connection::open_memory();
  ASSERT_TRUE(opened.ok());
  auto& c = *opened;
  exec(c, "CREATE TABLE t(b)");
  auto ins = c.prepare("INSERT INTO t VALUES(?1)");
  ASSERT_TRUE(ins.ok());
  // The three inputs are a default string_view, an explicitly empty one, and three bytes including
  // a NUL. The first two must both store zero-length blobs, as the expected list shows.
  for (std::string_view bytes : {std::string_view(), std::string_view("", 0), std::string_view("%\0\xff", 3)}) {
    ASSERT_TRUE(ins->bind_blob(1, bytes).ok());
    ASSERT_TRUE(ins->run().ok());
    // The statement is reset so it can be stepped again with the next binding.
    ASSERT_TRUE(ins->reset().ok());
  }
  exec(c, "INSERT INTO t VALUES(NULL)");
  auto st = c.prepare("SELECT b, typeof(b) FROM t ORDER BY rowid");
  ASSERT_TRUE(st.ok());
  std::vector<std::string> seen;
  while (*st->step()) {
    auto b = st->opt_blob_at(0);
    ASSERT_TRUE(b.ok());
    seen.push_back(*st->text_at(1) + ":" + (b->has_value() ? std::to_string((*b)->size()) : "null"));
  }
  // typeof shows both empty inputs stored as blobs of length 0, distinct from the NULL row added
  // by SQL.
  EXPECT_EQ(seen, (std::vector<std::string>{"blob:0", "blob:0", "blob:3", "null:null"}));
  auto strict = c.prepare("SELECT b FROM t WHERE b IS NULL");
  ASSERT_TRUE(strict.ok());
  ASSERT_TRUE(strict->row().ok());
  // blob_at is the strict reader and refuses NULL, whereas opt_blob_at above returned an empty
  // optional for it.
  EXPECT_EQ(strict->blob_at(0).error().message, "Invalid column type Null at index: 0, name: b (expected Blob)");
}
