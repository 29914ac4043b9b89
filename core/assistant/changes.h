// The bodies of the assistant's changes to reservations, apartments and
// pricing, and the expected-state comparison they all share.
//
// Each body runs inside the immediate transaction of the request journal
// (journal.h), with the whole request: it reads the stored state, compares it
// with the request's `expected` (the state the client last read), builds the
// changed record and stores it through the store's own rules
// (db::save_booking, db::save_apartment, pricing::save), exactly as the
// window does. Nothing is written before that store step; after any failure
// the journal rolls the transaction back, the store's savepoints included.
#pragma once

#include <string_view>

#include "json.h"
#include "result.h"
#include "sqlite.h"

namespace assistant_actions {

inline constexpr const char* kStale = "Data changed or expected record missing. Read it again before retrying.";
inline constexpr const char* kMissingChanges = "Missing changes";
inline constexpr const char* kUnsupportedField = "Unsupported booking field: ";
inline constexpr const char* kRecalcOrAmounts = "Choose recalculation or explicit amounts, not both";
inline constexpr const char* kInvalidApartment = "Invalid apartment";
inline constexpr const char* kInvalidSnapshot = "Invalid pricing snapshot";
inline constexpr const char* kAcknowledge =
    "Changing amounts also changes the amounts represented by paid flags. Review payments and explicitly "
    "acknowledge this change.";
inline constexpr const char* kSupplyPayment = "Supply depositPaid and/or balancePaid";
inline constexpr const char* kPaymentBooleans = "Payment changes must be depositPaid/balancePaid booleans";
inline constexpr const char* kInvalidEmail = "Invalid email";
inline constexpr const char* kInvoiceWarning =
    "An issued invoice exists and remains unchanged. Review whether an invoice correction is needed.";
inline constexpr const char* kApartmentNotFound = "Apartment not found";
inline constexpr const char* kPeriodNotFound = "Period not found";
inline constexpr const char* kPercentBps = "percentBps must be 0\u201310000";

// True when two JSON values are equal as the protocol defines it: objects
// hold the same keys with equal values (order aside), arrays are equal
// element by element, texts byte for byte, and numbers only when they are
// the same kind (non-negative integer, negative integer, or a number with a
// fraction or exponent) with the same value: 3000 differs from 3000.0 and
// from 3e3. A non-negative integer counts as the same kind whether the value
// was parsed (unsigned) or built from a signed field.
bool equal(const json::Value& a, const json::Value& b);

// The expected-state check of every change: succeeds when `current` equals
// `expected` (a request without `expected` passes null), else fails with
// kStale.
Status same(const json::Value& current, const json::Value& expected);

// The e-mail rule of changed reservations: empty, or an at-sign and no
// character with the Unicode White_Space property, at any length (the
// store's own limit on text fields still applies).
bool email_ok(std::string_view email);

// The bodies of the journaled changes to reservations (each answers
// {booking, warnings}), apartments ({id}) and pricing (their own small
// objects).
Result<json::Value> update_reservation(sql::Connection& c, const json::Value& request);
Result<json::Value> cancel_reservation(sql::Connection& c, const json::Value& request);
Result<json::Value> reactivate_reservation(sql::Connection& c, const json::Value& request);
Result<json::Value> set_payment_status(sql::Connection& c, const json::Value& request);
Result<json::Value> save_apartment(sql::Connection& c, const json::Value& request);
Result<json::Value> save_pricing_period(sql::Connection& c, const json::Value& request);
Result<json::Value> delete_pricing_period(sql::Connection& c, const json::Value& request);
Result<json::Value> set_advance_percentage(sql::Connection& c, const json::Value& request);

}  // namespace assistant_actions
