// The strict SQLite layer: connections, statements and typed column reads.
#include "sqlite.h"

#include "text.h"

#include <sqlite3.h>

#include <cassert>
#include <climits>
#include <cstring>

namespace sql {
namespace {

// Names SQLite's storage class codes for type_error messages. Any code outside the four listed,
// SQLITE_NULL included, reads as "Null".
const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// Answers the byte offset where the first invalid UTF-8 sequence starts, or nothing when all of s
// is valid. An empty s is valid.
std::optional<size_t> utf8_error(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      // A set high bit in any of the eight bytes leaves the fast path. For "abcdefgh" the mask
      // test is zero and i jumps by 8.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {  // the short texts' bytes
      ++i;
      continue;
    }
    size_t bad = 0;
    const size_t len = text::utf8_sequence(reinterpret_cast<const unsigned char*>(s.data()) + i, n - i, &bad);
    // A length of 0 from text::utf8_sequence marks the sequence starting at i as invalid, so i is
    // the offset answered.
    if (len == 0) return i;
    i += len;
  }
  return std::nullopt;
}

// ---- Connection ----

Connection& Connection::operator=(Connection&& o) noexcept {
  // Without the self check, closing db_ first would close the very handle that is about to be
  // kept.
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

Res<Connection> Connection::open(const std::string& path) {
  sqlite3* db = nullptr;
  // NOMUTEX leaves the connection unguarded against concurrent use from several threads. CREATE
  // makes the file when it is missing.
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The handle is wrapped before rc is tested, so a handle that sqlite3_open_v2 allocates even on
  // failure is closed by the Connection's destructor.
  Connection c(db);
  // With no handle, only the generic text for the code is available.
  if (rc != SQLITE_OK) return Failure<Error>{Error{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)}};
  // Extended codes make Error.code carry the precise cause, such as SQLITE_CONSTRAINT_UNIQUE
  // rather than SQLITE_CONSTRAINT.
  sqlite3_extended_result_codes(db, 1);
  return c;
}

Res<Connection> Connection::open_memory() {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(":memory:", &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection c(db);
  if (rc != SQLITE_OK) return Failure<Error>{Error{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)}};
  sqlite3_extended_result_codes(db, 1);
  return c;
}

Error Connection::last_error(int code) const {
  // sqlite3_errmsg reports the connection's latest failure, so this must be called right after the
  // call that failed.
  return Error{code, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code)};
}

Done Connection::busy_timeout(int ms) {
  // Busy waits retry for up to ms milliseconds. Zero or less removes the handler, so a locked
  // database fails at once.
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return Failure<Error>{last_error(rc)};
  return {};
}

Done Connection::exec(std::string_view batch) {
  // sqlite3_exec needs a terminated string; walk the batch with prepare so
  // that embedded lengths are honoured.
  const char* p = batch.data();
  const char* end = batch.data() + batch.size();
  while (p < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    // The byte count bounds the parse to the view. tail is set just past the first statement,
    // where the next turn starts.
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &st, &tail);
    if (rc != SQLITE_OK) return Failure<Error>{last_error(rc)};
    p = tail;
    if (!st) continue;  // white space or a comment
    Statement s(st, db_);
    for (;;) {
      // Each statement runs to completion and its rows are dropped. A failure stops the batch with
      // the earlier statements already applied.
      auto r = s.step();
      if (!r) return r.failure();
      if (!*r) break;
    }
  }
  return {};
}

Res<Statement> Connection::prepare(std::string_view text) {
  sqlite3_stmt* st = nullptr;
  // Only the first statement of text is prepared, and anything after it is ignored.
  int rc = sqlite3_prepare_v2(db_, text.data(), static_cast<int>(text.size()), &st, nullptr);
  if (rc != SQLITE_OK) return Failure<Error>{last_error(rc)};
  if (!st) return Failure<Error>{Error{SQLITE_MISUSE, "Empty statement"}};
  return Statement(st, db_);
}

// Answers the first column of the first row, which must hold an integer. A query with no row
// answers kNoRows.
Res<int64_t> Connection::query_int64(std::string_view text) {
  auto st = prepare(text);
  if (!st) return st.failure();
  if (auto r = st->row(); !r) return r.failure();
  return st->int64_at(0);
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int64_t Connection::changes() const { return sqlite3_changes64(db_); }
// True while no transaction is open. Savepoint and db::immediate use it to decide whether to begin
// or to roll back.
bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

// ---- Statement ----

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (st_) sqlite3_finalize(st_);
    st_ = o.st_;
    db_ = o.db_;
    o.st_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (st_) sqlite3_finalize(st_);
}

static Done bind_result(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return {};
  return Failure<Error>{Error{rc, sqlite3_errmsg(db)}};
}

Done Statement::bind(int index, int64_t value) {
  return bind_result(db_, sqlite3_bind_int64(st_, index, value));
}

Done Statement::bind(int index, std::string_view text) {
  // Lengths above INT_MAX answer SQLITE_TOOBIG before the cast to int could wrap.
  if (text.size() > static_cast<size_t>(INT_MAX))
    return Failure<Error>{Error{SQLITE_TOOBIG, "string or blob too big"}};
  // A zero-length view may have a null data pointer, which SQLite would bind
  // as NULL; bind an empty text instead.
  const char* data = text.data() ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes now, so text may end as soon as bind returns.
  return bind_result(db_, sqlite3_bind_text(st_, index, data, static_cast<int>(text.size()),
                                            SQLITE_TRANSIENT));
}

Done Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Done Statement::bind_blob(int index, std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(INT_MAX))
    return Failure<Error>{Error{SQLITE_TOOBIG, "string or blob too big"}};
  // A null data pointer would bind NULL; an empty BLOB keeps a pointer.
  const char* data = bytes.data() ? bytes.data() : "";
  return bind_result(db_, sqlite3_bind_blob(st_, index, data, static_cast<int>(bytes.size()),
                                            SQLITE_TRANSIENT));
}

Done Statement::bind_null(int index) { return bind_result(db_, sqlite3_bind_null(st_, index)); }

// Answers true on a row and false when done. On failure the error is taken first, then the
// statement is reset so it can run again from the start.
Res<bool> Statement::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error e{rc, sqlite3_errmsg(db_)};
  sqlite3_reset(st_);
  return Failure<Error>{std::move(e)};
}

Done Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return r.failure();
    if (!*r) return {};
  }
}

Done Statement::row() {
  auto r = step();
  if (!r) return r.failure();
  if (!*r) return Failure<Error>{Error{0, kNoRows}};
  return {};
}

Done Statement::reset() {
  sqlite3_clear_bindings(st_);
  return bind_result(db_, sqlite3_reset(st_));
}

int Statement::column_count() const { return sqlite3_column_count(st_); }

Type Statement::type_at(int column) const { return static_cast<Type>(sqlite3_column_type(st_, column)); }

// There is no type check here: SQLite converts the stored value, and a NULL reads as 0.
int64_t Statement::raw_int64_at(int column) const { return sqlite3_column_int64(st_, column); }

double Statement::raw_double_at(int column) const { return sqlite3_column_double(st_, column); }

std::string_view Statement::raw_text_at(int column) const {
  const unsigned char* p = sqlite3_column_text(st_, column);
  // The byte count is asked for after the text, so it is the length of the converted text form.
  const int n = sqlite3_column_bytes(st_, column);
  // A NULL or empty text gives an empty view. Any view stays valid only until the next step, reset
  // or finalize.
  if (!p || n <= 0) return {};
  return {reinterpret_cast<const char*>(p), static_cast<size_t>(n)};
}

std::string_view Statement::raw_blob_at(int column) const {
  const void* p = sqlite3_column_blob(st_, column);
  const int n = sqlite3_column_bytes(st_, column);
  if (!p || n <= 0) return {};
  return {static_cast<const char*>(p), static_cast<size_t>(n)};
}

// For example, column 2 named body holding NULL where text is wanted gives "Invalid column type
// Null at index: 2, name: body (expected Text)".
Error Statement::type_error(int column, const char* wanted) const {
  const char* name = sqlite3_column_name(st_, column);
  std::string msg = "Invalid column type ";
  msg += storage_class_name(sqlite3_column_type(st_, column));
  msg += " at index: " + std::to_string(column) + ", name: " + (name ? name : "?");
  msg += " (expected ";
  msg += wanted;
  msg += ")";
  return Error{0, std::move(msg)};
}

Res<int64_t> Statement::int64_at(int column) const {
  // The check is strict: a REAL 1.0 or the text "1" fails rather than converting.
  if (sqlite3_column_type(st_, column) != SQLITE_INTEGER)
    return Failure<Error>{type_error(column, "Integer")};
  return static_cast<int64_t>(sqlite3_column_int64(st_, column));
}

Res<std::optional<int64_t>> Statement::opt_int64_at(int column) const {
  if (sqlite3_column_type(st_, column) == SQLITE_NULL) return std::optional<int64_t>{};
  auto v = int64_at(column);
  if (!v) return v.failure();
  return std::optional<int64_t>{*v};
}

Res<bool> Statement::bool_at(int column) const {
  auto v = int64_at(column);
  if (!v) return v.failure();
  // Only 0 and 1 pass. A value of 2 answers "Integer 2 out of range for a boolean at index: ...".
  if (*v != 0 && *v != 1) {
    const char* name = sqlite3_column_name(st_, column);
    return Failure<Error>{Error{0, "Integer " + std::to_string(*v) + " out of range for a boolean at index: " +
                                       std::to_string(column) + ", name: " + (name ? name : "?")}};
  }
  return *v == 1;
}

Res<std::string_view> Statement::text_view_at(int column) const {
  if (sqlite3_column_type(st_, column) != SQLITE_TEXT)
    return Failure<Error>{type_error(column, "Text")};
  const std::string_view s = raw_text_at(column);
  // The text is checked here, so an invalid sequence fails with its byte offset instead of
  // travelling on as a string.
  if (auto bad = utf8_error(s)) {
    const char* name = sqlite3_column_name(st_, column);
    return Failure<Error>{Error{0, "Invalid UTF-8 sequence at byte " + std::to_string(*bad) +
                                       " in column index: " + std::to_string(column) +
                                       ", name: " + (name ? name : "?")}};
  }
  return s;
}

Res<std::string> Statement::text_at(int column) const {
  auto s = text_view_at(column);
  if (!s) return s.failure();
  return std::string(*s);
}

Res<std::optional<std::string>> Statement::opt_text_at(int column) const {
  if (sqlite3_column_type(st_, column) == SQLITE_NULL) return std::optional<std::string>{};
  auto v = text_at(column);
  if (!v) return v.failure();
  return std::optional<std::string>{std::move(*v)};
}

Res<std::string> Statement::blob_at(int column) const {
  if (sqlite3_column_type(st_, column) != SQLITE_BLOB)
    return Failure<Error>{type_error(column, "Blob")};
  const void* p = sqlite3_column_blob(st_, column);
  int n = sqlite3_column_bytes(st_, column);
  // A zero-length BLOB may have a null pointer, so it is answered without reading p.
  if (n == 0) return std::string();
  return std::string(static_cast<const char*>(p), static_cast<size_t>(n));
}

Res<std::optional<std::string>> Statement::opt_blob_at(int column) const {
  if (sqlite3_column_type(st_, column) == SQLITE_NULL) return std::optional<std::string>{};
  auto v = blob_at(column);
  if (!v) return v.failure();
  return std::optional<std::string>{std::move(*v)};
}

}  // namespace sql
