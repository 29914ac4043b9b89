// The assistant's second dispatch.
//
// assistant::execute serves the first read actions and hands every other
// action name, with the whole request, to assistant_actions::execute here,
// which serves the remaining reads and file actions and sends each changing
// action through the request journal. Action names and argument keys are
// compared byte for byte; nothing is trimmed or case-folded.
#pragma once

#include <string_view>

#include "json.h"
#include "result.h"
#include "sqlite.h"

namespace assistant_actions {

inline constexpr const char* kUnsupported = "Unsupported action. Run describe for available actions.";

// The 22 action names in the order describe lists them.
inline constexpr std::string_view kActions[] = {
    "describe",          "list_apartments",        "list_pricing",          "quote",
    "create_booking",    "get_booking",            "operation_status",      "list_bookings",
    "update_reservation", "cancel_reservation",    "reactivate_reservation", "set_payment_status",
    "save_apartment",    "save_pricing_period",    "delete_pricing_period", "set_advance_percentage",
    "prepare_document",  "complete_document",      "export_document",       "export_backup",
    "inspect_backup",    "restore_backup",
};

// The body of a changing action: runs with the whole request inside the
// immediate transaction that the journaled path opened, and answers the value
// to journal and answer, or a message (after which everything it wrote is
// rolled back). It neither begins nor ends a transaction.
using Mutation = Result<json::Value> (*)(sql::Connection& c, const json::Value& request);

// The body of one of the ten changing actions, or nullptr for any other name
// and for a changing action that this build does not have yet.
Mutation mutation(std::string_view action);

// Serves every action name that assistant::execute passes on: list_bookings,
// operation_status, the file actions, and the changing actions through the
// request journal. An unknown name, or an action this build does not have,
// answers kUnsupported. The request is the whole parsed request.
Result<json::Value> execute(sql::Connection& c, const json::Value& request);

}  // namespace assistant_actions
