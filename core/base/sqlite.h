// A thin, strict layer over the SQLite C interface.
//
// Every call answers a Result whose error is an sql::Error: SQLite's own
// message when SQLite gave one (a trigger's RAISE text, a failed constraint),
// otherwise this layer's description (a query that returned no row, a column
// of the wrong storage class, text that is not UTF-8). Texts are bound and
// read with explicit byte lengths, and every column is read back with its
// storage class checked: an INTEGER column must hold an integer, a TEXT column
// text, and NULL is accepted only where the caller asks for an optional value.
// backup::err turns an sql::Error into the message an operation answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sql {

struct Error {
  int code = 0;         // SQLite's result code, or 0 for this layer's own faults
  std::string message;  // the text an operation passes on
};

template <class T>
using Res = Result<T, Error>;
using Done = Res<void>;

// The description of a query that had to return a row and returned none.
inline constexpr const char* kNoRows = "Query returned no rows";

class Statement;

// The storage classes of SQLite values, numbered as SQLite numbers them.
enum class Type { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

// An open database connection; closed when the object goes away.
class Connection {
 public:
  Connection() = default;
  Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens (and creates, when absent) the file read-write, without SQLite's
  // own mutexes: a connection is used by one thread at a time.
  static Res<Connection> open(const std::string& path);
  // A private in-memory database.
  static Res<Connection> open_memory();

  Done busy_timeout(int milliseconds);
  // Runs a batch of statements separated by semicolons.
  Done exec(std::string_view batch);
  Res<Statement> prepare(std::string_view sql);
  // Runs one query that must answer one row whose first column is an integer.
  Res<int64_t> query_int64(std::string_view sql);

  int64_t last_insert_rowid() const;
  int64_t changes() const;
  bool autocommit() const;
  sqlite3* raw() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // The error SQLite reports for the connection's last failed call.
  Error last_error(int code) const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A prepared statement. Parameters are numbered from 1, columns from 0.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept : st_(o.st_), db_(o.db_) { o.st_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Done bind(int index, int64_t value);
  Done bind(int index, std::string_view text);
  Done bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Done bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Done bind(int index, const std::optional<std::string>& text);
  // Binds bytes as a BLOB of exactly their length (an empty one included,
  // never NULL).
  Done bind_blob(int index, std::string_view bytes);
  Done bind_null(int index);

  // Steps once: true when a row is ready, false when the statement is done.
  Res<bool> step();
  // Steps to completion of a statement that answers no rows.
  Done run();
  // Steps once and insists on a row (kNoRows otherwise).
  Done row();
  Done reset();

  int column_count() const;
  // Raw cell access for readers that decide by the value actually stored:
  // the storage class of a column of the current row, and its value read
  // without conversion or checks (call only for the matching class). Text
  // and BLOB bytes are read with their length, so NUL bytes survive; a view
  // stays valid until the next step, reset or read of the same column.
  Type type_at(int column) const;
  int64_t raw_int64_at(int column) const;
  double raw_double_at(int column) const;
  std::string_view raw_text_at(int column) const;
  std::string_view raw_blob_at(int column) const;
  // Strictly typed column readers.
  Res<int64_t> int64_at(int column) const;
  Res<std::optional<int64_t>> opt_int64_at(int column) const;
  Res<std::string> text_at(int column) const;
  Res<std::optional<std::string>> opt_text_at(int column) const;
  // text_at's checks without the copy: valid as a raw view is.
  Res<std::string_view> text_view_at(int column) const;
  // Accepts an integer column holding 0 or 1.
  Res<bool> bool_at(int column) const;
  // A BLOB column's bytes, read with their length: a zero-length BLOB is
  // an empty value, not NULL.
  Res<std::string> blob_at(int column) const;
  Res<std::optional<std::string>> opt_blob_at(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* st, sqlite3* db) : st_(st), db_(db) {}
  Error type_error(int column, const char* wanted) const;
  sqlite3_stmt* st_ = nullptr;
  sqlite3* db_ = nullptr;
};

// Checks that bytes are well-formed UTF-8; on failure, answers the offset of
// the first bad byte.
std::optional<size_t> utf8_error(std::string_view bytes);

}  // namespace sql
