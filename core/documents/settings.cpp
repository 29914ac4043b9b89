// The document settings store: loading and saving the one settings text.
#include "settings.h"

#include "backup_err.h"
#include "document_schema.h"
#include "query.h"

namespace documents {

Result<std::string> template_load(sql::Connection& c) {
  if (auto r = c.exec(kCreateDocumentSettings); !r) return fail(backup::err(r.error()));
  // Only "nothing stored yet" reads as "{}". A failure of the database
  // itself (a file busy past the timeout, an I/O error) is answered as its
  // message: an empty answer would let the settings screen save its empty
  // form over the owner's real settings.
  auto select = c.prepare("SELECT value FROM document_settings WHERE id=1");
  if (!select) return fail(backup::err(select.error()));
  auto found = select->step();
  if (!found) return fail(backup::err(found.error()));
  if (!*found) return std::string("{}");
  auto value = select->text_at(0);
  if (!value) return std::string("{}");
  return std::move(value).value();
}

Status template_save(sql::Connection& c, std::string_view value) {
  return query::run(
      c, "INSERT INTO document_settings(id,value) VALUES(1,?1) ON CONFLICT(id) DO UPDATE SET value=excluded.value",
      value);
}

}  // namespace documents
