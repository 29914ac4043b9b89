// The command table: names, argument decoding and answers.
//
// Each row decodes its arguments in order (the first that fails answers the
// invalid-argument message and no body runs), then runs its body under the
// database guard and answers the value as compact JSON text.
#include "commands.h"

#include <functional>

#include "documents.h"
#include "json.h"
#include "pricing.h"
#include "quote.h"
#include "records.h"
#include "rules.h"
#include "settings.h"
#include "snapshot.h"
#include "text.h"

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

Answer load_data(Database& db, const Value&) {
  auto snap = db.with([&](sql::Connection& c) { return db::snapshot(c, db.path()); });
  if (!snap) return refused(snap.error());
  return ok(snap->serialize());  // written after the lock is released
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

struct Row {
  std::string_view name;
  Answer (*run)(Database&, const Value&);
};

constexpr Row kTable[] = {
    {"load_data", load_data},           {"save_booking", save_booking},
    {"save_apartment", save_apartment}, {"pricing_load", pricing_load},
    {"pricing_save", pricing_save},     {"pricing_delete", pricing_delete},
    {"advance_save", advance_save},     {"pricing_quote", pricing_quote},
    {"template_load", template_load},   {"template_save", template_save},
    {"document_prepare", document_prepare}, {"voucher_complete", voucher_complete},
    {"document_complete", document_complete},
};

}  // namespace

Answer dispatch(Database& db, std::string_view name, const json::Value& args) {
  for (const auto& row : kTable) {
    if (row.name != name) continue;
    try {
      return row.run(db, args);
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

}  // namespace commands
