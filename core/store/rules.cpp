// The reservation and apartment rules: ordered checks, then the write, inside
// one savepoint.
//
// "No row" in the overlap and name checks is written as NULL compared with IS
// NOT, never as a stand-in id such as -1: a restored file may hold a real row
// with any id, and `id IS NOT NULL` holds for every row.
#include "rules.h"

#include <algorithm>
#include <optional>
#include <string>

#include "backup_err.h"
#include "pricing.h"
#include "query.h"
#include "savepoint.h"
#include "text.h"

namespace db {
namespace {

constexpr const char* kBookingSavepoint = "save_booking";
constexpr const char* kApartmentSavepoint = "save_apartment";

constexpr size_t kMaxGuest = 200;          // scalar values, untrimmed
constexpr size_t kMaxNotes = 20000;        // bytes
constexpr size_t kMaxContact = 500;        // bytes, each of e-mail, phone, country, source
constexpr size_t kMaxApartmentName = 100;  // scalar values, trimmed
constexpr int64_t kMaxGuests = 100;

struct StoredApartment {
  int64_t adults = 0;
  int64_t children = 0;
  bool archived = false;
};

Result<std::optional<StoredApartment>> find_apartment(sql::Connection& c, int64_t id) {
  auto st = query::prepare(c, "SELECT adults,children,archived FROM apartments WHERE id=?1", id);
  if (!st) return st.failure();
  auto more = backup::lift(st->step());
  if (!more) return more.failure();
  if (!*more) return std::optional<StoredApartment>{};
  auto adults = backup::lift(st->int64_at(0));
  if (!adults) return adults.failure();
  auto children = backup::lift(st->int64_at(1));
  if (!children) return children.failure();
  auto archived = backup::lift(st->bool_at(2));
  if (!archived) return archived.failure();
  return std::optional<StoredApartment>{StoredApartment{*adults, *children, *archived}};
}

struct StoredBooking {
  int64_t apartment_id = 0;
  bool cancelled = false;
};

Result<std::optional<StoredBooking>> find_booking(sql::Connection& c, int64_t id) {
  auto st = query::prepare(c, "SELECT apartment_id,cancelled FROM bookings WHERE id=?1", id);
  if (!st) return st.failure();
  auto more = backup::lift(st->step());
  if (!more) return more.failure();
  if (!*more) return std::optional<StoredBooking>{};
  auto apartment = backup::lift(st->int64_at(0));
  if (!apartment) return apartment.failure();
  auto cancelled = backup::lift(st->bool_at(1));
  if (!cancelled) return cancelled.failure();
  return std::optional<StoredBooking>{StoredBooking{*apartment, *cancelled}};
}

// The guest of the earliest active stay of the apartment, other than the
// reservation itself, that shares a night with [arrival, departure); nothing
// when the dates are free. Dates compare as texts.
Result<std::optional<std::string>> overlapping_guest(sql::Connection& c, const Booking& b) {
  using Found = std::optional<std::string>;
  {
    auto st = query::prepare(c, rules_sql::kOverlapBefore, b.apartment_id, b.id, b.arrival);
    if (!st) return st.failure();
    auto more = backup::lift(st->step());
    if (!more) return more.failure();
    if (*more) {
      auto departure = backup::lift(st->text_at(1));
      if (!departure) return departure.failure();
      if (*departure > b.arrival) {
        auto guest = backup::lift(st->text_at(0));
        if (!guest) return guest.failure();
        return Found(std::move(*guest));
      }
    }
  }
  auto st = query::prepare(c, rules_sql::kOverlapWithin, b.apartment_id, b.id, b.arrival, b.departure);
  if (!st) return st.failure();
  auto more = backup::lift(st->step());
  if (!more) return more.failure();
  if (!*more) return Found();
  auto guest = backup::lift(st->text_at(0));
  if (!guest) return guest.failure();
  return Found(std::move(*guest));
}

// The checks that need no stored data (everything before the savepoint).
Status check_booking(const Booking& b) {
  if (b.pricing_snapshot) {
    if (auto r = pricing::validate_advance(*b.pricing_snapshot, b.deposit_cents); !r) return r;
    if (auto r = pricing::validate_snapshot(*b.pricing_snapshot, b.apartment_id, b.arrival, b.departure,
                                            b.total_cents);
        !r)
      return r;
  }
  auto arrival = date(b.arrival);
  if (!arrival) return arrival.failure();
  auto departure = date(b.departure);
  if (!departure) return departure.failure();
  if (!(*arrival < *departure)) return fail(kDepartureOrder);

  // The trimmed name is what is stored. The schema measures it with
  // length(trim()), which stops at a NUL: a name that is empty by that
  // measure gets this message, not the constraint's.
  if (text::sql_trimmed_length(text::trim(b.guest)) == 0 || text::scalar_count(b.guest) > kMaxGuest)
    return fail(kGuestName);
  if (text::utf8_bytes(b.notes) > kMaxNotes || text::utf8_bytes(b.email) > kMaxContact ||
      text::utf8_bytes(b.phone) > kMaxContact || text::utf8_bytes(b.country) > kMaxContact ||
      text::utf8_bytes(b.source) > kMaxContact)
    return fail(kTextTooLong);
  if (b.total_cents < 0 || b.total_cents > pricing::kMaxCents || b.deposit_cents < 0 ||
      b.deposit_cents > b.total_cents)
    return fail(kAmounts);
  if (b.currency != "EUR") return fail(kCurrency);
  return {};
}

// The checks against stored data and the write; runs inside the savepoint.
Result<int64_t> store_booking(sql::Connection& c, const Booking& b) {
  auto apartment = find_apartment(c, b.apartment_id);
  if (!apartment) return apartment.failure();
  if (!*apartment) return fail(kNoApartment);

  std::optional<StoredBooking> stored;
  if (b.id) {
    auto found = find_booking(c, *b.id);
    if (!found) return found.failure();
    if (!*found) return fail(kNoReservation);
    stored = **found;
  }

  // An archived apartment takes no new reservation, no reservation moved in
  // from another apartment and no reactivation; its active reservations can
  // still be edited or cancelled, and its cancelled ones edited.
  if ((*apartment)->archived) {
    const bool allowed = stored && stored->apartment_id == b.apartment_id && (!stored->cancelled || b.cancelled);
    if (!allowed) return fail(kArchived);
  }

  if (b.adults < 1 || b.adults > (*apartment)->adults || b.children < 0 || b.children > (*apartment)->children)
    return fail("This apartment allows up to " + std::to_string((*apartment)->adults) + " adults and " +
                std::to_string((*apartment)->children) + " children.");

  if (!b.cancelled) {
    auto conflict = overlapping_guest(c, b);
    if (!conflict) return conflict.failure();
    if (*conflict) return fail("These dates overlap the reservation for " + **conflict + ".");
  }

  // The stored quote is written by the same statement as the row: a save
  // without one clears any quote stored before.
  const std::string_view guest = text::trim(b.guest), email = text::trim(b.email), phone = text::trim(b.phone),
                         country = text::trim(b.country), source = text::trim(b.source);
  if (b.id) {
    auto st = query::prepare(c,
                      "UPDATE bookings SET apartment_id=?1,guest=?2,email=?3,phone=?4,country=?5,source=?6,"
                      "arrival=?7,departure=?8,adults=?9,children=?10,total_cents=?11,deposit_cents=?12,"
                      "deposit_paid=?13,balance_paid=?14,currency=?15,notes=?16,cancelled=?17,"
                      "updated_at=CURRENT_TIMESTAMP,pricing_snapshot=?19 WHERE id=?18",
                      b.apartment_id, guest, email, phone, country, source, b.arrival, b.departure, b.adults,
                      b.children, b.total_cents, b.deposit_cents, b.deposit_paid, b.balance_paid, b.currency,
                      b.notes, b.cancelled, b.id, b.pricing_snapshot);
    if (!st) return st.failure();
    if (auto r = backup::lift(st->run()); !r) return r.failure();
    return *b.id;
  }
  auto st = query::prepare(c,
                    "INSERT INTO bookings(apartment_id,guest,email,phone,country,source,arrival,departure,adults,"
                    "children,total_cents,deposit_cents,deposit_paid,balance_paid,currency,notes,cancelled,id,"
                    "pricing_snapshot) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19)",
                    b.apartment_id, guest, email, phone, country, source, b.arrival, b.departure, b.adults,
                    b.children, b.total_cents, b.deposit_cents, b.deposit_paid, b.balance_paid, b.currency,
                    b.notes, b.cancelled, b.id, b.pricing_snapshot);
  if (!st) return st.failure();
  if (auto r = backup::lift(st->run()); !r) return r.failure();
  return c.last_insert_rowid();
}

Result<int64_t> store_apartment(sql::Connection& c, const Apartment& a, std::string_view name,
                                const GuestCounts& defaults) {
  auto taken = query::exists(c, rules_sql::kNameInUse, name, a.id);
  if (!taken) return taken.failure();
  if (*taken) return fail(kNameInUse);

  if (a.id) {
    // Every active reservation counts, past stays included.
    auto above = query::exists(c, rules_sql::kAboveCapacity, *a.id, a.adults, a.children);
    if (!above) return above.failure();
    if (*above) return fail(kCapacityBelowStays);
  }

  int64_t id = 0;
  if (a.id) {
    auto st = query::prepare(c, "UPDATE apartments SET name=?1,adults=?2,children=?3,color=?4,archived=?5 WHERE id=?6",
                      name, a.adults, a.children, a.color, a.archived, *a.id);
    if (!st) return st.failure();
    if (auto r = backup::lift(st->run()); !r) return r.failure();
    if (c.changes() != 1) return fail(kApartmentGone);
    id = *a.id;
  } else {
    auto st = query::prepare(c, "INSERT INTO apartments(name,adults,children,color,archived) VALUES(?1,?2,?3,?4,?5)",
                      name, a.adults, a.children, a.color, a.archived);
    if (!st) return st.failure();
    if (auto r = backup::lift(st->run()); !r) return r.failure();
    id = c.last_insert_rowid();
  }

  auto st = query::prepare(c,
                    "INSERT INTO apartment_defaults VALUES(?1,?2,?3) ON CONFLICT(apartment_id) DO UPDATE SET "
                    "adults=excluded.adults,children=excluded.children",
                    id, defaults.adults, defaults.children);
  if (!st) return st.failure();
  if (auto r = backup::lift(st->run()); !r) return r.failure();
  return id;
}

}  // namespace

Result<dates::Date> date(std::string_view text) {
  auto d = dates::parse_ymd(text);
  if (!d) return fail(kNotADate);
  if (dates::format_ymd(*d) != text || text < "1900-01-01" || text > "2199-12-31") return fail(kDateForm);
  return *d;
}

GuestCounts default_guests(const Apartment& a) {
  return {a.default_adults.value_or(std::min<int64_t>(a.adults, 2)), a.default_children.value_or(0)};
}

Result<int64_t> save_booking(sql::Connection& c, const Booking& booking) {
  if (auto r = check_booking(booking); !r) return r.failure();
  auto sp = Savepoint::open(c, kBookingSavepoint);
  if (!sp) return sp.failure();
  auto id = store_booking(c, booking);
  if (!id) return id;  // the savepoint rolls back as it goes out of scope
  if (auto r = sp->release(); !r) return r.failure();
  return id;
}

Result<int64_t> save_apartment(sql::Connection& c, const Apartment& apartment) {
  const GuestCounts defaults = default_guests(apartment);
  if (defaults.adults < 1 || defaults.adults > apartment.adults || defaults.children < 0 ||
      defaults.children > apartment.children)
    return fail(kDefaultGuests);
  const std::string_view name = text::trim(apartment.name);
  // Empty also as the schema measures it (see check_booking).
  if (text::sql_trimmed_length(name) == 0 || text::scalar_count(name) > kMaxApartmentName)
    return fail(kApartmentName);
  if (apartment.adults < 1 || apartment.adults > kMaxGuests || apartment.children < 0 ||
      apartment.children > kMaxGuests)
    return fail(kCapacityRange);
  if (apartment.color != "sage" && apartment.color != "blue" && apartment.color != "terracotta" &&
      apartment.color != "lavender")
    return fail(kColor);

  auto sp = Savepoint::open(c, kApartmentSavepoint);
  if (!sp) return sp.failure();
  auto id = store_apartment(c, apartment, name, defaults);
  if (!id) return id;
  if (auto r = sp->release(); !r) return r.failure();
  return id;
}

}  // namespace db
