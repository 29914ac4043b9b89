// The reservation and apartment rules: the one way a reservation or an
// apartment is created or changed.
//
// Each save runs an ordered list of checks; the first that fails decides the
// answer and nothing after it runs. Checks that need no data come first and
// touch nothing; the rest run inside a savepoint together with the write, so
// a save is stored whole or not at all, and nests inside a caller's
// transaction (the assistant's immediate transactions) without ending it.
// Nothing is ever deleted: reservations are cancelled and apartments
// archived.
#pragma once

#include <cstdint>
#include <string_view>

#include "dates.h"
#include "records.h"
#include "result.h"
#include "sqlite.h"

namespace db {

inline constexpr const char* kNotADate = "Enter valid arrival and departure dates.";
inline constexpr const char* kDateForm = "Dates must be between 1900 and 2199 in YYYY-MM-DD format.";
inline constexpr const char* kDepartureOrder = "Departure must be after arrival.";
inline constexpr const char* kGuestName = "Enter a guest name between 1 and 200 characters.";
inline constexpr const char* kTextTooLong = "One of the text fields is too long.";
inline constexpr const char* kAmounts = "Enter a valid total and a deposit no greater than the total.";
inline constexpr const char* kCurrency = "This first version supports EUR.";
inline constexpr const char* kNoApartment = "Choose an existing apartment.";
inline constexpr const char* kNoReservation = "This reservation no longer exists.";
inline constexpr const char* kArchived = "Restore this apartment before adding or reactivating a reservation.";

inline constexpr const char* kDefaultGuests = "Default guest counts must fit apartment capacity.";
inline constexpr const char* kApartmentName = "Enter an apartment name between 1 and 100 characters.";
inline constexpr const char* kCapacityRange = "Capacity must be 1–100 adults and 0–100 children.";
inline constexpr const char* kColor = "Choose one of the available apartment colors.";
inline constexpr const char* kNameInUse = "An apartment with this name already exists.";
inline constexpr const char* kCapacityBelowStays =
    "Existing reservations exceed this capacity. Keep the current capacity or review those bookings first.";
inline constexpr const char* kApartmentGone = "This apartment no longer exists.";

// The queries of the checks against stored data; named here so that their
// plans can be inspected (each must be answered from an index).
namespace rules_sql {
// The overlap check in two index seeks. Active stays of one apartment never
// overlap each other (the table's triggers refuse it), so ordered by arrival
// they are ordered by departure too, and the earliest stay that overlaps
// [arrival, departure) is either the last stay arriving before `arrival`,
// when it departs after `arrival`, or else the first stay arriving in
// [arrival, departure). Both are found without walking the apartment's
// history. ?1 apartment, ?2 the reservation's own id or NULL, ?3 arrival,
// ?4 departure.
inline constexpr const char* kOverlapBefore =
    "SELECT guest,departure FROM bookings WHERE apartment_id=?1 AND cancelled=0 AND id IS NOT ?2 "
    "AND arrival < ?3 ORDER BY arrival DESC LIMIT 1";
inline constexpr const char* kOverlapWithin =
    "SELECT guest FROM bookings WHERE apartment_id=?1 AND cancelled=0 AND id IS NOT ?2 "
    "AND arrival >= ?3 AND arrival < ?4 ORDER BY arrival LIMIT 1";
// ?1 trimmed name, ?2 the apartment's own id or NULL.
inline constexpr const char* kNameInUse =
    "SELECT EXISTS(SELECT 1 FROM apartments WHERE name=?1 COLLATE NOCASE AND id IS NOT ?2)";
// ?1 apartment, ?2 adult capacity, ?3 child capacity.
inline constexpr const char* kAboveCapacity =
    "SELECT EXISTS(SELECT 1 FROM bookings WHERE apartment_id=?1 AND cancelled=0 AND "
    "(adults>?2 OR children>?3))";
}  // namespace rules_sql

// A reservation date: a real calendar date, written canonically as
// "YYYY-MM-DD", from 1900-01-01 to 2199-12-31.
Result<dates::Date> date(std::string_view text);

// Creates (no id) or replaces (id) one reservation with its stored quote.
// Answers the reservation's id: the given one, or the one the database
// assigned. The checks, in order: the stored quote (advance, then stay),
// the two dates, departure after arrival, the guest name (1 to 200 scalar
// values, trimmed non-empty), text lengths in bytes (notes 20000; e-mail,
// phone, country, source 500), amounts, the currency; then, inside the
// savepoint, the apartment, the reservation, the archive rule, capacity and
// overlap with another active stay of the apartment. Guest, e-mail, phone,
// country and source are stored trimmed of Unicode white space; everything
// else as given.
Result<int64_t> save_booking(sql::Connection& c, const Booking& booking);

// The guest counts a new reservation starts with in an apartment.
struct GuestCounts {
  int64_t adults = 0;
  int64_t children = 0;
};

// The apartment's own default guest counts where it has them, else
// min(adults, 2) adults and 0 children. The page applies the same rule.
GuestCounts default_guests(const Apartment& a);

// Creates (no id) or replaces (id) one apartment and its default guest
// counts. Answers the apartment's id. The checks, in order: default guest
// counts within the capacity, the trimmed name (1 to 100 scalar values),
// capacity ranges, the colour; then, inside the savepoint, the name unused
// by any other apartment (ASCII letter case ignored, archived apartments
// included) and, for a stored apartment, no active reservation above the
// new capacity.
Result<int64_t> save_apartment(sql::Connection& c, const Apartment& apartment);

}  // namespace db
