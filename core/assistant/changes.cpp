// The reservation, payment, apartment and pricing changes of the assistant.
#include "changes.h"

#include <unicode/utf8.h>

#include <string>
#include <string_view>

#include "backup_err.h"
#include "pricing.h"
#include "query.h"
#include "read_actions.h"
#include "records.h"
#include "request_helpers.h"
#include "rules.h"
#include "snapshot.h"
#include "text.h"

namespace assistant_actions {
namespace {

using json::Value;

bool exactly_true(const Value& v) { return v.is_boolean() && v.get<bool>(); }

// The three kinds of number the comparison tells apart.
enum class NumberKind { NonNegative, Negative, Fraction };

NumberKind kind_of(const Value& v) {
  if (v.is_number_float()) return NumberKind::Fraction;
  if (v.is_number_unsigned()) return NumberKind::NonNegative;
  return v.get<int64_t>() < 0 ? NumberKind::Negative : NumberKind::NonNegative;
}

// ---- Reservations ----

// The change keys update_reservation accepts.
constexpr std::string_view kChangeKeys[] = {
    "guest", "email", "phone", "notes", "source", "adults", "country",
    "arrival", "children", "departure", "totalCents", "apartmentId", "depositCents",
};
// The keys whose change makes a stored quote no longer fit the reservation.
constexpr std::string_view kPriceKeys[] = {"apartmentId", "arrival", "departure", "totalCents"};

bool differs(const Value& working, const Value& current, std::string_view key) {
  return !equal(at(working, key), at(current, key));
}

// update_reservation's own step: the changes, the stored quote and the
// paid-amount rule, applied to the working record.
Status update_step(sql::Connection& c, const Value& request, const Value& current, Value& working) {
  // Every key of `changes` is checked against kChangeKeys and copied into the working record
  // before any pricing logic runs, so the later steps see the requested values. A failure here
  // returns before the store step, so no partial change is written.
  const Value& changes = at(request, "changes");
  if (!changes.is_object()) return fail(kMissingChanges);
  for (const auto& [key, value] : changes.get_ref<const Value::object_t&>()) {
    bool accepted = false;
    // Linear scan over the thirteen accepted keys. A key outside the list, such as "cancelled" or
    // "depositPaid", refuses the whole request.
    for (auto k : kChangeKeys) accepted = accepted || k == key;
    if (!accepted) return fail(kUnsupportedField + std::string(key));
    // Values are not type-checked here; Booking::deserialize in reservation_change rejects a
    // working record whose fields have the wrong kind.
    working[key] = value;
  }

  // Only a JSON boolean true asks for recalculation; a string "true" or the number 1 falls through
  // to the explicit branch.
  if (exactly_true(at(request, "recalculate"))) {
    // Recalculation supplies both amounts itself, so naming either amount as well is refused
    // rather than silently overwritten.
    if (changes.contains("totalCents") || changes.contains("depositCents")) return fail(kRecalcOrAmounts);
    // The apartment and dates are read from the working record, so a request that changes
    // apartmentId or the dates is priced for the new stay.
    auto apartment = integer(working, "apartmentId");
    if (!apartment) return fail(kInvalidApartment);
    auto arrival = text(working, "arrival");
    if (!arrival) return arrival.failure();
    auto departure = text(working, "departure");
    if (!departure) return departure.failure();
    auto q = pricing::quote(c, *apartment, *arrival, *departure);
    if (!q) return q.failure();
    working["totalCents"] = q->total_cents;
    // A quote without a deposit stores JSON null, not zero.
    working["depositCents"] = q->deposit_cents ? Value(*q->deposit_cents) : Value(nullptr);
    working["pricingSnapshot"] = q->serialize();
  } else {
    bool price_changed = false;
    // A price key counts as changed only if its working value differs from the stored one by
    // equal(). For example, sending the stored arrival again keeps the snapshot, while sending
    // totalCents 3000.0 for a stored 3000 counts as a change.
    for (auto k : kPriceKeys) price_changed = price_changed || differs(working, current, k);
    if (price_changed) {
      // The stay or total no longer matches the stored quote, so the quote is dropped entirely.
      working["pricingSnapshot"] = nullptr;
    } else if (differs(working, current, "depositCents") && at(working, "pricingSnapshot").is_string()) {
      // The stored quote no longer names the advance: keep its stay, drop
      // the advance fields.
      auto stored = json::parse(at(working, "pricingSnapshot").get_ref<const std::string&>());
      // A stored snapshot that is not valid JSON fails the request instead of being overwritten.
      if (!stored) return fail(err(stored.take_error()));
      if (!stored->is_object()) return fail(kInvalidSnapshot);
      stored->erase("advancePercentBps");
      stored->erase("depositCents");
      working["pricingSnapshot"] = json::dump(*stored);
    }
  }

  // The paid flags come from the stored record, since update_step cannot change them (they are not
  // change keys).
  const bool paid = exactly_true(at(current, "depositPaid")) || exactly_true(at(current, "balancePaid"));
  // This applies in both branches: a recalculation that yields a new total on a paid reservation
  // also needs acknowledgePaidAmountChange set to boolean true.
  if (paid && (differs(working, current, "totalCents") || differs(working, current, "depositCents")) &&
      !exactly_true(at(request, "acknowledgePaidAmountChange")))
    return fail(kAcknowledge);
  return {};
}

Status payment_step(const Value& request, Value& working) {
  const Value& changes = at(request, "changes");
  // A `changes` value that is not an object, including an absent one, is refused before the
  // emptiness check.
  if (!changes.is_object()) return fail(kMissingChanges);
  if (changes.empty()) return fail(kSupplyPayment);
  for (const auto& [key, value] : changes.get_ref<const Value::object_t&>()) {
    // For example, {"depositPaid":"yes"} or {"cancelled":true} fails. Keys copied before the
    // failing one only touched the local working copy.
    if ((key != "depositPaid" && key != "balancePaid") || !value.is_boolean()) return fail(kPaymentBooleans);
    working[key] = value;
  }
  return {};
}

// A reservation change's own step on the working record.
using Step = Status (*)(sql::Connection& c, const Value& request, const Value& current, Value& working);

// Every reservation change runs the same order: id, stored booking, stale check, the action's own
// step, validation, save, invoice lookup, and a fresh read. The step runs only after the stale
// check has passed.
Result<Value> reservation_change(sql::Connection& c, const Value& request, Step step) {
  auto id = assistant_actions::id(request);
  if (!id) return id.failure();
  auto current = assistant::booking(c, *id);
  if (!current) return current.failure();
  // A request without `expected` compares null against the stored booking.
  if (auto s = same(*current, at(request, "expected")); !s) return s.failure();
  Value working = *current;

  // The step edits `working` only; `current` stays the stored state so steps can compare against
  // it.
  if (auto s = step(c, request, *current, working); !s) return s.failure();

  // Deserializing the whole working record checks every field, including ones the step did not
  // touch.
  auto booking = Booking::deserialize(working);
  if (!booking) return booking.failure();
  // The e-mail is checked on every change, so even a cancellation fails if the stored e-mail
  // breaks email_ok.
  if (!email_ok(booking->email)) return fail(kInvalidEmail);
  if (auto saved = db::save_booking(c, *booking); !saved) return saved.failure();

  // An issued invoice does not block the change; it only adds a warning to the answer.
  auto invoiced =
      query::exists(c, "SELECT EXISTS(SELECT 1 FROM issued_documents WHERE booking_id=? AND kind='invoice')", *id);
  if (!invoiced) return invoiced.failure();

  // The answer is read back from the store, so it shows what save_booking actually stored rather
  // than the working copy.
  auto stored = assistant::booking(c, *id);
  if (!stored) return stored.failure();
  Value out = Value::object();
  out["booking"] = std::move(stored).value();
  out["warnings"] = Value::array();
  if (*invoiced) out["warnings"].push_back(kInvoiceWarning);
  return out;
}

}  // namespace

Result<Value> update_reservation(sql::Connection& c, const Value& request) {
  return reservation_change(c, request, update_step);
}

Result<Value> cancel_reservation(sql::Connection& c, const Value& request) {
  return reservation_change(c, request, [](sql::Connection&, const Value&, const Value&, Value& working) -> Status {
    // Cancelling an already cancelled reservation still passes through the stale check and saves
    // again.
    working["cancelled"] = true;
    return {};
  });
}

Result<Value> reactivate_reservation(sql::Connection& c, const Value& request) {
  return reservation_change(c, request, [](sql::Connection&, const Value&, const Value&, Value& working) -> Status {
    working["cancelled"] = false;
    return {};
  });
}

Result<Value> set_payment_status(sql::Connection& c, const Value& request) {
  return reservation_change(c, request, [](sql::Connection&, const Value& r, const Value&, Value& working) {
    return payment_step(r, working);
  });
}

// ---- Apartments and pricing ----

Result<Value> save_apartment(sql::Connection& c, const Value& request) {
  auto apartment = Apartment::deserialize(at(request, "apartment"));
  if (!apartment) return apartment.failure();
  // Only an apartment that has an id is compared against `expected`; a new apartment skips the
  // lookup and the check.
  if (apartment->id) {
    auto snap = db::snapshot(c, std::string());
    if (!snap) return snap.failure();
    const Apartment* stored = nullptr;
    // Linear scan of the snapshot's apartments. An id not present there is refused before any
    // save.
    for (const auto& a : snap->apartments)
      if (a.id == apartment->id) stored = &a;
    if (!stored) return fail(kApartmentNotFound);
    // The stale check compares the stored apartment's serialized form, so any field changed by
    // someone else fails the save.
    if (auto s = same(stored->serialize(), at(request, "expected")); !s) return s.failure();
  }
  auto id = db::save_apartment(c, *apartment);
  if (!id) return id.failure();
  Value out = Value::object();
  out["id"] = *id;
  return out;
}

namespace {

// The pricing actions' common first step: the whole pricing settings as last
// read.
Status same_pricing(sql::Connection& c, const Value& request) {
  // All three pricing actions compare the entire pricing settings. A change to any period or rate
  // by another client therefore makes each of them stale.
  auto prices = pricing::load(c);
  if (!prices) return prices.failure();
  return same(prices->serialize_value(), at(request, "expected"));
}

}  // namespace

Result<Value> save_pricing_period(sql::Connection& c, const Value& request) {
  if (auto s = same_pricing(c, request); !s) return s.failure();
  auto period = Period::deserialize(at(request, "period"));
  if (!period) return period.failure();
  auto rates = Rate::deserialize_list(at(request, "rates"));
  if (!rates) return rates.failure();
  auto id = pricing::save(c, *period, *rates);
  if (!id) return id.failure();
  Value out = Value::object();
  out["id"] = *id;
  return out;
}

Result<Value> delete_pricing_period(sql::Connection& c, const Value& request) {
  if (auto s = same_pricing(c, request); !s) return s.failure();
  auto id = assistant_actions::id(request);
  if (!id) return id.failure();
  if (auto r = query::run(c, "DELETE FROM pricing_periods WHERE id=?", *id); !r) return r.failure();
  // Exactly one deleted row is required; an unknown id deletes nothing and reports
  // kPeriodNotFound.
  if (c.changes() != 1) return fail(kPeriodNotFound);
  Value out = Value::object();
  out["deleted"] = true;
  out["historicalPricesPreserved"] = true;
  return out;
}

Result<Value> set_advance_percentage(sql::Connection& c, const Value& request) {
  if (auto s = same_pricing(c, request); !s) return s.failure();
  auto bps = integer(request, "percentBps");
  // A non-integer, missing, negative or above-kMaxBps value is refused. For example, -1 fails and
  // 0 and kMaxBps pass.
  if (!bps || *bps < 0 || *bps > pricing::kMaxBps) return fail(kPercentBps);
  if (auto r = query::run(c, "UPDATE pricing_settings SET advance_percent_bps=? WHERE id=1", *bps); !r)
    return r.failure();
  Value out = Value::object();
  out["percentBps"] = *bps;
  return out;
}

bool equal(const Value& a, const Value& b) {
  // Numbers are handled before the type check, because a parsed non-negative integer and a signed
  // one have different JSON types. For example, unsigned 5 and signed 5 are both NonNegative and
  // compare equal as uint64.
  if (a.is_number() && b.is_number()) {
    const NumberKind k = kind_of(a);
    // Different kinds never compare equal, so 3000 against 3000.0 is false without comparing
    // values.
    if (k != kind_of(b)) return false;
    switch (k) {
      case NumberKind::Fraction: return a.get<double>() == b.get<double>();
      case NumberKind::Negative: return a.get<int64_t>() == b.get<int64_t>();
      case NumberKind::NonNegative: return a.get<uint64_t>() == b.get<uint64_t>();
    }
  }
  // A number against a non-number lands here and fails on the type difference.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::object: {
      const auto& x = a.get_ref<const Value::object_t&>();
      const auto& y = b.get_ref<const Value::object_t&>();
      // A size check first, so the paired walk below never runs past the end of y.
      if (x.size() != y.size()) return false;
      // Both maps are sorted by key, so equal objects pair up in order.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->first != j->first || !equal(i->second, j->second)) return false;
      return true;
    }
    case Value::value_t::array: {
      const auto& x = a.get_ref<const Value::array_t&>();
      const auto& y = b.get_ref<const Value::array_t&>();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!equal(x[i], y[i])) return false;
      return true;
    }
    case Value::value_t::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Value::value_t::boolean: return a.get<bool>() == b.get<bool>();
    // Two nulls are equal, so a missing stored value matches a missing expected one.
    case Value::value_t::null: return true;
    // Number types never reach here because numbers returned above; remaining types such as binary
    // compare unequal.
    default: return false;
  }
}

Status same(const Value& current, const Value& expected) {
  if (!equal(current, expected)) return fail(kStale);
  return {};
}

bool email_ok(std::string_view email) {
  // An empty address is allowed, as the reservation may have no e-mail.
  if (email.empty()) return true;
  bool at_sign = false;
  const auto* s = reinterpret_cast<const uint8_t*>(email.data());
  const int32_t n = static_cast<int32_t>(email.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    // U8_NEXT advances i past one code point and yields a negative value for ill-formed bytes.
    // Such values skip the whitespace test and are not refused by this function.
    U8_NEXT(s, i, n, c);
    if (c >= 0 && text::is_white_space(static_cast<char32_t>(c))) return false;
    if (c == U'@') at_sign = true;
  }
  // An address with no at-sign fails. For example, "a b@c" and "abc" are refused and "a@b" passes.
  return at_sign;
}

}  // namespace assistant_actions
