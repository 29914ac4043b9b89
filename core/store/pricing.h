// The pricing store and quotes.
//
// Named periods of the year ("MM-DD" bounds, inclusive, wrapping over the new
// year when the end sorts before the start), a nightly rate per apartment and
// period, and the advance percentage in basis points. No two stored periods
// share a day of the leap year 2000. A quote prices a stay night by night from
// what is stored; the stored-quote checks compare the quote text kept with a
// reservation against that reservation, without consulting current prices.
//
// Money is integer cents (at most 10,000,000,000 for a total or a rate);
// every product and sum is range-checked first, so no input can overflow.
// Nothing here keeps state between calls or takes a lock; callers serialise
// access to the connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quote.h"
#include "result.h"
#include "sqlite.h"

namespace pricing {

inline constexpr int64_t kMaxCents = 10'000'000'000;
inline constexpr int64_t kMaxBps = 10'000;
inline constexpr int64_t kMaxNights = 3660;

inline constexpr const char* kUseMmDd = "Use MM-DD dates.";
inline constexpr const char* kPeriodName = "Enter a period name (1–100 characters).";
inline constexpr const char* kPeriodGone = "Period no longer exists.";
inline constexpr const char* kAdvanceRange = "Advance percentage must be 0–100%.";
inline constexpr const char* kStayLength = "Choose a stay of 1–3660 nights.";
inline constexpr const char* kTotalTooLarge = "Total is too large.";
inline constexpr const char* kInvalidDate = "Invalid date";
inline constexpr const char* kAdvanceDiffers =
    "Advance amount differs from the saved policy. Recalculate or explicitly enter a manual advance.";
inline constexpr const char* kSnapshotTotal = "Invalid snapshot total";
inline constexpr const char* kAdvancePolicy = "Invalid saved advance policy.";
inline constexpr const char* kStayMismatch =
    "Saved rates do not match this stay. Recalculate or use a manual total.";
inline constexpr const char* kNightlyRate = "Invalid saved nightly rate.";
inline constexpr const char* kPriceOverflow = "Price overflow";
inline constexpr const char* kNightsTotal = "Saved nightly rates do not match total.";

// The display text of an SQLite-layer failure (SQLite's own message). Date
// and JSON reader failures already arrive as their message texts.
std::string err(const sql::Error& e);

// Checks one period bound: it must read as a day of the year 2000 ("02-29"
// included) and be written with two digits each ("06-01", not "6-1"). Answers
// the text itself, the date reader's message, or "Use MM-DD dates.".
Result<std::string> md(std::string_view day);

// All periods (by start day, then name), all rates and the advance
// percentage. A missing settings row answers "Query returned no rows".
Result<Prices> load(sql::Connection& c);

// Stores one period and replaces all its rates, inside a savepoint: checks the
// bounds and the name, refuses a period sharing a day with another stored
// period ("Period overlaps {name} on {MM-DD}."), inserts (no id) or updates
// (id) the period, and writes the given rates under the period's id (each
// rate's own period id is ignored). Answers the period's id. On any failure
// neither the period nor any rate has changed.
Result<int64_t> save(sql::Connection& c, const Period& period, const std::vector<Rate>& rates);

// The deposit of a total at an advance percentage, rounded half up:
// (total × bps + 5000) / 10000. Requires 0 ≤ total ≤ kMaxCents and
// 0 ≤ bps ≤ kMaxBps, which keeps the product far inside 64 bits.
int64_t deposit(int64_t total_cents, int64_t bps);

// Prices the stay from `arrival` (first night) to `departure` (not a night)
// for one apartment: 1 to 3660 nights, each priced by the first period in load
// order containing its month-day and that period's rate for the apartment.
// The quote keeps the date texts as given; each night's date is canonical.
// Reads only.
Result<Quote> quote(sql::Connection& c, int64_t apartment_id, std::string_view arrival,
                    std::string_view departure);

// A stored quote's deposit against the reservation's deposit: a quote that
// carries a deposit must carry exactly this one. A text that does not read as
// a quote answers the JSON reader's message.
Status validate_advance(std::string_view stored_quote, int64_t deposit_cents);

// A stored quote against the reservation that carries it: same apartment,
// date texts and total; a consistent advance policy; one night per date from
// arrival to the day before departure, in order, adding up to the total. A
// text that does not read as a quote answers the JSON reader's message.
Status validate_snapshot(std::string_view stored_quote, int64_t apartment_id, std::string_view arrival,
                         std::string_view departure, int64_t total_cents);

// The same two checks on a quote already read.
Status check_advance(const Quote& q, int64_t deposit_cents);

Status check_snapshot(const Quote& q, int64_t apartment_id, std::string_view arrival,
                      std::string_view departure, int64_t total_cents);

// ---- Bodies of the interface commands --------------------------------------
// The command table decodes the arguments and runs these under the database
// lock, except check_advance_percent, which advance_save's command runs before
// taking the lock.

// pricing_load: the whole pricing setup.
Result<Prices> pricing_load(sql::Connection& c);
// pricing_save: `period` with its `rates`; answers the period id.
Result<int64_t> pricing_save(sql::Connection& c, const Period& period, const std::vector<Rate>& rates);
// pricing_delete: deletes the period (its rates go with it); succeeds whether
// or not the period existed. Reservations and their stored quotes are left as
// they are.
Status pricing_delete(sql::Connection& c, int64_t id);
// advance_save's range check (0 to 10000 basis points), made before the lock.
Status check_advance_percent(int64_t percent_bps);
// advance_save: stores the advance percentage. Checks the range again, so a
// direct caller cannot store a value outside it. A missing settings row is
// refused with "Query returned no rows", as every load would then answer.
Status advance_save(sql::Connection& c, int64_t percent_bps);
// pricing_quote: the quote of a stay.
Result<Quote> pricing_quote(sql::Connection& c, int64_t apartment_id, std::string_view arrival,
                            std::string_view departure);

}  // namespace pricing
