// The issued document store: preparing a document, storing its PDF once, and
// re-issuing a voucher with its earlier version kept.
#include "documents.h"

#include <cassert>

#include "backup_err.h"
#include "document_schema.h"
#include "json.h"

namespace documents {
namespace {

// Ends a failed immediate transaction: ROLLBACK while one is still open
// (SQLite may already have rolled it back itself), its own failure ignored.
void roll_back(sql::Connection& c) {
  if (!c.autocommit()) (void)c.exec("ROLLBACK");
}

// Runs `body` inside "BEGIN IMMEDIATE" ... "COMMIT"; after any failure of the
// body or of the COMMIT the transaction is rolled back.
template <class Body>
auto immediate(sql::Connection& c, Body&& body) -> decltype(body()) {
  if (auto r = c.exec("BEGIN IMMEDIATE"); !r) return fail(backup::err(r.error()));
  auto out = body();
  if (!out) {
    roll_back(c);
    return out;
  }
  if (auto r = c.exec("COMMIT"); !r) {
    roll_back(c);
    return fail(backup::err(r.error()));
  }
  return out;
}

}  // namespace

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
  return immediate(c, [&]() -> Result<std::string> {
    auto select = c.prepare("SELECT id,snapshot,bytes FROM issued_documents WHERE booking_id=?1 AND kind=?2");
    if (!select) return fail(backup::err(select.error()));
    if (auto r = select->bind(1, booking_id); !r) return fail(backup::err(r.error()));
    if (auto r = select->bind(2, kind); !r) return fail(backup::err(r.error()));
    auto found = select->step();
    if (!found) return fail(backup::err(found.error()));
    if (!*found) {
      // Inserted only when absent: an insert that adds nothing would still
      // use up a value of the id sequence, and document numbers have no gaps.
      // The write lock is held, so nothing can add the row in between. A
      // missing reservation fails here with the engine's foreign-key message.
      auto insert = c.prepare("INSERT INTO issued_documents(booking_id,kind,snapshot) VALUES(?1,?2,?3)");
      if (!insert) return fail(backup::err(insert.error()));
      if (auto r = insert->bind(1, booking_id); !r) return fail(backup::err(r.error()));
      if (auto r = insert->bind(2, kind); !r) return fail(backup::err(r.error()));
      if (auto r = insert->bind(3, snapshot); !r) return fail(backup::err(r.error()));
      if (auto r = insert->run(); !r) return fail(backup::err(r.error()));
      if (auto r = select->reset(); !r) return fail(backup::err(r.error()));
      if (auto r = select->row(); !r) return fail(backup::err(r.error()));
    }
    auto id = select->int64_at(0);
    if (!id) return fail(backup::err(id.error()));
    auto stored = select->text_at(1);
    if (!stored) return fail(backup::err(stored.error()));
    auto bytes = select->opt_blob_at(2);
    if (!bytes) return fail(backup::err(bytes.error()));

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
  auto update = c.prepare("UPDATE issued_documents SET bytes=?1 WHERE id=?2 AND bytes IS NULL");
  if (!update) return fail(backup::err(update.error()));
  if (auto r = update->bind_blob(1, bytes); !r) return fail(backup::err(r.error()));
  if (auto r = update->bind(2, id); !r) return fail(backup::err(r.error()));
  if (auto r = update->run(); !r) return fail(backup::err(r.error()));

  auto select = c.prepare("SELECT bytes FROM issued_documents WHERE id=?1");
  if (!select) return fail(backup::err(select.error()));
  if (auto r = select->bind(1, id); !r) return fail(backup::err(r.error()));
  if (auto r = select->row(); !r) return fail(backup::err(r.error()));
  return backup::lift(select->blob_at(0));
}

Status voucher_complete(sql::Connection& c, int64_t id, std::string_view snapshot, std::string_view bytes) {
  if (auto r = check_pdf(bytes); !r) return r;
  if (auto r = check_json(snapshot); !r) return r;
  return immediate(c, [&]() -> Status {
    auto select = c.prepare("SELECT kind FROM issued_documents WHERE id=?1");
    if (!select) return fail(backup::err(select.error()));
    if (auto r = select->bind(1, id); !r) return fail(backup::err(r.error()));
    if (auto r = select->row(); !r) return fail(backup::err(r.error()));
    auto kind = select->text_at(0);
    if (!kind) return fail(backup::err(kind.error()));
    if (*kind != "voucher") return fail(kInvoiceFinal);

    if (auto r = c.exec(kCreateVoucherRevisions); !r) return fail(backup::err(r.error()));
    // The current version moves into the history only when it has a PDF.
    auto archive = c.prepare(
        "INSERT INTO voucher_revisions(document_id,snapshot,bytes) "
        "SELECT id,snapshot,bytes FROM issued_documents WHERE id=?1 AND bytes IS NOT NULL");
    if (!archive) return fail(backup::err(archive.error()));
    if (auto r = archive->bind(1, id); !r) return fail(backup::err(r.error()));
    if (auto r = archive->run(); !r) return fail(backup::err(r.error()));

    auto update = c.prepare("UPDATE issued_documents SET snapshot=?1,bytes=?2 WHERE id=?3");
    if (!update) return fail(backup::err(update.error()));
    if (auto r = update->bind(1, snapshot); !r) return fail(backup::err(r.error()));
    if (auto r = update->bind_blob(2, bytes); !r) return fail(backup::err(r.error()));
    if (auto r = update->bind(3, id); !r) return fail(backup::err(r.error()));
    if (auto r = update->run(); !r) return fail(backup::err(r.error()));
    return {};
  });
}

}  // namespace documents
