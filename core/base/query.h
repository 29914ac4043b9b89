// Statements in one call each: prepare, bind the arguments to ?1, ?2, ... in
// order, and step, with every SQLite failure answered as its message through
// backup::err (the way every floor turns an SQLite failure into the message
// an operation answers).
//
// An argument binds by its type: an integer or a boolean (1 or 0) as an
// integer, a text (std::string, std::string_view, a literal) as text, an
// empty std::optional or nullptr as NULL, and query::Blob as a BLOB of
// exactly its bytes. Columns are read from the statement itself, each
// through backup::lift.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "backup_err.h"
#include "result.h"
#include "sqlite.h"

namespace query {

// Bytes bound as a BLOB (an empty one included, never NULL).
struct Blob {
  std::string_view bytes;
};

template <class T>
Status bind_one(sql::Statement& st, int index, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return backup::lift(st.bind(index, int64_t{value ? 1 : 0}));
  } else if constexpr (std::is_integral_v<T>) {
    return backup::lift(st.bind(index, static_cast<int64_t>(value)));
  } else if constexpr (std::is_same_v<T, Blob>) {
    return backup::lift(st.bind_blob(index, value.bytes));
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return backup::lift(st.bind_null(index));
  } else if constexpr (std::is_same_v<T, std::optional<int64_t>>) {
    return value ? bind_one(st, index, *value) : backup::lift(st.bind_null(index));
  } else {
    return backup::lift(st.bind(index, value));
  }
}

// Binds the arguments to ?1, ?2, ... of a prepared statement, in order.
template <class... A>
Status bind(sql::Statement& st, const A&... args) {
  int index = 0;
  Status bound;
  ((bound = bound.ok() ? bind_one(st, ++index, args) : bound), ...);
  return bound;
}

// Prepares `sql` and binds the arguments to ?1, ?2, ... in order.
template <class... A>
Result<sql::Statement> prepare(sql::Connection& c, std::string_view sql, const A&... args) {
  auto st = backup::lift(c.prepare(sql));
  if (!st) return st;
  if (auto bound = bind(*st, args...); !bound) return bound.failure();
  return st;
}

// Runs a statement that answers no rows.
template <class... A>
Status run(sql::Connection& c, std::string_view sql, const A&... args) {
  auto st = prepare(c, sql, args...);
  if (!st) return st.failure();
  return backup::lift(st->run());
}

// The statement standing on its one row: a query without a row answers
// sql::kNoRows.
template <class... A>
Result<sql::Statement> row(sql::Connection& c, std::string_view sql, const A&... args) {
  auto st = prepare(c, sql, args...);
  if (!st) return st;
  if (auto r = backup::lift(st->row()); !r) return r.failure();
  return st;
}

// The statement standing on its first row, or nothing when there is none.
template <class... A>
Result<std::optional<sql::Statement>> first(sql::Connection& c, std::string_view sql, const A&... args) {
  auto st = prepare(c, sql, args...);
  if (!st) return st.failure();
  auto more = backup::lift(st->step());
  if (!more) return more.failure();
  if (!*more) return std::optional<sql::Statement>();
  return std::optional<sql::Statement>(std::move(st).value());
}

// The single boolean an EXISTS query answers.
template <class... A>
Result<bool> exists(sql::Connection& c, std::string_view sql, const A&... args) {
  auto st = row(c, sql, args...);
  if (!st) return st.failure();
  return backup::lift(st->bool_at(0));
}

}  // namespace query
