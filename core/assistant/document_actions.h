// The assistant's issued documents: the view of one stored document with its
// token, and the two changing actions that issue a voucher or an invoice in
// two requests (prepare, then complete with the PDF the caller laid out).
//
// Both actions run inside the request journal's immediate transaction
// (journal.h); they neither begin nor end one. A new document's snapshot is
// built by the core from the stored reservation, the apartment's name and
// the document settings, and stored as compact JSON with sorted keys. The
// token is the SHA-256 of the compact array [snapshot text as a JSON string,
// PDF bytes as an array of numbers or null], so it changes with any change
// of the stored text or bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"
#include "result.h"
#include "sqlite.h"

namespace assistant_actions {

inline constexpr const char* kInvalidKind = "Invalid document kind";
inline constexpr const char* kCancelledNoDocs = "Cannot issue new documents for a cancelled reservation";
inline constexpr const char* kNoSettings = "Complete Document settings in Tidewell first";
inline constexpr const char* kInvalidPdf = "Invalid PDF or PDF too large";
inline constexpr const char* kInvoiceImmutable = "Issued invoice is immutable";
inline constexpr const char* kOnlyVouchers = "Only vouchers may be regenerated";
inline constexpr const char* kInvalidDocSnapshot = "Invalid snapshot";
inline constexpr const char* kPreserveIssueDate = "Preserve original issue date";
inline constexpr size_t kMaxPdfBytes = 10'000'000;

// The token of a stored document: SHA-256 of the compact JSON array of its
// snapshot text (as stored, written as a JSON string) and its bytes (null
// when there is no PDF).
std::string document_token(std::string_view snapshot_text, const std::optional<std::string>& bytes);

// The DocumentView of the document `id`: hasPdf, id, kind, snapshot (parsed)
// and token. "Query returned no rows" for an unknown id, the JSON reader's
// message for a stored snapshot that is not JSON.
Result<json::Value> document(sql::Connection& c, int64_t id);

// Whether `bytes` pass the assistant's PDF test: "%PDF-" and 5 to
// 10,000,000 bytes.
bool pdf_ok(std::string_view bytes);

// The bodies of prepare_document and complete_document.
Result<json::Value> prepare_document(sql::Connection& c, const json::Value& request);
Result<json::Value> complete_document(sql::Connection& c, const json::Value& request);

}  // namespace assistant_actions
