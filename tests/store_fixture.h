// Fixtures shared by the tests of the pricing store and the reservation and
// apartment rules: a fresh database in memory, raw SQL for arranging rows the
// rules would refuse, and a dump of every table's rows for before-and-after
// comparisons.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "db.h"
#include "sqlite.h"

namespace store_fixture {

// A database at the current schema, in memory.
inline sql::Connection fresh() {
  auto c = db::open(":memory:");
  if (!c) ADD_FAILURE() << c.error();
  return std::move(c).value();
}

inline void exec(sql::Connection& c, std::string_view batch) {
  auto r = c.exec(batch);
  ASSERT_TRUE(r.ok()) << r.error().message << "\n" << batch;
}

inline int64_t scalar(sql::Connection& c, std::string_view query) {
  auto r = c.query_int64(query);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message) << "\n" << query;
  return r.ok() ? *r : INT64_MIN;
}

// Checks that the file behind `c` passes SQLite's integrity check.
inline void expect_integrity_ok(sql::Connection& c) {
  auto check = c.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check.ok());
  ASSERT_TRUE(check->step().ok());
  EXPECT_EQ(*check->text_at(0), "ok");
}

// Every row of every table (SQLite's own included), each value quoted, in
// table and row order: two equal dumps mean equal data.
inline std::string dump(sql::Connection& c) {
  std::string out;
  auto tables = c.prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  EXPECT_TRUE(tables.ok());
  while (*tables->step()) {
    const std::string table = *tables->text_at(0);
    out += "== " + table + "\n";
    // quote() renders every storage class unambiguously.
    auto cols = c.prepare("SELECT group_concat('quote(\"' || name || '\")', ' || '','' || ') FROM "
                          "pragma_table_info('" + table + "')");
    EXPECT_TRUE(cols.ok());
    EXPECT_TRUE(*cols->step());
    const std::string expr = *cols->text_at(0);
    auto rows = c.prepare("SELECT " + expr + " FROM \"" + table + "\" ORDER BY rowid");
    EXPECT_TRUE(rows.ok()) << rows.error().message;
    while (*rows->step()) out += *rows->text_at(0) + "\n";
  }
  return out;
}

}  // namespace store_fixture
