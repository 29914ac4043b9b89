// Fuzz target: the readers of the database file. A notebook file may hold
// anything another program or a damaged disk put there, so every value the
// store reads back must give a value or one message, never a crash.
//
// One in-memory database is made once by the real migration scripts with
// NOT NULL taken out, CHECK constraints ignored, foreign keys off and the
// overlap triggers dropped: any column can then hold any storage class, and
// rows may contradict each other as a hand-edited file can. Each input is
// decoded into a few rows for the apartments, defaults, reservations,
// periods, rates and settings tables; each cell is NULL, an integer, a real,
// text of any bytes, a blob, or a value that the column would really hold.
// Inside a transaction that is rolled back afterwards, the commands that read
// the store then run on those rows: load_data and pricing_load, a quote, and
// one save of each kind (their checks read stored reservations, names and
// periods); so do the one-at-a-time reservation readers. What must hold: the
// handle is never poisoned and no command reports an internal error; every
// answer is UTF-8 and a value is JSON text; a snapshot lists every stored
// apartment and reservation; the ordered reading of the reservations fails
// exactly when and as the snapshot does and otherwise gives its order, for a
// holder that keeps all or some of them, and a reservation read by id is the
// snapshot's; what loaded before the saves still loads after them. A
// violation aborts.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "backup_err.h"
#include "commands.h"
#include "database.h"
#include "db.h"
#include "json.h"
#include "snapshot.h"
#include "sqlite.h"

namespace {

[[noreturn]] void violated(const char* what, std::string_view detail) {
  std::fprintf(stderr, "store_reader: %s: %.*s\n", what,
               static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()), detail.data());
  std::abort();
}

// A value a column really holds: an integer or a text.
struct Typical {
  bool is_text;
  int64_t i;
  const char* s;
};
constexpr Typical I(int64_t v) { return {false, v, nullptr}; }
constexpr Typical T(const char* v) { return {true, 0, v}; }

struct Column {
  const char* name;
  std::vector<Typical> typical;
};

struct Table {
  const char* name;
  int max_rows;
  std::vector<Column> columns;
};

const char* const kQuote =
    R"({"advancePercentBps":2500,"depositCents":12000,"apartmentId":1,"arrival":"2026-07-01",)"
    R"("departure":"2026-07-03","totalCents":48000,"nights":[{"date":"2026-07-01","period":"High",)"
    R"("cents":24000},{"date":"2026-07-02","period":"High","cents":24000}]})";

const std::vector<Table>& tables() {
  static const std::vector<Table> t = {
      {"apartments", 4,
       {{"id", {I(1), I(2), I(3)}},
        {"name", {T("Sea view"), T("Garden"), T("sea VIEW"), T(" ")}},
        {"adults", {I(1), I(2), I(4), I(100)}},
        {"children", {I(0), I(1), I(100)}},
        {"color", {T("sage"), T("blue"), T("terracotta"), T("lavender")}},
        {"archived", {I(0), I(1), I(2)}}}},
      {"apartment_defaults", 3,
       {{"apartment_id", {I(1), I(2), I(3)}}, {"adults", {I(1), I(2)}}, {"children", {I(0), I(1)}}}},
      {"bookings", 5,
       {{"id", {I(1), I(2), I(3), I(4)}},
        {"apartment_id", {I(1), I(2), I(3)}},
        {"guest", {T("Ana"), T("Ben Ward"), T("")}},
        {"email", {T(""), T("ana@example.com")}},
        {"phone", {T("")}},
        {"country", {T(""), T("HR")}},
        {"source", {T("Direct")}},
        {"arrival", {T("2026-07-01"), T("2026-07-03"), T("2024-02-29"), T("2026-13-01")}},
        {"departure", {T("2026-07-03"), T("2026-07-05"), T("2026-06-30"), T("2199-12-31")}},
        {"adults", {I(1), I(2), I(5)}},
        {"children", {I(0), I(1)}},
        {"total_cents", {I(0), I(48000), I(10000000000)}},
        {"deposit_cents", {I(0), I(12000)}},
        {"deposit_paid", {I(0), I(1)}},
        {"balance_paid", {I(0), I(1)}},
        {"currency", {T("EUR")}},
        {"notes", {T("")}},
        {"cancelled", {I(0), I(1)}},
        {"pricing_snapshot", {T(kQuote), T("null"), T("[]"), T("{}")}}}},
      {"pricing_periods", 4,
       {{"id", {I(1), I(2), I(3)}},
        {"name", {T("High"), T("Low")}},
        {"start_day", {T("06-01"), T("09-01"), T("01-01"), T("02-29"), T("6-1")}},
        {"end_day", {T("08-31"), T("05-31"), T("12-31"), T("02-28")}}}},
      {"apartment_rates", 6,
       {{"apartment_id", {I(1), I(2), I(3)}},
        {"period_id", {I(1), I(2), I(3)}},
        {"cents", {I(0), I(24000), I(10000000000)}}}},
  };
  return t;
}

// Binds one cell: the provider decides its storage class and value.
int bind_cell(FuzzedDataProvider& in, sqlite3_stmt* st, int index, const Column& col) {
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: return sqlite3_bind_null(st, index);
    case 1: return sqlite3_bind_int64(st, index, in.ConsumeIntegralInRange<int64_t>(-2, 12));
    case 2: return sqlite3_bind_int64(st, index, in.ConsumeIntegral<int64_t>());
    case 3: return sqlite3_bind_double(st, index, in.ConsumeFloatingPoint<double>());
    case 4: {
      const std::string s = in.ConsumeRandomLengthString(64);
      return sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    case 5: {
      const std::string s = in.ConsumeRandomLengthString(64);
      return sqlite3_bind_blob(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    default: {
      const Typical& t = col.typical[in.ConsumeIntegralInRange<size_t>(0, col.typical.size() - 1)];
      return t.is_text ? sqlite3_bind_text(st, index, t.s, -1, SQLITE_STATIC) : sqlite3_bind_int64(st, index, t.i);
    }
  }
}

// Writes the rows the input describes. A row the table refuses (a repeated
// key, an id that is not an integer) is left out.
Status write_rows(FuzzedDataProvider& in, sql::Connection& c) {
  for (const Table& t : tables()) {
    std::string names, marks;
    for (size_t i = 0; i < t.columns.size(); ++i) {
      names += (i ? "," : "") + std::string(t.columns[i].name);
      marks += i ? ",?" : "?";
    }
    const std::string insert = "INSERT OR IGNORE INTO " + std::string(t.name) + "(" + names + ") VALUES(" + marks + ")";
    // The strict layer binds no reals or blobs: write through SQLite itself.
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(c.raw(), insert.c_str(), -1, &raw, nullptr) != SQLITE_OK)
      return fail(sqlite3_errmsg(c.raw()));
    const int rows = in.ConsumeIntegralInRange<int>(0, t.max_rows);
    for (int r = 0; r < rows; ++r) {
      for (size_t i = 0; i < t.columns.size(); ++i)
        if (bind_cell(in, raw, static_cast<int>(i + 1), t.columns[i]) != SQLITE_OK) {
          sqlite3_finalize(raw);
          return fail(sqlite3_errmsg(c.raw()));
        }
      (void)sqlite3_step(raw);  // a refused row is simply absent
      sqlite3_reset(raw);
      sqlite3_clear_bindings(raw);
    }
    sqlite3_finalize(raw);
  }
  // The settings row: kept, changed to any cell, or gone.
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: break;
    case 1:
      if (auto r = c.exec("DELETE FROM pricing_settings"); !r) return fail(r.error().message);
      break;
    default: {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(c.raw(), "UPDATE pricing_settings SET advance_percent_bps=?", -1, &raw, nullptr) !=
          SQLITE_OK)
        return fail(sqlite3_errmsg(c.raw()));
      static const Column bps{"advance_percent_bps", {I(0), I(3000), I(10000), I(10001), I(-1)}};
      bind_cell(in, raw, 1, bps);
      (void)sqlite3_step(raw);
      sqlite3_finalize(raw);
    }
  }
  return {};
}

Database open() {
  auto opened = sql::Connection::open_memory();
  if (!opened) violated("open", opened.error().message);
  sql::Connection c = std::move(opened).value();
  if (auto r = c.exec("PRAGMA foreign_keys=OFF; PRAGMA ignore_check_constraints=1;"); !r)
    violated("pragmas", r.error().message);
  for (int v = 1; v <= db::kSchemaVersion; ++v) {
    std::string script(db::migration_script(v));
    for (size_t at; (at = script.find("NOT NULL")) != std::string::npos;) script.erase(at, 8);
    if (auto r = c.exec("BEGIN;" + script + "COMMIT;"); !r) violated("migration", r.error().message);
  }
  if (auto r = c.exec("DROP TRIGGER bookings_no_overlap_insert; DROP TRIGGER bookings_no_overlap_update;"); !r)
    violated("triggers", r.error().message);
  return Database(":memory:", std::move(c));
}

void exec(Database& db, const char* sql) {
  auto r = db.with([&](sql::Connection& c) { return backup::lift(c.exec(sql)); });
  if (!r) violated(sql, r.error());
}

int64_t count(Database& db, const char* table) {
  auto r = db.with([&](sql::Connection& c) {
    return backup::lift(c.query_int64(std::string("SELECT count(*) FROM ") + table));
  });
  if (!r) violated("count", r.error());
  return *r;
}

// Runs one request and checks its answer; answers the parsed value, or null
// for a message.
json::Value request(Database& db, std::string_view message) {
  const auto a = commands::handle_message(db, message);
  if (db.poisoned()) violated("handle poisoned", std::string(message) + " -> " + a.text);
  if (sql::utf8_error(a.text)) violated("answer is not UTF-8", a.text);
  if (!a.ok) {
    if (a.text.empty() || a.text.rfind("Internal error", 0) == 0) violated("message", a.text);
    return nullptr;
  }
  auto v = json::parse(a.text);
  if (!v) violated("answer is not JSON", v.error() + ": " + a.text);
  return std::move(*v);
}

// Keeps the ids of the reservations offered: all of them, or (every == 2)
// those with even ids.
struct IdHolder : db::BookingHolder {
  explicit IdHolder(int every) : every(every) {}
  Result<bool> offer(const Booking& b) override {
    if (every == 2 && *b.id % 2 != 0) return false;
    kept.push_back(*b.id);
    return true;
  }
  void clear() override { kept.clear(); }
  int every;
  std::vector<int64_t> kept;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Database* db = new Database(open());  // kept for the whole run
  FuzzedDataProvider in(data, size);

  exec(*db, "BEGIN");
  auto written = db->with([&](sql::Connection& c) { return write_rows(in, c); });
  if (!written) violated("writing the rows", written.error());

  const json::Value snapshot = request(*db, R"({"command":"load_data"})");
  if (!snapshot.is_null()) {
    if (snapshot["apartments"].size() != static_cast<size_t>(count(*db, "apartments")) ||
        snapshot["bookings"].size() != static_cast<size_t>(count(*db, "bookings")))
      violated("snapshot", "does not list every stored row");
  }
  // The ordered reading that load_data and list_bookings share agrees with
  // the snapshot, also for a holder that keeps only some reservations.
  const auto snapshot_ids = db->with([&](sql::Connection& c) -> Result<std::vector<int64_t>> {
    auto s = db::snapshot(c, "");
    if (!s) return s.failure();
    std::vector<int64_t> ids;
    for (const auto& b : s->bookings) ids.push_back(*b.id);
    return ids;
  });
  for (int every : {1, 2}) {
    IdHolder holder(every);
    auto ordered = db->with([&](sql::Connection& c) { return db::read_ordered(c, holder); });
    if (ordered.ok() != snapshot_ids.ok() || ordered.ok() != !snapshot.is_null() ||
        (!ordered && ordered.error() != snapshot_ids.error()))
      violated("read_ordered", "fails otherwise than the snapshot");
    if (!ordered) continue;
    std::vector<int64_t> ids, expected;
    for (size_t k : ordered->order) ids.push_back(holder.kept.at(k));
    for (size_t k = 0; k < snapshot_ids->size(); ++k)
      if (every == 1 || (*snapshot_ids)[k] % 2 == 0) expected.push_back((*snapshot_ids)[k]);
    if (ids != expected) violated("read_ordered", "orders otherwise than the snapshot");
  }
  for (int64_t id = 1; id <= 4; ++id) {
    auto one = db->with([&](sql::Connection& c) { return db::booking(c, id); });
    if (snapshot.is_null()) continue;  // that row may be the unreadable one
    const json::Value* listed = nullptr;
    for (const auto& b : snapshot["bookings"])
      if (b["id"] == id) listed = &b;
    if (!one || one->has_value() != (listed != nullptr) || (listed && (*one)->serialize() != *listed))
      violated("booking by id", "disagrees with the snapshot");
  }

  const json::Value prices = request(*db, R"({"command":"pricing_load"})");
  (void)request(*db, R"({"command":"pricing_quote","args":{"apartmentId":1,"arrival":"2026-06-28","departure":"2026-07-04"}})");
  (void)request(*db, R"({"command":"save_booking","args":{"booking":{"apartmentId":1,"guest":"Eve","email":"","phone":"","country":"","source":"Direct","arrival":"2026-07-01","departure":"2026-07-04","adults":1,"children":0,"totalCents":0,"depositCents":0,"depositPaid":false,"balancePaid":false,"currency":"EUR","notes":"","cancelled":false}}})");
  (void)request(*db, R"({"command":"save_apartment","args":{"apartment":{"id":1,"name":"Garden","adults":1,"children":0,"color":"sage","archived":false}}})");
  (void)request(*db, R"({"command":"pricing_save","args":{"period":{"name":"Mid","startDay":"06-15","endDay":"06-20"},"rates":[{"apartmentId":1,"periodId":0,"cents":100}]}})");
  // What the saves wrote, the readers read back.
  if (!snapshot.is_null() && request(*db, R"({"command":"load_data"})").is_null())
    violated("load_data", "fails after a save");
  if (!prices.is_null() && request(*db, R"({"command":"pricing_load"})").is_null())
    violated("pricing_load", "fails after a save");
  exec(*db, "ROLLBACK");
  return 0;
}
