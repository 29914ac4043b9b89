// The step that turns a failure of the SQLite layer into the message an
// operation answers (backup::err).
//
// It belongs to backup and restore by name, but the store and everything
// above it answer SQLite failures through it, so it lives in the base. The
// CSV and ZIP forms of the same step live with the backup module.
#pragma once

#include <string>

#include "sqlite.h"

namespace backup {

// The message of an SQLite-layer failure: SQLite's own text where it gave one
// (a trigger's RAISE, a failed constraint), otherwise the layer's description.
// Never fails.
std::string err(const sql::Error& e);

// Passes an SQLite-layer result on as a Result carrying a message.
template <class T>
Result<T> lift(sql::Res<T>&& r) {
  if (r.ok()) {
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(r).value();
  }
  return fail(err(r.error()));
}

}  // namespace backup
