// Backup and restore of the whole store.
//
// For now this holds the module's error step: every failure of the SQLite
// layer (and later of CSV and ZIP handling) becomes the message text an
// operation answers through backup::err.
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
