// create_booking: the Create record, its fingerprint and the creation itself.
#include "create_booking.h"

#include <iterator>

#include "backup_err.h"
#include "changes.h"
#include "journal.h"
#include "pricing.h"
#include "query.h"
#include "read_actions.h"
#include "records.h"
#include "request_helpers.h"
#include "rules.h"
#include "savepoint.h"

namespace assistant {
namespace {

using json::Field;
using json::Value;

// The table order fixes the array form's element order, the fingerprint's field order and which
// missing key is reported first. The two trailing flags mark the counts; their `optional` flag
// lets the keys be absent.
constexpr Field<Create> kCreateFields[] = {
    {"requestId", [](const Value& v, Create& r) { return json::read(v, r.request_id); }},
    {"apartmentId", [](const Value& v, Create& r) { return json::read(v, r.apartment_id); }},
    {"guest", [](const Value& v, Create& r) { return json::read(v, r.guest); }},
    {"email", [](const Value& v, Create& r) { return json::read(v, r.email); }},
    {"arrival", [](const Value& v, Create& r) { return json::read(v, r.arrival); }},
    {"departure", [](const Value& v, Create& r) { return json::read(v, r.departure); }},
    {"adults", [](const Value& v, Create& r) { return json::read(v, r.adults); }, true, true},
    {"children", [](const Value& v, Create& r) { return json::read(v, r.children); }, true, true},
};
constexpr const char* kCreateName = "struct Create";
constexpr const char* kCreateElements = "struct Create with 8 elements";

// Lists all eight keys in table order after the unknown one, as the shared reader's messages do.
std::string unknown_field(std::string_view key) {
  std::string m = "unknown field `" + std::string(key) + "`, expected one of ";
  bool first = true;
  for (const auto& f : kCreateFields) {
    if (!first) m += ", ";
    first = false;
    m += "`" + std::string(f.key) + "`";
  }
  return m;
}

}  // namespace

Result<Create> Create::deserialize(const Value& v) {
  // An object is walked in its (sorted) key order: the first key that is
  // unknown or holds a value of the wrong kind ends the reading; a missing
  // key is reported after all present ones were read, the first in field
  // order. The array form is the shared reader's.
  const auto* obj = v.get_ptr<const Value::object_t*>();
  if (!obj) return json::read_record(v, kCreateName, kCreateElements, kCreateFields);
  Create r;
  constexpr size_t n = std::size(kCreateFields);
  // One flag per table field, set when that key was read. Object keys are unique, so no field is
  // read twice.
  bool seen[n] = {};
  for (const auto& [key, value] : *obj) {
    size_t k = 0;
    while (k < n && kCreateFields[k].key != key) ++k;
    // An unknown key fails at once, even if required keys are also missing.
    if (k == n) return fail(unknown_field(key));
    if (auto s = kCreateFields[k].read(value, r); !s) return s.failure();
    seen[k] = true;
  }
  for (size_t k = 0; k < n; ++k)
    if (!seen[k] && !kCreateFields[k].optional) return fail(json::missing_field(kCreateFields[k].key));
  return r;
}

// Because the field order is fixed, the same request sent as an object in any key order, or as an
// array, yields the same string. For example, it yields
// {"requestId":"abcdefgh","apartmentId":3,...,"adults":null,"children":null}.
std::string Create::fingerprint() const {
  std::string out = "{\"requestId\":";
  json::write_string(out, request_id);
  out += ",\"apartmentId\":";
  json::write_int(out, apartment_id);
  out += ",\"guest\":";
  json::write_string(out, guest);
  out += ",\"email\":";
  json::write_string(out, email);
  out += ",\"arrival\":";
  json::write_string(out, arrival);
  out += ",\"departure\":";
  json::write_string(out, departure);
  out += ",\"adults\":";
  json::write_opt_int(out, adults);
  out += ",\"children\":";
  json::write_opt_int(out, children);
  out += '}';
  return out;
}

bool guest_email_ok(std::string_view email) {
  // The byte length is checked before the character rule, so a 255-byte address fails even if
  // email_ok would accept it.
  return email.empty() || (email.size() <= kMaxGuestEmail && assistant_actions::email_ok(email));
}

Result<Value> create(sql::Connection& c, const Create& request, const std::string& fingerprint) {
  // Must run inside the caller's transaction, so the journal lookup and the later insert cannot
  // interleave with another creation.
  assert(!c.autocommit());
  {
    auto found = query::first(c, "SELECT fingerprint,booking_id FROM assistant_requests WHERE request_id=?",
                              request.request_id);
    if (!found) return found.failure();
    // A stored row means this request id was already bound to a reservation.
    if (*found) {
      const sql::Statement& st = **found;
      auto stored = backup::lift(st.text_at(0));
      if (!stored) return stored.failure();
      auto id = backup::lift(st.int64_at(1));
      if (!id) return id.failure();
      // The same id with a different fingerprint is refused. This covers any field difference,
      // including an explicit count versus an absent one.
      if (*stored != fingerprint) return fail(kRequestIdReused);
      // A replay answers the reservation as it is now, including later changes, not as it was
      // created.
      auto current = booking(c, *id);
      if (!current) return current.failure();
      Value out = Value::object();
      out["booking"] = std::move(current).value();
      out["created"] = false;
      out["replayed"] = true;
      return out;
    }
  }

  // The stay is priced before anything is written; an unpriceable stay fails with the quote's own
  // error.
  auto quote = pricing::quote(c, request.apartment_id, request.arrival, request.departure);
  if (!quote) return quote.failure();

  int64_t default_adults = 0, default_children = 0;
  {
    // The defaults row wins; without one, adults default to the apartment's adults capped at 2 and
    // children to 0. For example, a 4-adult apartment with no defaults row gets 2 adults and 0
    // children.
    auto st = query::row(c,
                         "SELECT coalesce(d.adults,min(a.adults,2)),coalesce(d.children,0) FROM apartments a "
                         "LEFT JOIN apartment_defaults d ON d.apartment_id=a.id WHERE a.id=?",
                         request.apartment_id);
    if (!st) return st.failure();
    auto a = backup::lift(st->int64_at(0));
    if (!a) return a.failure();
    auto k = backup::lift(st->int64_at(1));
    if (!k) return k.failure();
    default_adults = *a;
    default_children = *k;
  }

  // Creation requires a deposit from the quote, unlike update_step, which can store a null
  // deposit.
  if (!quote->deposit_cents) return fail(kMissingDeposit);
  Booking b;
  b.apartment_id = request.apartment_id;
  b.guest = request.guest;
  b.email = request.email;
  b.source = "Direct";
  b.arrival = request.arrival;
  b.departure = request.departure;
  // Explicit counts, including 0, override the defaults.
  b.adults = request.adults.value_or(default_adults);
  b.children = request.children.value_or(default_children);
  b.total_cents = quote->total_cents;
  b.deposit_cents = *quote->deposit_cents;
  b.currency = "EUR";
  b.pricing_snapshot = quote->serialize();

  auto id = db::save_booking(c, b);
  if (!id) return id.failure();

  // The journal row is written after the reservation in the same transaction, so a rollback
  // removes both and the id stays free.
  if (auto r = query::run(c, "INSERT INTO assistant_requests VALUES(?1,?2,?3)", request.request_id, fingerprint, *id);
      !r)
    return r.failure();

  auto stored = booking(c, *id);
  if (!stored) return stored.failure();
  Value out = Value::object();
  out["booking"] = std::move(stored).value();
  out["created"] = true;
  out["replayed"] = false;
  return out;
}

Result<Value> create_booking(sql::Connection& c, const Value& request) {
  // A missing `booking` reads as null, which the reader refuses by its kind.
  static const Value kNull;
  // A request that is not an object, or has no `booking`, is read as null and refused by
  // Create::deserialize.
  const Value* given = &kNull;
  if (const auto* obj = request.get_ptr<const Value::object_t*>())
    if (auto it = obj->find("booking"); it != obj->end()) given = &it->second;
  auto create_request = Create::deserialize(*given);
  if (!create_request) return create_request.failure();
  const Create& r = *create_request;
  // The limits are on the byte length of the id.
  if (r.request_id.size() < assistant_actions::kMinRequestId ||
      r.request_id.size() > assistant_actions::kMaxRequestId)
    return fail(kStableRequestId);
  if (!guest_email_ok(r.email)) return fail(kInvalidGuestEmail);
  const std::string print = r.fingerprint();
  // Validation and the fingerprint run outside the transaction; only the journal lookup and
  // creation run inside the immediate transaction.
  return db::immediate(c, [&] { return create(c, r, print); });
}

}  // namespace assistant
