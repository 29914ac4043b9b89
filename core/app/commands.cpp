// The command table: names, argument decoding and answers.
//
// Each row decodes its arguments in order (the first that fails answers the
// invalid-argument message and no body runs), then runs its body under the
// database guard and answers the value as compact JSON text. A row says
// plainly whether its command is synchronous or asynchronous; the commands
// that show dialogs or start the default handler reach them through the
// Host, never through GTK.
#include "commands.h"

#include <functional>

#include "backup_commands.h"
#include "booking_rows.h"
#include "documents.h"
#include "email_draft.h"
#include "json.h"
#include "pricing.h"
#include "quote.h"
#include "records.h"
#include "rules.h"
#include "settings.h"
#include "snapshot.h"
#include "text.h"
#include "ticket_store.h"

namespace commands {
namespace {

using json::Value;

Answer ok(std::string json_text) { return {true, std::move(json_text)}; }
Answer refused(std::string message) { return {false, std::move(message)}; }

std::string id_text(int64_t id) {
  std::string out;
  json::write_int(out, id);
  return out;
}

// Answers a body's Result<int64_t> as a JSON number.
Answer id_answer(const Result<int64_t>& r) { return r ? ok(id_text(*r)) : refused(r.error()); }
// Answers a body's Status as null.
Answer null_answer(const Status& r) { return r ? ok("null") : refused(r.error()); }

Result<int64_t> i64_arg(const Value& args, std::string_view command, std::string_view key) {
  auto v = json::command_arg(args, command, key);
  if (!v) return v.failure();
  int64_t out = 0;
  if (auto r = json::read(**v, out); !r) return fail(json::invalid_args(key, command, r.error()));
  return out;
}

Result<std::string> text_arg(const Value& args, std::string_view command, std::string_view key) {
  auto v = json::command_arg(args, command, key);
  if (!v) return v.failure();
  std::string out;
  if (auto r = json::read(**v, out); !r) return fail(json::invalid_args(key, command, r.error()));
  return out;
}

// A byte array: integers 0 to 255, one byte each.
Result<std::string> bytes_arg(const Value& args, std::string_view command, std::string_view key) {
  auto v = json::command_arg(args, command, key);
  if (!v) return v.failure();
  std::string out;
  if (auto r = json::read_bytes(**v, out); !r) return fail(json::invalid_args(key, command, r.error()));
  return out;
}

// Answers a text as a JSON string.
Answer text_answer(const Result<std::string>& r) {
  if (!r) return refused(r.error());
  std::string out;
  json::write_string(out, *r);
  return ok(std::move(out));
}

// Answers bytes as a JSON array of numbers.
Answer bytes_answer(std::string_view bytes) {
  std::string out;
  json::write_bytes(out, bytes);
  return ok(std::move(out));
}

// Only the reading holds the lock, and SQLite's read lock with it. The text
// is written after, from the rows as read: as it is, or, once it reaches
// the size from which the host packs answers, in ASCII straight into its
// compression.
Answer load_data(const Host& host, Database& db, const Value&) {
  auto rows = db.with([](sql::Connection& c) { return db::snapshot_rows(c); });
  if (host.after_read) host.after_read();
  if (!rows) return refused(rows.error());
  AnswerText out(host.pack_from);
  SnapshotText text(out.out(), false);
  text.apartments(rows->apartments);
  Booking b;
  for (size_t k = 0; k < rows->booking_count(); ++k) {
    rows->booking(k, b);
    text.booking(b);
    if (out.ascii()) text.set_ascii();
  }
  text.end(db.path());
  auto answer = out.finish();
  if (!answer) return refused(answer.error());
  return {true, std::move(answer->text), answer->packed};
}

Answer save_booking(Database& db, const Value& args) {
  auto booking = Booking::from_command(args);
  if (!booking) return refused(booking.error());
  return id_answer(db.with([&](sql::Connection& c) { return db::save_booking(c, *booking); }));
}

Answer save_apartment(Database& db, const Value& args) {
  auto apartment = Apartment::from_command(args);
  if (!apartment) return refused(apartment.error());
  return id_answer(db.with([&](sql::Connection& c) { return db::save_apartment(c, *apartment); }));
}

Answer pricing_load(Database& db, const Value&) {
  auto prices = db.with([](sql::Connection& c) { return pricing::pricing_load(c); });
  if (!prices) return refused(prices.error());
  return ok(prices->serialize());
}

Answer pricing_save(Database& db, const Value& args) {
  auto period = Period::from_command(args);
  if (!period) return refused(period.error());
  auto rates = Rate::list_from_command(args);
  if (!rates) return refused(rates.error());
  return id_answer(db.with([&](sql::Connection& c) { return pricing::pricing_save(c, *period, *rates); }));
}

Answer pricing_delete(Database& db, const Value& args) {
  auto id = i64_arg(args, "pricing_delete", "id");
  if (!id) return refused(id.error());
  return null_answer(db.with([&](sql::Connection& c) { return pricing::pricing_delete(c, *id); }));
}

Answer advance_save(Database& db, const Value& args) {
  auto bps = i64_arg(args, "advance_save", "percentBps");
  if (!bps) return refused(bps.error());
  if (auto r = pricing::check_advance_percent(*bps); !r) return refused(r.error());  // before the lock
  return null_answer(db.with([&](sql::Connection& c) { return pricing::advance_save(c, *bps); }));
}

Answer pricing_quote(Database& db, const Value& args) {
  auto apartment = i64_arg(args, "pricing_quote", "apartmentId");
  if (!apartment) return refused(apartment.error());
  auto arrival = text_arg(args, "pricing_quote", "arrival");
  if (!arrival) return refused(arrival.error());
  auto departure = text_arg(args, "pricing_quote", "departure");
  if (!departure) return refused(departure.error());
  auto quote = db.with([&](sql::Connection& c) { return pricing::pricing_quote(c, *apartment, *arrival, *departure); });
  if (!quote) return refused(quote.error());
  return ok(quote->serialize());
}

Answer template_load(Database& db, const Value&) {
  return text_answer(db.with([](sql::Connection& c) { return documents::template_load(c); }));
}

Answer template_save(Database& db, const Value& args) {
  auto value = text_arg(args, "template_save", "value");
  if (!value) return refused(value.error());
  if (auto r = documents::check_json(*value); !r) return refused(r.error());  // before the lock
  return null_answer(db.with([&](sql::Connection& c) { return documents::template_save(c, *value); }));
}

Answer document_prepare(Database& db, const Value& args) {
  auto booking = i64_arg(args, "document_prepare", "bookingId");
  if (!booking) return refused(booking.error());
  auto kind = text_arg(args, "document_prepare", "kind");
  if (!kind) return refused(kind.error());
  auto snapshot = text_arg(args, "document_prepare", "snapshot");
  if (!snapshot) return refused(snapshot.error());
  if (auto r = documents::check_kind(*kind); !r) return refused(r.error());  // before the lock
  if (auto r = documents::check_json(*snapshot); !r) return refused(r.error());
  return text_answer(db.with(
      [&](sql::Connection& c) { return documents::document_prepare(c, *booking, *kind, *snapshot); }));
}

Answer voucher_complete(Database& db, const Value& args) {
  auto id = i64_arg(args, "voucher_complete", "id");
  if (!id) return refused(id.error());
  auto snapshot = text_arg(args, "voucher_complete", "snapshot");
  if (!snapshot) return refused(snapshot.error());
  auto bytes = bytes_arg(args, "voucher_complete", "bytes");
  if (!bytes) return refused(bytes.error());
  // Every check, the PDF's included, is made with the lock held.
  auto r = db.with([&](sql::Connection& c) { return documents::voucher_complete(c, *id, *snapshot, *bytes); });
  if (!r) return refused(r.error());
  return bytes_answer(*bytes);
}

Answer document_complete(Database& db, const Value& args) {
  auto id = i64_arg(args, "document_complete", "id");
  if (!id) return refused(id.error());
  auto bytes = bytes_arg(args, "document_complete", "bytes");
  if (!bytes) return refused(bytes.error());
  if (auto r = documents::check_pdf(*bytes); !r) return refused(r.error());  // before the lock
  auto stored = db.with([&](sql::Connection& c) { return documents::document_complete(c, *id, *bytes); });
  if (!stored) return refused(stored.error());
  return bytes_answer(*stored);
}

// No lock is taken: the PDF leaves through the cache folder and the
// default handler. Runs on the main thread, so drafts are written one after
// another.
Answer email_pdf(const Host& host, Database&, const Value& args) {
  auto bytes = bytes_arg(args, "email_pdf", "bytes");
  if (!bytes) return refused(bytes.error());
  auto filename = text_arg(args, "email_pdf", "filename");
  if (!filename) return refused(filename.error());
  auto email = text_arg(args, "email_pdf", "email");
  if (!email) return refused(email.error());
  if (auto r = email_draft::check_attachment(*bytes, *filename, *email); !r) return refused(r.error());
  if (!host.dialogs) return refused(kNoDialogs);
  auto folder = email_draft::cache_folder(host.identifier);
  if (!folder) return refused(folder.error());
  auto path = email_draft::write_draft(*folder, *bytes, *filename, *email, email_draft::now_ns());
  if (!path) return refused(path.error());
  if (auto r = host.dialogs->open_with_default(*path); !r) return refused(email_draft::kOpenFailed + r.error());
  return ok("null");  // the draft stays in the cache folder either way
}

// Asynchronous: waits on the save panel. No lock is taken.
Answer export_pdf(const Host& host, Database&, const Value& args) {
  auto bytes = bytes_arg(args, "export_pdf", "bytes");
  if (!bytes) return refused(bytes.error());
  auto filename = text_arg(args, "export_pdf", "filename");
  if (!filename) return refused(filename.error());
  if (auto r = documents::check_pdf(*bytes); !r) return refused(r.error());  // no panel for a non-PDF
  if (!host.dialogs) return refused(kNoDialogs);
  auto chosen = host.dialogs->save_file({"", *filename, dialogs::Filter{"PDF", "pdf"}});
  if (!chosen) return refused(chosen.error());
  if (!*chosen) return ok("false");
  if (auto r = email_draft::write_file(**chosen, *bytes); !r) return refused(r.error());
  return ok("true");
}

// Answers a path, or null when the owner cancelled.
Answer optional_path_answer(const Result<std::optional<std::string>>& r) {
  if (!r) return refused(r.error());
  if (!*r) return ok("null");
  std::string out;
  json::write_string(out, **r);
  return ok(std::move(out));
}

// Asynchronous: the save panel, then the archive under the lock.
Answer backup_export(const Host& host, Database& db, const Value&) {
  if (!host.dialogs) return refused(kNoDialogs);
  return optional_path_answer(backup_commands::backup_export(*host.dialogs, db));
}

// Asynchronous: the folder panel, validation, the box, then one locked step.
Answer backup_restore(const Host& host, Database& db, const Value&) {
  if (!host.dialogs) return refused(kNoDialogs);
  return optional_path_answer(backup_commands::backup_restore(*host.dialogs, db));
}

// Asynchronous: the folder panel only. No lock is taken.
Answer backup_select_auto_folder(const Host& host, Database&, const Value&) {
  if (!host.dialogs) return refused(kNoDialogs);
  return optional_path_answer(backup_commands::backup_select_auto_folder(*host.dialogs));
}

// The folder is checked before the lock; the file is written after it.
Answer backup_auto_save(Database& db, const Value& args) {
  auto folder = text_arg(args, "backup_auto_save", "folder");
  if (!folder) return refused(folder.error());
  return text_answer(backup_commands::backup_auto_save(db, *folder));
}

// One row of the table: a data command's body takes the Database; a body
// that needs the face's dialogs, default handler or identifier takes the
// Host as well. Exactly one of the two is set.
struct Row {
  std::string_view name;
  Mode mode;
  Answer (*run)(Database&, const Value&);
  Answer (*run_with_host)(const Host&, Database&, const Value&);
};

constexpr Mode sync = Mode::sync;
constexpr Mode async = Mode::async;

constexpr Row kTable[] = {
    {"load_data", sync, nullptr, load_data},
    {"save_booking", sync, save_booking, nullptr},
    {"save_apartment", sync, save_apartment, nullptr},
    {"pricing_load", sync, pricing_load, nullptr},
    {"pricing_save", sync, pricing_save, nullptr},
    {"pricing_delete", sync, pricing_delete, nullptr},
    {"advance_save", sync, advance_save, nullptr},
    {"pricing_quote", sync, pricing_quote, nullptr},
    {"template_load", sync, template_load, nullptr},
    {"template_save", sync, template_save, nullptr},
    {"document_prepare", sync, document_prepare, nullptr},
    {"voucher_complete", sync, voucher_complete, nullptr},
    {"document_complete", sync, document_complete, nullptr},
    {"email_pdf", sync, nullptr, email_pdf},
    {"export_pdf", async, nullptr, export_pdf},
    {"backup_export", async, nullptr, backup_export},
    {"backup_restore", async, nullptr, backup_restore},
    {"backup_select_auto_folder", async, nullptr, backup_select_auto_folder},
    {"backup_auto_save", sync, backup_auto_save, nullptr},
};

const Row* find_row(std::string_view name) {
  for (const auto& row : kTable)
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace

std::optional<Mode> mode_of(std::string_view name) {
  const Row* row = find_row(name);
  if (!row) return std::nullopt;
  return row->mode;
}

void pack_answer(Answer& answer, size_t from) {
  if (!answer.ok || answer.packed || answer.text.size() < from) return;
  auto packed = pack_text(answer.text);
  answer = packed ? Answer{true, std::move(*packed), true} : refused(packed.error());
}

Answer dispatch(Database& db, std::string_view name, const json::Value& args) {
  static const Host kNoHost;
  return dispatch(kNoHost, db, name, args);
}

Answer dispatch(const Host& host, Database& db, std::string_view name, const json::Value& args) {
  if (const Row* row = find_row(name)) {
    try {
      return row->run ? row->run(db, args) : row->run_with_host(host, db, args);
    } catch (const std::exception& e) {
      // Decoding and answering never throw by design; a body's exception is
      // caught inside the database guard. Anything else is a defect, reported
      // rather than let through to the window.
      return refused(std::string("Internal error in ") + std::string(name) + ": " + e.what());
    }
  }
  return refused("Command " + text::echo(name) + " not found");
}

// Both entries let the parsed request go with json::release: a PDF's byte
// array is a million values.
Answer handle(Database& db, std::string_view name, std::string_view args_json) {
  auto args = json::parse(args_json);
  if (!args) return refused(args.error());
  Answer answer = dispatch(db, name, *args);
  json::release(*args);
  return answer;
}

Answer handle_message(Database& db, std::string_view message) {
  auto request = json::parse(message);
  if (!request) return refused(request.error());
  const Value& r = *request;
  if (!r.is_object() || !r.contains("command") || !r["command"].is_string())
    return refused("A command request needs a command name.");
  static const Value kNoArgs = Value::object();
  const Value& args = r.contains("args") ? r["args"] : kNoArgs;
  Answer answer = dispatch(db, r["command"].get_ref<const std::string&>(), args);
  json::release(*request);
  return answer;
}

Result<Request> parse_request(std::string_view message) {
  auto parsed = json::parse(message);
  if (!parsed) return parsed.failure();
  Value& r = *parsed;
  if (!r.is_object() || !r.contains("command") || !r["command"].is_string())
    return fail("A command request needs a command name.");
  Request out;
  out.name = r["command"].get<std::string>();
  if (r.contains("args")) {
    out.args = std::move(r["args"]);
  } else {
    out.args = Value::object();
  }
  json::release(r);
  return out;
}

}  // namespace commands
