// The tables of the issued documents and the document settings.
//
// The opener neither creates nor counts them: the document store creates each
// on first use, the schema catch-up creates all three, and the assistant
// relies on them through that catch-up. All of them run these statements and
// no others, so the tables are the same whoever made them.
#pragma once

#include <string>

namespace documents {

// One document of each kind per reservation; bytes stay NULL until the PDF is
// stored. The id is never reused (AUTOINCREMENT).
inline constexpr const char* kCreateIssuedDocuments =
    "CREATE TABLE IF NOT EXISTS issued_documents(id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "booking_id INTEGER NOT NULL REFERENCES bookings(id), kind TEXT NOT NULL, snapshot TEXT NOT NULL, "
    "bytes BLOB, UNIQUE(booking_id,kind));";

// Earlier versions of a re-issued voucher.
inline constexpr const char* kCreateVoucherRevisions =
    "CREATE TABLE IF NOT EXISTS voucher_revisions(id INTEGER PRIMARY KEY, "
    "document_id INTEGER NOT NULL REFERENCES issued_documents(id), snapshot TEXT NOT NULL, "
    "bytes BLOB NOT NULL, archived_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);";

// The single row of document settings.
inline constexpr const char* kCreateDocumentSettings =
    "CREATE TABLE IF NOT EXISTS document_settings(id INTEGER PRIMARY KEY CHECK(id=1), value TEXT NOT NULL);";

// The three statements as one batch, settings first, joined by a line feed
// and a space.
inline std::string document_tables_batch() {
  std::string batch = kCreateDocumentSettings;
  batch += "\n ";
  batch += kCreateIssuedDocuments;
  batch += "\n ";
  batch += kCreateVoucherRevisions;
  return batch;
}

}  // namespace documents
