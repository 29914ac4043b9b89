// The issued document store: one voucher and one invoice per reservation,
// each with the snapshot it was laid out from and its PDF, and every earlier
// voucher version.
//
// Rules the store keeps: a document's id never changes; the first snapshot
// stored for a reservation and kind stays until a voucher is re-issued; an
// invoice's first PDF is final; a voucher's PDF is moved into
// voucher_revisions before it is replaced. Nothing here deletes a row.
//
// The interface lays the PDFs out; these functions only keep them. PDF bytes
// are held in a std::string. The checks made before the caller takes the
// database lock (check_kind, check_pdf, check_json) are separate functions;
// the rest runs on a connection the caller holds exclusively. After a failure
// inside a transaction the function rolls it back (ignoring the rollback's
// own failure), so nothing of its own writes remains.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"
#include "sqlite.h"

namespace documents {

inline constexpr const char* kInvalidKind = "Invalid document kind";
inline constexpr const char* kInvalidPdf = "Invalid PDF";
inline constexpr const char* kInvoiceFinal = "Issued invoices cannot be replaced.";

// `kind` is exactly "voucher" or "invoice".
Status check_kind(std::string_view kind);
// `bytes` is at least 4 bytes long and begins with "%PDF".
Status check_pdf(std::string_view bytes);
// `text` is one JSON value (any kind); the JSON reader's message otherwise.
Status check_json(std::string_view text);

// Finds or creates the document of `kind` for the reservation and answers the
// stored row as compact JSON text: {"bytes":null or [numbers],"id":N,
// "snapshot":"<stored text>"}. The first snapshot stored stays; `snapshot`
// is kept byte for byte when the row is new. Only a new row takes an id (the
// document number), so the numbers have no gaps. Creates issued_documents
// when it is missing. `kind` has passed check_kind and `snapshot` check_json.
Result<std::string> document_prepare(sql::Connection& c, int64_t booking_id, std::string_view kind,
                                     std::string_view snapshot);

// Stores `bytes` as the document's PDF unless it already has one, and
// answers the PDF now stored (the earlier one wins). No transaction: the one
// conditional UPDATE decides. `bytes` has passed check_pdf.
Result<std::string> document_complete(sql::Connection& c, int64_t id, std::string_view bytes);

// Re-issues a voucher: checks the PDF and the snapshot, then in one immediate
// transaction moves the current version into voucher_revisions (when it has a
// PDF) and stores the new snapshot and PDF. An invoice is refused unchanged.
Status voucher_complete(sql::Connection& c, int64_t id, std::string_view snapshot, std::string_view bytes);

}  // namespace documents
