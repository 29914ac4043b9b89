// The issued document store: preparing a document, storing its PDF once, and
// re-issuing a voucher with its earlier version kept.
#include "documents.h"

#include <cassert>

#include "backup_err.h"
#include "document_schema.h"
#include "json.h"
#include "query.h"
#include "savepoint.h"

namespace documents {

Status check_kind(std::string_view kind) {
  if (kind == "voucher" || kind == "invoice") return {};
  return fail(kInvalidKind);
}

Status check_pdf(std::string_view bytes) {
  if (bytes.size() >= 4 && bytes.substr(0, 4) == "%PDF") return {};
  return fail(kInvalidPdf);
}

Status check_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return v.failure();
  return {};
}

Result<std::string> document_prepare(sql::Connection& c, int64_t booking_id, std::string_view kind,
                                     std::string_view snapshot) {
  assert(check_kind(kind).ok());
  // Outside the transaction: the table stays even when the rest fails.
  if (auto r = c.exec(kCreateIssuedDocuments); !r) return fail(backup::err(r.error()));
  return db::immediate(c, [&]() -> Result<std::string> {
    constexpr const char* kFind = "SELECT id,snapshot,bytes FROM issued_documents WHERE booking_id=?1 AND kind=?2";
    auto found = query::first(c, kFind, booking_id, kind);
    if (!found) return found.failure();
    if (!*found) {
      // Inserted only when absent: an insert that adds nothing would still
      // use up a value of the id sequence, and document numbers have no gaps.
      // The write lock is held, so nothing can add the row in between. A
      // missing reservation fails here with the engine's foreign-key message.
      if (auto r = query::run(c, "INSERT INTO issued_documents(booking_id,kind,snapshot) VALUES(?1,?2,?3)",
                              booking_id, kind, snapshot);
          !r)
        return r.failure();
      auto inserted = query::row(c, kFind, booking_id, kind);
      if (!inserted) return inserted.failure();
      found->emplace(std::move(inserted).value());
    }
    const sql::Statement& select = **found;
    auto id = backup::lift(select.int64_at(0));
    if (!id) return id.failure();
    auto stored = backup::lift(select.text_at(1));
    if (!stored) return stored.failure();
    auto bytes = backup::lift(select.opt_blob_at(2));
    if (!bytes) return bytes.failure();

    // Keys in sorted order: bytes, id, snapshot (always a string).
    std::string out = "{\"bytes\":";
    if (*bytes) json::write_bytes(out, **bytes);
    else out += "null";
    out += ",\"id\":";
    json::write_int(out, *id);
    out += ",\"snapshot\":";
    json::write_string(out, *stored);
    out += '}';
    return out;
  });
}

Result<std::string> document_complete(sql::Connection& c, int64_t id, std::string_view bytes) {
  assert(check_pdf(bytes).ok());
  // The condition makes the first stored PDF win; a row that has one, or no
  // row at all, is left alone without an error.
  if (auto r = query::run(c, "UPDATE issued_documents SET bytes=?1 WHERE id=?2 AND bytes IS NULL",
                          query::Blob{bytes}, id);
      !r)
    return r.failure();
  auto select = query::row(c, "SELECT bytes FROM issued_documents WHERE id=?1", id);
  if (!select) return select.failure();
  return backup::lift(select->blob_at(0));
}

Status voucher_complete(sql::Connection& c, int64_t id, std::string_view snapshot, std::string_view bytes) {
  if (auto r = check_pdf(bytes); !r) return r;
  if (auto r = check_json(snapshot); !r) return r;
  return db::immediate(c, [&]() -> Status {
    auto select = query::row(c, "SELECT kind FROM issued_documents WHERE id=?1", id);
    if (!select) return select.failure();
    auto kind = backup::lift(select->text_at(0));
    if (!kind) return kind.failure();
    if (*kind != "voucher") return fail(kInvoiceFinal);

    if (auto r = c.exec(kCreateVoucherRevisions); !r) return fail(backup::err(r.error()));
    // The current version moves into the history only when it has a PDF.
    if (auto r = query::run(c,
                            "INSERT INTO voucher_revisions(document_id,snapshot,bytes) "
                            "SELECT id,snapshot,bytes FROM issued_documents WHERE id=?1 AND bytes IS NOT NULL",
                            id);
        !r)
      return r;
    return query::run(c, "UPDATE issued_documents SET snapshot=?1,bytes=?2 WHERE id=?3", snapshot,
                      query::Blob{bytes}, id);
  });
}

}  // namespace documents
