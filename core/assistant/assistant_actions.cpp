// The second dispatch of the assistant.
#include "assistant_actions.h"

#include "backup_actions.h"
#include "changes.h"
#include "document_actions.h"
#include "document_export.h"
#include "journal.h"
#include "read_actions.h"
#include "request_helpers.h"

namespace assistant_actions {
namespace {

// The ten changing actions, which run through the request journal. A body
// joins this table when its action is built; until then the name answers
// kUnsupported like any other action this build does not offer.
struct Change {
  std::string_view name;
  Mutation body;
};
constexpr Change kChanges[] = {
    {"update_reservation", mutate},    {"cancel_reservation", mutate},
    {"reactivate_reservation", mutate}, {"set_payment_status", mutate},
    {"save_apartment", mutate},        {"save_pricing_period", mutate},
    {"delete_pricing_period", mutate}, {"set_advance_percentage", mutate},
    {"prepare_document", prepare_document}, {"complete_document", complete_document},
};

}  // namespace

Mutation mutation(std::string_view action) {
  for (const auto& c : kChanges)
    if (c.name == action) return c.body;
  return nullptr;
}

Result<json::Value> execute(sql::Connection& c, const json::Value& request) {
  auto name = text(request, "action");
  if (!name) return fail("Missing action");
  const std::string& action = *name;

  if (action == "list_bookings") return assistant::list_bookings(c, request);
  if (action == "operation_status") return operation_status(c, request);
  if (action == "export_document") return export_document(c, request);
  if (action == "export_backup") return export_backup(c, request);
  if (action == "inspect_backup") return inspect_backup(c, request);
  if (action == "restore_backup") return restore_backup(c, request);

  if (Mutation body = mutation(action)) return run_journaled(c, request, body);
  return fail(kUnsupported);
}

}  // namespace assistant_actions
