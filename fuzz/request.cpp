// Fuzz target: the whole request path of the window, from the page's message
// text through the command table, argument decoding, the rules and the pricing
// checks to the database and back.
//
// One in-memory notebook is opened with the real migrations and filled once
// through the commands themselves with a few apartments, periods, rates and
// reservations. Each input is a few page messages, one a line (so that a
// save can be followed by a change of what it saved), and every input meets
// the same notebook. The messages run twice: first as the window runs them,
// each command its own transaction, after which the notebook is copied back
// from a pristine copy; then inside one transaction that is rolled back, where
// the saves nest as they do inside the assistant's transactions (commands that
// must begin their own transaction refuse there). Any answer is acceptable;
// what must hold is:
//   - the handle is never poisoned and no command reports an internal error;
//   - every answer (value or message) is UTF-8, and a value is JSON text;
//   - a message is at most 4 KiB, however long the values it echoes;
//   - no command leaves a transaction open, nor ends the caller's;
//   - a refused request leaves every table as it was, and a save that
//     answers an id has stored a row with that id;
//   - a reservation or apartment save is refused by the rules' own checks,
//     never by a constraint or trigger of the schema;
//   - load_data and pricing_load still answer values afterwards.
// A violation aborts, which libFuzzer reports with the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "backup_err.h"
#include "commands.h"
#include "database.h"
#include "db.h"
#include "json.h"
#include "sqlite.h"

namespace {

constexpr int kMaxRequests = 8;
constexpr size_t kMaxMessage = 4096;

[[noreturn]] void violated(const char* what, std::string_view detail) {
  std::fprintf(stderr, "request: %s: %.*s\n", what, static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()),
               detail.data());
  std::abort();
}

// A command that must answer a value; answers its text.
std::string must(Database& db, std::string_view message) {
  auto a = commands::handle_message(db, message);
  if (!a.ok) violated("setup request refused", std::string(message) + " -> " + a.text);
  return a.text;
}

void exec(Database& db, const char* sql) {
  auto r = db.with([&](sql::Connection& c) { return backup::lift(c.exec(sql)); });
  if (!r) violated(sql, r.error());
}

bool in_transaction(Database& db) {
  auto r = db.with([](sql::Connection& c) -> Result<bool> { return !c.autocommit(); });
  if (!r) violated("transaction state", r.error());
  return *r;
}

// Copies the whole of database `from` over database `to`.
void copy(sql::Connection& to, sql::Connection& from) {
  sqlite3_backup* b = sqlite3_backup_init(to.raw(), "main", from.raw(), "main");
  if (!b) violated("copy", sqlite3_errmsg(to.raw()));
  const int rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) violated("copy", sqlite3_errstr(rc));
}

struct Notebook {
  Database db;
  sql::Connection pristine;  // the notebook as filled, for restore()

  static Database open() {
    auto c = db::open(":memory:");
    if (!c) violated("open", c.error());
    return Database(":memory:", std::move(c).value());
  }

  Notebook() : db(open()) {
    must(db, R"({"command":"save_apartment","args":{"apartment":{"id":null,"name":"Sea view","adults":4,"children":2,"color":"sage","archived":false,"defaultAdults":2,"defaultChildren":1}}})");
    must(db, R"({"command":"save_apartment","args":{"apartment":{"name":"Garden","adults":2,"children":0,"color":"blue","archived":false}}})");
    must(db, R"({"command":"save_apartment","args":{"apartment":[null,"Old loft",3,1,"terracotta",false]}})");
    must(db, R"({"command":"pricing_save","args":{"period":{"id":null,"name":"High season","startDay":"06-01","endDay":"08-31"},"rates":[{"apartmentId":1,"periodId":0,"cents":12000},{"apartmentId":2,"periodId":0,"cents":8000},{"apartmentId":3,"periodId":0,"cents":9500}]}})");
    must(db, R"({"command":"pricing_save","args":{"period":{"id":null,"name":"Low season","startDay":"09-01","endDay":"05-31"},"rates":[{"apartmentId":1,"periodId":0,"cents":7000},{"apartmentId":2,"periodId":0,"cents":5000}]}})");
    must(db, R"({"command":"advance_save","args":{"percentBps":2500}})");
    const std::string quote =
        must(db, R"({"command":"pricing_quote","args":{"apartmentId":1,"arrival":"2026-07-01","departure":"2026-07-05"}})");
    auto q = json::parse(quote);
    if (!q) violated("quote", q.error());
    std::string snapshot;
    json::write_string(snapshot, quote);
    const std::string total = std::to_string((*q)["totalCents"].get<int64_t>());
    const std::string deposit = std::to_string((*q)["depositCents"].get<int64_t>());
    must(db, R"({"command":"save_booking","args":{"booking":{"id":null,"apartmentId":1,"guest":"Ana Horvat","email":"ana@example.com","phone":"+385 91 000 0000","country":"HR","source":"Direct","arrival":"2026-07-01","departure":"2026-07-05","adults":2,"children":1,"totalCents":)" +
                 total + R"(,"depositCents":)" + deposit +
                 R"(,"depositPaid":true,"balancePaid":false,"currency":"EUR","notes":"Late arrival","cancelled":false,"pricingSnapshot":)" +
                 snapshot + "}}}");
    must(db, R"({"command":"save_booking","args":{"booking":{"id":null,"apartmentId":2,"guest":"Ben Ward","email":"","phone":"","country":"GB","source":"Booking.com","arrival":"2026-08-10","departure":"2026-08-17","adults":2,"children":0,"totalCents":56000,"depositCents":0,"depositPaid":false,"balancePaid":false,"currency":"EUR","notes":"","cancelled":false,"pricingSnapshot":null}}})");
    must(db, R"({"command":"save_booking","args":{"booking":{"id":null,"apartmentId":1,"guest":"Cleo Martin","email":"","phone":"","country":"FR","source":"Direct","arrival":"2026-07-03","departure":"2026-07-06","adults":1,"children":0,"totalCents":21000,"depositCents":5000,"depositPaid":true,"balancePaid":false,"currency":"EUR","notes":"","cancelled":true,"pricingSnapshot":null}}})");
    must(db, R"({"command":"save_booking","args":{"booking":[null,3,"Dora Kovač","","","","Airbnb","2026-09-01","2026-09-03",3,1,14000,3500,false,false,"EUR","",false]}})");
    must(db, R"({"command":"save_apartment","args":{"apartment":{"id":3,"name":"Old loft","adults":3,"children":1,"color":"terracotta","archived":true}}})");
    must(db, R"({"command":"load_data"})");
    must(db, R"({"command":"pricing_load"})");
    if (in_transaction(db)) violated("setup", "left a transaction open");
    auto p = sql::Connection::open_memory();
    if (!p) violated("open", p.error().message);
    pristine = std::move(p).value();
    (void)db.with([&](sql::Connection& c) -> Status {
      copy(pristine, c);
      return {};
    });
  }

  // Puts the notebook back as it was filled.
  void restore() {
    (void)db.with([&](sql::Connection& c) -> Status {
      if (!c.autocommit()) violated("restore", "a transaction is open");
      copy(c, pristine);
      return {};
    });
  }
};

void check_text(const char* what, const commands::Answer& a) {
  if (sql::utf8_error(a.text)) violated(what, "answer is not UTF-8: " + a.text);
  if (!a.ok) {
    if (a.text.empty()) violated(what, "empty message");
    if (a.text.rfind("Internal error", 0) == 0) violated(what, a.text);
    // Messages echo outside values cut short (a few hundred characters at
    // most), never a whole long value.
    if (a.text.size() > kMaxMessage) violated(what, "message of " + std::to_string(a.text.size()) + " bytes: " + a.text);
    return;
  }
  // Checked without building the value: the snapshot is the largest answer.
  json::Lexer lx(a.text);
  if (auto v = lx.skip_value(); !v) violated(what, "answer is not JSON: " + v.error() + ": " + a.text);
  if (auto v = lx.finish(); !v) violated(what, "answer is not JSON: " + v.error() + ": " + a.text);
}

// Runs the input's requests, one a line, and checks every answer and the
// transaction state after each; then load_data and pricing_load must answer.
// Every row of every table with its storage classes: equal dumps, equal
// data. Tables without rows leave no trace, so a table created empty is no
// change.
std::string dump(Database& db) {
  auto r = db.with([](sql::Connection& c) -> Result<std::string> {
    sqlite3* h = c.raw();
    std::vector<std::string> tables;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &st, nullptr))
      return fail(sqlite3_errmsg(h));
    while (sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    std::string out;
    for (const std::string& t : tables) {
      if (sqlite3_prepare_v2(h, ("SELECT * FROM \"" + t + "\"").c_str(), -1, &st, nullptr)) return fail(sqlite3_errmsg(h));
      while (sqlite3_step(st) == SQLITE_ROW) {
        out += t;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          const int type = sqlite3_column_type(st, i);
          out += '|';
          out += static_cast<char>('0' + type);
          if (type == SQLITE_INTEGER) {
            out += std::to_string(sqlite3_column_int64(st, i));
          } else if (type == SQLITE_FLOAT) {
            char d[32];
            std::snprintf(d, sizeof d, "%.17g", sqlite3_column_double(st, i));
            out += d;
          } else if (type != SQLITE_NULL) {
            const void* p = sqlite3_column_blob(st, i);
            const int n = sqlite3_column_bytes(st, i);
            out += std::to_string(n) + ':';
            if (n > 0) out.append(static_cast<const char*>(p), static_cast<size_t>(n));
          }
        }
        out += '\n';
      }
      sqlite3_finalize(st);
    }
    return out;
  });
  if (!r) violated("dump", r.error());
  return std::move(r).value();
}

// The command a message names, or "".
std::string command_of(std::string_view message) {
  auto v = json::parse(message);
  if (!v || !v->is_object() || !v->contains("command") || !(*v)["command"].is_string()) return {};
  return (*v)["command"].get<std::string>();
}

// The table in which a save command stores the row whose id it answers.
const char* saved_table(const std::string& command) {
  if (command == "save_booking") return "bookings";
  if (command == "save_apartment") return "apartments";
  if (command == "pricing_save") return "pricing_periods";
  return nullptr;
}

// The reservation and apartment rules check everything the table's
// constraints and triggers would refuse, with messages of their own: one of
// SQLite's texts means a case the rules let through. (The pricing save leaves
// the rates' range, key and apartment to the table on purpose.)
bool schema_refused(const std::string& command, const std::string& message) {
  if (command != "save_booking" && command != "save_apartment") return false;
  return message.find("constraint failed") != std::string::npos ||
         message.find("These dates overlap another booking.") != std::string::npos;
}

// Runs the input's requests, one a line, and checks every answer and the
// transaction state after each: a refused request changed nothing, and the id
// a save answers is stored. Then load_data and pricing_load must answer.
void run(Database& db, std::string_view input, bool nested) {
  std::string before = dump(db);
  for (int n = 0; n < kMaxRequests && !input.empty(); ++n) {
    const size_t end = input.find('\n');
    const std::string_view message = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    // The backup commands write archives into folders the request names;
    // a fuzzer must not fill the disk with them, so they are left out here
    // (their decoding and checks have tests of their own).
    if (auto parsed = json::parse(message); parsed && parsed->is_object() && parsed->contains("command") &&
                                            (*parsed)["command"].is_string() &&
                                            (*parsed)["command"].get_ref<const std::string&>().rfind("backup_", 0) == 0)
      continue;
    const auto answer = commands::handle_message(db, message);
    if (db.poisoned()) violated("handle poisoned", answer.text);
    check_text("answer", answer);
    if (in_transaction(db) != nested)
      violated(nested ? "a command ended the caller's transaction" : "a command left a transaction open",
               std::string(message) + " -> " + answer.text);
    std::string after = dump(db);
    if (!answer.ok && after != before)
      violated("a refused request left a change behind", std::string(message) + " -> " + answer.text);
    const std::string command = command_of(message);
    if (!answer.ok && schema_refused(command, answer.text))
      violated("the schema refused what the rules let through", std::string(message) + " -> " + answer.text);
    if (const char* table = answer.ok ? saved_table(command) : nullptr) {
      auto id = json::parse(answer.text);
      if (!id || !id->is_number_integer()) violated("a save answered no id", answer.text);
      const std::string query = std::string("SELECT count(*) FROM ") + table + " WHERE id=" + answer.text;
      auto found = db.with([&](sql::Connection& c) { return backup::lift(c.query_int64(query)); });
      if (!found || *found != 1) violated("a save's id is not stored", std::string(message) + " -> " + answer.text);
    }
    before = std::move(after);
  }
  const auto loaded = commands::handle_message(db, R"({"command":"load_data"})");
  if (!loaded.ok) violated("load_data after the requests", loaded.text);
  check_text("load_data", loaded);
  const auto prices = commands::handle_message(db, R"({"command":"pricing_load"})");
  if (!prices.ok) violated("pricing_load after the requests", prices.text);
  check_text("pricing_load", prices);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Notebook* nb = new Notebook();  // kept for the whole run
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // As the window runs them: each command is its own transaction.
  run(nb->db, input, false);
  nb->restore();
  // As the assistant runs the saves: inside a caller's transaction.
  exec(nb->db, "BEGIN");
  run(nb->db, input, true);
  exec(nb->db, "ROLLBACK");  // still open after every request: run checked it
  return 0;
}
