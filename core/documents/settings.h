// The document settings store: the owner's details every voucher and invoice
// carries, kept as one JSON text in the single row of document_settings.
//
// The core never looks inside the text beyond the interface's check that it
// is JSON (documents::check_json, made before the database lock): it is
// stored and answered byte for byte, spacing and key order included.
#pragma once

#include <string>
#include <string_view>

#include "result.h"
#include "sqlite.h"

namespace documents {

// The stored settings text, or "{}" when there is none to read (no row yet,
// a value that is not text). Creates the table when it is missing. A failure
// to create the table or to run the query (a busy file, an I/O error) is
// answered as SQLite's message, never as "{}".
Result<std::string> template_load(sql::Connection& c);

// Stores `value` (which has passed check_json) unchanged as the settings, in
// one statement in autocommit mode. Does not create the table: before the
// first template_load it fails with SQLite's missing-table message.
Status template_save(sql::Connection& c, std::string_view value);

}  // namespace documents
