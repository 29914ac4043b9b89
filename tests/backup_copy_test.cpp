// The whole-database copy and the schema catch-up: the start states the
// catch-up meets, scripts that fail part-way (applied whole or not at all),
// copies over existing data, a copy that waits out another connection's
// lock on the destination and one that ends beside a busy writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "copy.h"
#include "db.h"
#include "document_schema.h"
#include "store_fixture.h"
#include "support.h"

using store_fixture::dump;
using store_fixture::exec;
using store_fixture::scalar;
using testing_support::TempDir;

namespace {

sql::Connection memory() {
  auto c = sql::Connection::open_memory();
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

sql::Connection file(const std::string& path) {
  auto c = sql::Connection::open(path);
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

// A database brought to `version` by the opener's scripts (6: version 5 with
// user_version set to 6).
void make_version(sql::Connection& c, int version) {
  for (int v = 1; v <= std::min(version, 5); ++v) ASSERT_TRUE(db::migrate(c, v).ok());
  if (version == 6) exec(c, "PRAGMA user_version=6");
}

std::string text(sql::Connection& c, const std::string& query) {
  auto st = c.prepare(query);
  if (!st) return st.error().message;
  if (auto r = st->row(); !r) return r.error().message;
  auto t = st->opt_text_at(0);
  return t.ok() && t->has_value() ? **t : "null";
}

int64_t table_exists(sql::Connection& c, const char* name) {
  return scalar(c, std::string("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='") + name + "'");
}

}  // namespace

TEST(BackupEnsure, StartStates) {
  for (int version = 0; version <= 6; ++version) {
    for (bool with_documents : {false, true}) {
      SCOPED_TRACE("version " + std::to_string(version) + (with_documents ? " with" : " without") +
                   " document tables");
      auto c = memory();
      make_version(c, version);
      if (version >= 1) exec(c, "INSERT INTO apartments(name,adults,children,color) VALUES('Sea',3,1,'sage')");
      if (with_documents) {
        exec(c, documents::document_tables_batch());
        exec(c, "INSERT INTO document_settings VALUES(1,'{\"Owner name\":\"Ana\"}')");
      }
      const std::string before = dump(c);

      ASSERT_TRUE(backup::ensure(c).ok());

      const int64_t expected = version >= 1 && version <= 4 ? 5 : version;
      EXPECT_EQ(scalar(c, "PRAGMA user_version"), expected);
      if (version >= 1) {
        EXPECT_EQ(text(c, "SELECT group_concat(version) FROM (SELECT version FROM schema_migrations ORDER BY 1)"),
                  "1,2,3,4,5");
        // Script 4 filled the defaults only where it ran.
        EXPECT_EQ(scalar(c, "SELECT count(*) FROM apartment_defaults WHERE adults=2 AND children=0"),
                  version < 4 ? 1 : 0);
      } else {
        EXPECT_EQ(table_exists(c, "schema_migrations"), 0);
      }
      for (const char* t : {"document_settings", "issued_documents", "voucher_revisions", "sqlite_sequence"})
        EXPECT_EQ(table_exists(c, t), 1) << t;
      EXPECT_EQ(scalar(c, "SELECT count(*) FROM document_settings"), with_documents ? 1 : 0);
      EXPECT_EQ(scalar(c, "SELECT count(*) FROM issued_documents") + scalar(c, "SELECT count(*) FROM voucher_revisions"),
                0);
      if (with_documents && version >= 5) {
        EXPECT_EQ(dump(c), before);  // nothing to do
      }
      // A second run finds nothing to do.
      const std::string after = dump(c);
      ASSERT_TRUE(backup::ensure(c).ok());
      EXPECT_EQ(dump(c), after);
    }
  }
}

// A script that fails part-way is undone whole: the schema stays at the last
// version applied, on its own or inside a caller's transaction.
TEST(BackupEnsure, AScriptThatFailsPartWayLeavesNothingOfIt) {
  // Script 3 creates pricing_settings and its row before it meets a table
  // that is already there.
  const char* kBlocker = "CREATE TABLE assistant_requests(x)";
  {
    auto c = memory();
    make_version(c, 1);
    exec(c, kBlocker);
    auto r = backup::ensure(c);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "table assistant_requests already exists");
    EXPECT_TRUE(c.autocommit());
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 2);
    EXPECT_EQ(text(c, "SELECT group_concat(version) FROM (SELECT version FROM schema_migrations ORDER BY 1)"), "1,2");
    EXPECT_EQ(table_exists(c, "pricing_periods"), 1);
    EXPECT_EQ(table_exists(c, "pricing_settings"), 0);
    EXPECT_EQ(table_exists(c, "document_settings"), 0);  // the later steps did not run

    // Once the obstacle is gone the catch-up completes.
    exec(c, "DROP TABLE assistant_requests");
    ASSERT_TRUE(backup::ensure(c).ok());
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 5);
    EXPECT_EQ(scalar(c, "SELECT advance_percent_bps FROM pricing_settings WHERE id=1"), 3000);
  }
  {
    auto c = memory();
    make_version(c, 1);
    exec(c, kBlocker);
    exec(c, "BEGIN");
    exec(c, "INSERT INTO apartments(name,adults,children,color) VALUES('Sea',3,1,'sage')");
    auto r = backup::ensure(c);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "table assistant_requests already exists");
    ASSERT_FALSE(c.autocommit());  // the caller's transaction is still the caller's
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM apartments"), 1);
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 2);
    EXPECT_EQ(table_exists(c, "pricing_settings"), 0);
    exec(c, "ROLLBACK");
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 1);
  }
  {
    auto c = memory();
    make_version(c, 2);
    exec(c, "BEGIN");
    ASSERT_TRUE(backup::ensure(c).ok());
    ASSERT_FALSE(c.autocommit());
    exec(c, "COMMIT");
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 5);
    EXPECT_EQ(table_exists(c, "voucher_revisions"), 1);
  }
}

TEST(BackupCopy, ReplacesWhateverTheDestinationHeld) {
  TempDir dir;
  auto dest = file(dir.file("dest.sqlite"));
  make_version(dest, 5);
  exec(dest, "INSERT INTO apartments(name,adults,children,color) VALUES('Old',2,0,'blue')");

  // An empty database copied over it leaves it empty.
  auto empty = memory();
  ASSERT_TRUE(backup::copy(empty, dest).ok());
  EXPECT_EQ(scalar(dest, "SELECT count(*) FROM sqlite_master"), 0);
  EXPECT_EQ(scalar(dest, "PRAGMA user_version"), 0);

  // A database of many pages is copied in several steps, schema, data and
  // user_version alike; the source is only read.
  auto src = memory();
  make_version(src, 5);
  ASSERT_TRUE(backup::ensure(src).ok());
  exec(src, "INSERT INTO apartments(name,adults,children,color) VALUES('New',2,0,'sage');"
            "INSERT INTO document_settings VALUES(1, '{}');"
            "CREATE TABLE filler(b); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500) "
            "INSERT INTO filler SELECT randomblob(4000) FROM n");
  ASSERT_GT(scalar(src, "PRAGMA page_count"), 3 * backup::kCopyPagesPerStep);
  const std::string source = dump(src);
  ASSERT_TRUE(backup::copy(src, dest).ok());
  EXPECT_EQ(dump(src), source);
  EXPECT_EQ(dump(dest), source);
  EXPECT_EQ(scalar(dest, "PRAGMA user_version"), 5);
  auto reopened = file(dir.file("dest.sqlite"));
  EXPECT_EQ(dump(reopened), source);

  // A copy that cannot start answers SQLite's message and leaves both alone.
  auto r = backup::copy(src, src);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "source and destination must be distinct");
  EXPECT_EQ(dump(src), source);
}

TEST(BackupCopy, WaitsOutADestinationHeldByAnotherConnection) {
  TempDir dir;
  const std::string path = dir.file("dest.sqlite");
  auto dest = file(path);  // no busy timeout: the copy's own pauses do the waiting
  make_version(dest, 5);
  auto holder = file(path);
  exec(holder, "BEGIN IMMEDIATE");
  exec(holder, "INSERT INTO apartments(name,adults,children,color) VALUES('Held',2,0,'blue')");

  auto src = memory();
  make_version(src, 5);
  exec(src, "INSERT INTO apartments(name,adults,children,color) VALUES('Copied',2,0,'sage')");

  const auto start = std::chrono::steady_clock::now();
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    exec(holder, "COMMIT");
  });
  auto r = backup::copy(src, dest);
  const auto waited = std::chrono::steady_clock::now() - start;
  release.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_GE(waited, std::chrono::milliseconds(95));
  EXPECT_EQ(dump(dest), dump(src));
  EXPECT_EQ(scalar(dest, "SELECT count(*) FROM apartments WHERE name='Held'"), 0);
}

// Every commit by another connection makes the online backup start over; a
// copy whose sliced pass takes longer than the writer's interval still ends,
// and holds the source as of one moment. The writer's n-th commit sets both
// tables' highest number to n, by new rows (the file grows) or in place (it
// does not, so a copy started over leaves as many pages to copy as before).
TEST(BackupCopy, EndsBesideAWriterCommittingFasterThanAPass) {
  struct Writer {
    const char* name;
    std::string (*commit)(const std::string& n);
  };
  const Writer writers[] = {
      {"new rows",
       [](const std::string& n) {
         return "INSERT INTO stays VALUES(" + n + ", 'guest " + n + "');"
                "INSERT INTO journal(stay_id) VALUES(" + n + ")";
       }},
      {"in place",
       [](const std::string& n) { return "UPDATE stays SET id=" + n + "; UPDATE journal SET stay_id=" + n; }},
  };
  for (const Writer& kind : writers) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    const std::string path = dir.file("source.sqlite");
    auto src = file(path);  // no busy timeout: the copy's own pauses do the waiting
    exec(src, "CREATE TABLE stays(id INTEGER PRIMARY KEY, note TEXT); INSERT INTO stays VALUES(0, 'first');"
              "CREATE TABLE journal(id INTEGER PRIMARY KEY, stay_id INTEGER); INSERT INTO journal(stay_id) VALUES(0);"
              "CREATE TABLE filler(b); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4000) "
              "INSERT INTO filler SELECT randomblob(3000) FROM n");
    ASSERT_GT(scalar(src, "PRAGMA page_count"), 25 * backup::kCopyPagesPerStep);  // 25 pauses or more a pass

    // The writer stops at the deadline if the copy has not ended by then (it
    // takes well under a second).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::atomic<bool> copied{false};
    std::atomic<bool> writer_ended{false};
    std::atomic<int64_t> committed{0};
    std::string writer_error;  // read once the writer has ended
    std::thread writer([&] {
      auto w = sql::Connection::open(path);
      if (!w) writer_error = w.error().message;
      if (w) (void)w->busy_timeout(5000);
      if (w) (void)w->exec("PRAGMA synchronous=OFF");
      for (int64_t n = 1; w && !copied && std::chrono::steady_clock::now() < deadline; ++n) {
        if (auto r = w->exec("BEGIN IMMEDIATE; " + kind.commit(std::to_string(n)) + "; COMMIT"); !r) {
          writer_error = r.error().message;
          break;
        }
        committed = n;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      writer_ended = true;
    });
    while (committed == 0 && !writer_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    auto dest = memory();
    const int64_t before = committed;
    auto r = backup::copy(src, dest);
    const int64_t after = committed;
    const bool writer_ran_out = writer_ended;
    copied = true;
    writer.join();

    ASSERT_TRUE(writer_error.empty()) << writer_error;
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(writer_ran_out) << "the copy ended only once the writer had stopped";
    EXPECT_GT(after, before);  // the writer committed while the copy ran
    const int64_t n = scalar(dest, "SELECT max(id) FROM stays");
    EXPECT_EQ(scalar(dest, "SELECT max(stay_id) FROM journal"), n);
    EXPECT_EQ(scalar(dest, "SELECT count(*) FROM stays"), scalar(dest, "SELECT count(*) FROM journal"));
    EXPECT_GE(n, before);
    EXPECT_LE(n, after);
    EXPECT_EQ(scalar(dest, "SELECT count(*) FROM filler"), 4000);
  }
}
