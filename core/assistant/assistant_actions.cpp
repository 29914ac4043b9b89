// The assistant's action table and its second dispatch.
#include "assistant_actions.h"

#include <cassert>

#include "backup_actions.h"
#include "changes.h"
#include "create_booking.h"
#include "document_actions.h"
#include "document_export.h"
#include "journal.h"
#include "read_actions.h"
#include "request_helpers.h"

namespace assistant_actions {
namespace {

using json::Value;

// One row per action, 22 in all, in the order describe lists them; the lambdas adapt bodies whose
// signatures differ from Body, and restore_backup's lambda drops its third parameter so the
// default, an empty before_copy, applies.
constexpr Action kActions[] = {
    {"describe", Kind::Read, [](sql::Connection&, const Value&) -> Result<Value> { return assistant::describe(); }},
    {"list_apartments", Kind::Read, [](sql::Connection& c, const Value&) { return assistant::list_apartments(c); }},
    {"list_pricing", Kind::Read, [](sql::Connection& c, const Value&) { return assistant::list_pricing(c); }},
    {"quote", Kind::Read, assistant::quote},
    {"create_booking", Kind::Create, assistant::create_booking},
    {"get_booking", Kind::Read, assistant::get_booking},
    {"operation_status", Kind::JournalRead, operation_status},
    {"list_bookings", Kind::Streamed, assistant::list_bookings},
    {"update_reservation", Kind::Journaled, update_reservation},
    {"cancel_reservation", Kind::Journaled, cancel_reservation},
    {"reactivate_reservation", Kind::Journaled, reactivate_reservation},
    {"set_payment_status", Kind::Journaled, set_payment_status},
    {"save_apartment", Kind::Journaled, save_apartment},
    {"save_pricing_period", Kind::Journaled, save_pricing_period},
    {"delete_pricing_period", Kind::Journaled, delete_pricing_period},
    {"set_advance_percentage", Kind::Journaled, set_advance_percentage},
    {"prepare_document", Kind::Journaled, prepare_document},
    {"complete_document", Kind::Journaled, complete_document},
    {"export_document", Kind::File, export_document},
    {"export_backup", Kind::File, export_backup},
    {"inspect_backup", Kind::File, inspect_backup},
    {"restore_backup", Kind::File, [](sql::Connection& c, const Value& r) { return restore_backup(c, r); }},
};

}  // namespace

std::span<const Action> actions() { return kActions; }

// A linear scan that compares whole names byte for byte and answers the first matching row; no two
// rows share a name.
const Action* find(std::string_view name) {
  for (const Action& a : kActions)
    if (a.name == name) return &a;
  return nullptr;
}

Result<Value> execute(sql::Connection& c, const Value& request) {
  auto name = text(request, "action");
  if (!name) return fail("Missing action");
  const Action* action = find(*name);
  // Read and Create rows belong to assistant::execute, so a name such as "quote" that reaches here
  // answers kUnsupported, the same as an unknown name.
  if (!action || first_dispatch(action->kind)) return fail(kUnsupported);
  // The journaled path opens the immediate transaction and then calls mutate with the request, so
  // the row is looked up again there by name.
  if (action->kind == Kind::Journaled) return run_journaled(c, request, mutate);
  return action->body(c, request);
}

Result<Value> mutate(sql::Connection& c, const Value& request) {
  // Precondition: run_journaled has already begun the transaction, so autocommit is off.
  assert(!c.autocommit());
  auto name = text(request, "action");
  const Action* action = name ? find(*name) : nullptr;
  // Only journaled rows run inside the journal's transaction; any other name is refused, even one
  // that exists in the table.
  if (!action || action->kind != Kind::Journaled) return fail(kUnsupported);
  return action->body(c, request);
}

}  // namespace assistant_actions
