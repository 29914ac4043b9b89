// The assistant's second dispatch and the small helpers every action uses to
// read its arguments.
//
// assistant::execute serves the first read actions and hands every other
// action name, with the whole request, to assistant_actions::execute here,
// which serves the remaining reads and file actions and sends each changing
// action through the request journal. Action names and argument keys are
// compared byte for byte; nothing is trimmed or case-folded.
//
// An integer argument counts only when its JSON value is an integer that fits
// a signed 64-bit number: 5.0, 5e0, "5", 9223372036854775808, booleans and
// null do not.
#pragma once

#include <cstdint>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>

#include "json.h"
#include "result.h"
#include "sqlite.h"

namespace assistant_actions {

inline constexpr const char* kUnsupported = "Unsupported action. Run describe for available actions.";
inline constexpr const char* kMissingId = "Missing id";
inline constexpr const char* kUseAbsolutePath = "Use an absolute path";
inline constexpr const char* kUseYmd = "Use YYYY-MM-DD";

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

// The value under `key`, or null when it is absent or `object` is no object.
const json::Value& at(const json::Value& object, std::string_view key);

// The text under `key` of a JSON object, exactly as sent (an empty text
// included); "Missing {key}" when the key is absent, holds another kind of
// value, or `object` is not an object.
Result<std::string> text(const json::Value& object, std::string_view key);

// The value under `key` as a signed 64-bit integer, or nothing when it is
// absent or not such an integer (see above).
std::optional<int64_t> integer(const json::Value& object, std::string_view key);

// The integer at the request's key "id"; "Missing id" otherwise.
Result<int64_t> id(const json::Value& request);

// The absolute path under `key`, unchanged (".." and links left in place):
// "Missing {key}" when the key holds no text, "Use an absolute path" when
// the text does not begin with "/".
Result<std::string> path(const json::Value& request, std::string_view key);

// Accepts only the canonical "YYYY-MM-DD" text of a real date: the date
// reader's own message when the text names no date, "Use YYYY-MM-DD" when
// it names one in another form (2025-1-5).
Status valid_date(std::string_view text);

// SHA-256 of `bytes` as 64 lowercase hexadecimal characters.
std::string hash(std::string_view bytes);

// The message of a JSON reader or writer failure or a Base64 decoding
// failure, which already arrive as their own message texts: answered
// unchanged.
inline std::string err(std::string message) { return message; }
// The message of an input/output failure: the system's text for it.
inline std::string err(const std::error_code& e) { return e.message(); }

}  // namespace assistant_actions
