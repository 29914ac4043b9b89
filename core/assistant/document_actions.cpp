// The assistant's document view, prepare_document and complete_document.
#include "document_actions.h"

#include "assistant_actions.h"
#include "backup_err.h"
#include "base64.h"
#include "changes.h"
#include "query.h"
#include "read_actions.h"
#include "request_helpers.h"
#include "text.h"

namespace assistant_actions {
namespace {

using json::Value;

// The id of the document of `booking_id` and `kind`, or nothing.
Result<std::optional<int64_t>> find_document(sql::Connection& c, int64_t booking_id, const std::string& kind) {
  // Answers the first matching row's id, or nothing when the booking has no document of that kind.
  auto found = query::first(c, "SELECT id FROM issued_documents WHERE booking_id=? AND kind=?", booking_id, kind);
  if (!found) return found.failure();
  if (!*found) return std::optional<int64_t>();
  auto v = backup::lift((*found)->int64_at(0));
  if (!v) return v.failure();
  return std::optional<int64_t>(*v);
}

Result<Value> settings(sql::Connection& c) {
  auto st = c.prepare("SELECT value FROM document_settings WHERE id=1");
  // A failure to prepare, a missing row, a non-text value or an unreadable text all report
  // kNoSettings. Only a JSON parse error keeps its own message.
  if (!st) return fail(kNoSettings);
  if (auto r = st->row(); !r) return fail(kNoSettings);
  if (st->type_at(0) != sql::Type::Text) return fail(kNoSettings);
  auto t = st->text_at(0);
  if (!t) return fail(kNoSettings);
  auto v = json::parse(*t);
  if (!v) return fail(err(v.error()));
  return std::move(v).value();
}

// A non-string value counts as blank, as does a string holding only whitespace.
bool blank(const Value& v) { return !v.is_string() || text::trim(v.get_ref<const std::string&>()).empty(); }

Result<std::string> apartment_name(sql::Connection& c, const Value& booking) {
  auto st = query::row(c, "SELECT name FROM apartments WHERE id=?", integer(booking, "apartmentId"));
  if (!st) return st.failure();
  return backup::lift(st->text_at(0));
}

}  // namespace

std::string document_token(std::string_view snapshot_text, const std::optional<std::string>& bytes) {
  // The digest covers the stored snapshot text and the PDF bytes, or null before any PDF. Storing
  // a PDF or a new snapshot therefore changes the token, which complete_document uses as its stale
  // check.
  std::string digested = "[";
  json::write_string(digested, snapshot_text);
  digested += ',';
  if (bytes)
    json::write_bytes(digested, *bytes);
  else
    digested += "null";
  digested += ']';
  return hash(digested);
}

Result<Value> document(sql::Connection& c, int64_t id) {
  auto st = query::row(c, "SELECT kind,snapshot,bytes FROM issued_documents WHERE id=?", id);
  if (!st) return st.failure();
  auto kind = backup::lift(st->text_at(0));
  if (!kind) return kind.failure();
  auto snapshot = backup::lift(st->text_at(1));
  if (!snapshot) return snapshot.failure();
  auto bytes = backup::lift(st->opt_blob_at(2));
  if (!bytes) return bytes.failure();
  auto parsed = json::parse(*snapshot);
  if (!parsed) return fail(err(parsed.error()));
  Value view = Value::object();
  view["hasPdf"] = bytes->has_value();
  view["id"] = id;
  view["kind"] = *kind;
  view["snapshot"] = std::move(parsed).value();
  // The token is taken from the raw stored text, not the parsed view.
  view["token"] = document_token(*snapshot, *bytes);
  return view;
}

bool pdf_ok(std::string_view bytes) {
  // A PDF must be at least the five header bytes, at most kMaxPdfBytes, and start with "%PDF-".
  return bytes.size() >= 5 && bytes.size() <= kMaxPdfBytes && bytes.substr(0, 5) == "%PDF-";
}

Result<Value> prepare_document(sql::Connection& c, const Value& request) {
  auto booking_id = id(request);
  if (!booking_id) return booking_id.failure();
  auto kind = text(request, "kind");
  if (!kind) return kind.failure();
  if (*kind != "invoice" && *kind != "voucher") return fail(kInvalidKind);

  auto found = find_document(c, *booking_id, *kind);
  if (!found) return found.failure();
  // An existing document is answered as it stands, before the stale check. Only a voucher with
  // regenerate set to boolean true goes on to be rendered again; an invoice never does.
  if (*found) {
    auto view = document(c, **found);
    if (!view) return view;
    const bool regenerate = at(request, "regenerate") == Value(true);
    if (!regenerate || *kind == "invoice") return view;
  }

  auto current = assistant::booking(c, *booking_id);
  if (!current) return current.failure();
  // New documents and re-renders both need `expected` to match the stored booking.
  if (auto s = same(*current, at(request, "expected")); !s) return s.failure();
  if (at(*current, "cancelled") == Value(true)) return fail(kCancelledNoDocs);

  auto tmpl = settings(c);
  if (!tmpl) return tmpl.failure();
  // Both template fields must be non-blank strings before any document is produced.
  for (const char* key : {"Owner name", "Property address"})
    if (blank(at(*tmpl, key))) return fail("Complete " + std::string(key) + " in Document settings");

  auto issue_date = text(request, "issueDate");
  if (!issue_date) return issue_date.failure();
  if (auto s = valid_date(*issue_date); !s) return s.failure();

  // Missing details become an empty object, and the snapshot stores them as given.
  Value details = request.contains("details") ? request["details"] : Value::object();
  if (*kind == "voucher") {
    auto deposit = integer(*current, "depositCents");
    // The advance due date is required only for a positive deposit; a missing, null or zero
    // deposit skips it.
    if (deposit && *deposit > 0) {
      auto due = text(details, "advanceDueDate");
      if (!due) return due.failure();
      if (auto s = valid_date(*due); !s) return s.failure();
    }
  }

  auto apartment = apartment_name(c, *current);
  if (!apartment) return apartment.failure();

  Value snapshot = Value::object();
  snapshot["apartment"] = std::move(apartment).value();
  snapshot["booking"] = *current;
  snapshot["details"] = std::move(details);
  snapshot["issueDate"] = *issue_date;
  snapshot["template"] = std::move(tmpl).value();

  if (*found) {
    // A re-render: the fresh snapshot keeps the first issue date; nothing is
    // written until complete_document brings its PDF.
    auto view = document(c, **found);
    if (!view) return view;
    snapshot["issueDate"] = at((*view)["snapshot"], "issueDate");
    (*view)["renderSnapshot"] = std::move(snapshot);
    return view;
  }

  // The new row has no bytes, so its token covers null until complete_document stores a PDF.
  if (auto r = query::run(c, "INSERT INTO issued_documents(booking_id,kind,snapshot) VALUES(?1,?2,?3)", *booking_id,
                          *kind, json::dump(snapshot));
      !r)
    return r.failure();
  return document(c, c.last_insert_rowid());
}

Result<Value> complete_document(sql::Connection& c, const Value& request) {
  auto doc_id = id(request);
  if (!doc_id) return doc_id.failure();
  auto view = document(c, *doc_id);
  if (!view) return view;
  // A request without a token compares null against the stored token and is refused as stale.
  if (at(*view, "token") != at(request, "token")) return fail(kStale);

  auto encoded = text(request, "pdfBase64");
  if (!encoded) return encoded.failure();
  auto pdf = base64::decode(*encoded);
  if (!pdf) return fail(err(pdf.error()));
  if (!pdf_ok(*pdf)) return fail(kInvalidPdf);

  const bool is_invoice = (*view)["kind"] == Value("invoice");
  const bool has_pdf = (*view)["hasPdf"] == Value(true);
  // An invoice accepts its PDF only once; a voucher may receive a new one.
  if (is_invoice && has_pdf) return fail(kInvoiceImmutable);

  const Value* chosen = &(*view)["snapshot"];
  if (request.is_object() && request.contains("renderSnapshot")) {
    // Only vouchers accept a new render snapshot. Its booking must still equal the stored booking,
    // and its issue date must be the one first issued.
    if ((*view)["kind"] != Value("voucher")) return fail(kOnlyVouchers);
    auto booking_id = integer(at((*view)["snapshot"], "booking"), "id");
    if (!booking_id) return fail(kInvalidDocSnapshot);
    auto current = assistant::booking(c, *booking_id);
    if (!current) return current.failure();
    const Value& render = request["renderSnapshot"];
    if (auto s = same(*current, at(render, "booking")); !s) return s.failure();
    if (!equal(at(render, "issueDate"), at((*view)["snapshot"], "issueDate"))) return fail(kPreserveIssueDate);
    chosen = &render;
  }

  // Before a voucher's PDF is replaced, the previous snapshot and bytes are copied to
  // voucher_revisions. An invoice with a PDF was refused above, so it never reaches this step.
  if (has_pdf) {
    if (auto r = query::run(c,
                            "INSERT INTO voucher_revisions(document_id,snapshot,bytes) "
                            "SELECT id,snapshot,bytes FROM issued_documents WHERE id=?",
                            *doc_id);
        !r)
      return r.failure();
  }

  // The snapshot and bytes are updated together, which changes the token the answer carries.
  if (auto r = query::run(c, "UPDATE issued_documents SET snapshot=?,bytes=? WHERE id=?", json::dump(*chosen),
                          query::Blob{*pdf}, *doc_id);
      !r)
    return r.failure();
  return document(c, *doc_id);
}

}  // namespace assistant_actions
