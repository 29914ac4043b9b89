// The pricing store: periods, rates and the advance percentage; quotes night
// by night; the checks of a stored quote.
//
// Day sets. A period holds the month-days K with S <= K <= E (or K >= S or
// K <= E when it wraps, S > E), compared as texts. The 366 day texts of the
// year 2000 are sorted both as texts and as dates, so the days a period holds
// are one or two runs of that sorted table, found by binary search on the
// bounds. This gives exactly the days that comparing each day text with the
// bounds would give, for any bound texts, at a fraction of the cost: the
// overlap check and the quote's period lookup both work on these runs.
#include "pricing.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <string_view>
#include <unordered_map>

#include "backup_err.h"
#include "dates.h"
#include "query.h"
#include "savepoint.h"
#include "text.h"

namespace pricing {
namespace {

constexpr int kDaysInYear = 366;  // of the leap year 2000
constexpr size_t kMaxPeriodName = 100;
constexpr const char* kSavepoint = "pricing_save";

// "01-01" .. "12-31" of the year 2000, in calendar (and text) order.
struct DayTable {
  std::array<std::array<char, 5>, kDaysInYear> key{};
  std::array<int, 13> first_of_month{};  // index of day 1 of each month (1..12)

  DayTable() {
    dates::Date d{2000, 1, 1};
    for (int i = 0; i < kDaysInYear; ++i) {
      if (d.day == 1) first_of_month[static_cast<size_t>(d.month)] = i;
      dates::write_md(d, key[static_cast<size_t>(i)].data());
      auto next = dates::next_day(d);
      assert(next);
      d = *next;
    }
  }

  std::string_view at(int i) const {
    return std::string_view(key[static_cast<size_t>(i)].data(), 5);
  }

  // Index of the month-day of any date.
  int index(const dates::Date& d) const {
    return first_of_month[static_cast<size_t>(d.month)] + d.day - 1;
  }

  // First index whose text is >= s, and first index whose text is > e.
  int lower(std::string_view s) const {
    int lo = 0, hi = kDaysInYear;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (at(mid) < s) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  int upper(std::string_view e) const {
    int lo = 0, hi = kDaysInYear;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (at(mid) <= e) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
};

const DayTable& days() {
  static const DayTable table;
  return table;
}

// A half-open run [lo, hi) of day indexes.
struct Run {
  int lo = 0, hi = 0;
};

// The days of the year 2000 that a period with bounds s and e holds, as at
// most two runs; answers how many.
int runs_of(std::string_view s, std::string_view e, Run out[2]) {
  const DayTable& t = days();
  if (s <= e) {
    out[0] = {t.lower(s), t.upper(e)};
    return 1;
  }
  // Wrapping: K >= s, or K <= e. The two runs cannot meet, as e < s.
  out[0] = {0, t.upper(e)};
  out[1] = {t.lower(s), kDaysInYear};
  return 2;
}

// The earliest day index that both periods hold, or -1.
int first_shared_day(std::string_view s1, std::string_view e1, std::string_view s2,
                     std::string_view e2) {
  Run a[2], b[2];
  const int na = runs_of(s1, e1, a), nb = runs_of(s2, e2, b);
  int best = -1;
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j) {
      const int lo = std::max(a[i].lo, b[j].lo), hi = std::min(a[i].hi, b[j].hi);
      if (lo < hi && (best < 0 || lo < best)) best = lo;
    }
  return best;
}

Status overlap_check(const Prices& stored, const Period& p) {
  for (const Period& other : stored.periods) {
    if (p.id && other.id == p.id) continue;  // the period being saved again
    const int day = first_shared_day(p.start_day, p.end_day, other.start_day, other.end_day);
    if (day >= 0)
      return fail("Period overlaps " + other.name + " on " + std::string(days().at(day)) + ".");
  }
  return {};
}

Result<int64_t> write_period(sql::Connection& c, const Period& p, std::string_view name,
                             const std::vector<Rate>& rates) {
  using backup::lift;
  int64_t id = 0;
  if (p.id) {
    if (auto r = query::run(c, "UPDATE pricing_periods SET name=?1,start_day=?2,end_day=?3 WHERE id=?4", name,
                            p.start_day, p.end_day, *p.id);
        !r)
      return r.failure();
    if (c.changes() != 1) return fail(kPeriodGone);
    id = *p.id;
  } else {
    if (auto r = query::run(c, "INSERT INTO pricing_periods(name,start_day,end_day) VALUES(?1,?2,?3)", name,
                            p.start_day, p.end_day);
        !r)
      return r.failure();
    id = c.last_insert_rowid();
  }

  if (auto r = query::run(c, "DELETE FROM apartment_rates WHERE period_id=?", id); !r) return r.failure();

  // The table refuses an unknown apartment, a second rate for an apartment
  // and cents out of range; the caller's savepoint then undoes everything.
  auto ins = lift(c.prepare("INSERT INTO apartment_rates VALUES(?1,?2,?3)"));
  if (!ins) return ins.failure();
  for (const Rate& rate : rates) {
    if (auto r = query::bind(*ins, rate.apartment_id, id, rate.cents); !r) return r.failure();
    if (auto r = lift(ins->run()); !r) return r.failure();
    if (auto r = lift(ins->reset()); !r) return r.failure();
  }
  return id;
}

}  // namespace

std::string err(const sql::Error& e) { return backup::err(e); }

Result<std::string> md(std::string_view day) {
  auto d = dates::parse_md(day, 2000);
  if (!d) return d.failure();
  std::string canonical = dates::format_md(*d);
  if (canonical != day) return fail(kUseMmDd);
  return canonical;
}

Result<Prices> load(sql::Connection& c) {
  using backup::lift;
  Prices out;
  {
    auto st = lift(c.prepare("SELECT id,name,start_day,end_day FROM pricing_periods ORDER BY start_day,name"));
    if (!st) return st.failure();
    for (;;) {
      auto more = lift(st->step());
      if (!more) return more.failure();
      if (!*more) break;
      auto id = lift(st->int64_at(0));
      if (!id) return id.failure();
      auto name = lift(st->text_at(1));
      if (!name) return name.failure();
      auto start = lift(st->text_at(2));
      if (!start) return start.failure();
      auto end = lift(st->text_at(3));
      if (!end) return end.failure();
      out.periods.push_back(Period{*id, std::move(*name), std::move(*start), std::move(*end)});
    }
  }
  {
    auto st = lift(c.prepare("SELECT apartment_id,period_id,cents FROM apartment_rates"));
    if (!st) return st.failure();
    for (;;) {
      auto more = lift(st->step());
      if (!more) return more.failure();
      if (!*more) break;
      Rate r;
      for (int col = 0; col < 3; ++col) {
        auto v = lift(st->int64_at(col));
        if (!v) return v.failure();
        (col == 0 ? r.apartment_id : col == 1 ? r.period_id : r.cents) = *v;
      }
      out.rates.push_back(r);
    }
  }
  auto bps = lift(c.query_int64("SELECT advance_percent_bps FROM pricing_settings WHERE id=1"));
  if (!bps) return bps.failure();
  out.advance_percent_bps = *bps;
  return out;
}

Result<int64_t> save(sql::Connection& c, const Period& period, const std::vector<Rate>& rates) {
  if (auto r = md(period.start_day); !r) return r.failure();
  if (auto r = md(period.end_day); !r) return r.failure();
  const std::string_view name = text::trim(period.name);
  // Empty also as the schema's length(trim(name)) measures it, which stops
  // at a NUL.
  if (text::sql_trimmed_length(name) == 0 || text::scalar_count(period.name) > kMaxPeriodName)
    return fail(kPeriodName);

  auto sp = db::Savepoint::open(c, kSavepoint);
  if (!sp) return sp.failure();
  // Check and write in one transaction: the periods are read inside it.
  auto stored = load(c);
  if (!stored) return stored.failure();
  if (auto r = overlap_check(*stored, period); !r) return r.failure();
  auto id = write_period(c, period, name, rates);
  if (!id) return id;  // the savepoint rolls back as it goes out of scope
  if (auto r = sp->release(); !r) return r.failure();
  return id;
}

int64_t deposit(int64_t total_cents, int64_t bps) {
  assert(total_cents >= 0 && total_cents <= kMaxCents && bps >= 0 && bps <= kMaxBps);
  return (total_cents * bps + 5000) / 10000;
}

Result<Quote> quote(sql::Connection& c, int64_t apartment_id, std::string_view arrival,
                    std::string_view departure) {
  auto first = dates::parse_ymd(arrival);
  if (!first) return first.failure();
  auto last = dates::parse_ymd(departure);
  if (!last) return last.failure();
  const int64_t nights = dates::days_between(*first, *last);
  if (nights < 1 || nights > kMaxNights) return fail(kStayLength);

  auto prices = load(c);
  if (!prices) return prices.failure();
  const std::vector<Period>& periods = prices->periods;

  // Which period prices each month-day: the first in load order that holds
  // it (-1: none).
  std::array<int, kDaysInYear> owner;
  owner.fill(-1);
  int unowned = kDaysInYear;
  for (size_t i = 0; i < periods.size() && unowned > 0; ++i) {
    Run runs[2];
    const int n = runs_of(periods[i].start_day, periods[i].end_day, runs);
    for (int k = 0; k < n; ++k)
      for (int day = runs[k].lo; day < runs[k].hi; ++day)
        if (owner[static_cast<size_t>(day)] < 0) {
          owner[static_cast<size_t>(day)] = static_cast<int>(i);
          --unowned;
        }
  }
  // This apartment's rate in each period: the first matching rate in list
  // order (the table's key makes it the only one).
  std::unordered_map<int64_t, int64_t> rate_by_period;
  for (const Rate& r : prices->rates)
    if (r.apartment_id == apartment_id) rate_by_period.try_emplace(r.period_id, r.cents);

  Quote q;
  q.apartment_id = apartment_id;
  q.arrival = std::string(arrival);
  q.departure = std::string(departure);
  q.nights.reserve(static_cast<size_t>(nights));
  const DayTable& t = days();
  int64_t total = 0;
  dates::Date d = *first;
  for (int64_t n = 0; n < nights; ++n) {
    std::string date = dates::format_ymd(d);
    const int p = owner[static_cast<size_t>(t.index(d))];
    if (p < 0) return fail("No pricing period for " + date + ". Enter a manual total or define rates.");
    const Period& period = periods[static_cast<size_t>(p)];
    auto rate = period.id ? rate_by_period.find(*period.id) : rate_by_period.end();
    if (rate == rate_by_period.end())
      return fail("No apartment rate for " + period.name + " (" + date + ").");
    if (__builtin_add_overflow(total, rate->second, &total) || total > kMaxCents)
      return fail(kTotalTooLarge);
    q.nights.push_back(Night{std::move(date), period.name, rate->second});
    auto next = dates::next_day(d);
    if (!next) return fail(kInvalidDate);
    d = *next;
  }

  // The tables keep rates at 0 or more and the percentage within 0..10000;
  // refuse rather than compute from a file that breaks them.
  if (total < 0) return fail(kPriceOverflow);
  if (prices->advance_percent_bps < 0 || prices->advance_percent_bps > kMaxBps) return fail(kAdvanceRange);
  q.total_cents = total;
  q.advance_percent_bps = prices->advance_percent_bps;
  q.deposit_cents = deposit(total, prices->advance_percent_bps);
  return q;
}

Status check_advance(const Quote& q, int64_t deposit_cents) {
  if (q.deposit_cents && *q.deposit_cents != deposit_cents) return fail(kAdvanceDiffers);
  return {};
}

Status check_snapshot(const Quote& q, int64_t apartment_id, std::string_view arrival,
                      std::string_view departure, int64_t total_cents) {
  if (q.total_cents < 0 || q.total_cents > kMaxCents) return fail(kSnapshotTotal);

  const bool has_bps = q.advance_percent_bps.has_value(), has_deposit = q.deposit_cents.has_value();
  if (has_bps != has_deposit) return fail(kAdvancePolicy);
  if (has_bps) {
    const int64_t bps = *q.advance_percent_bps;
    if (bps < 0 || bps > kMaxBps || *q.deposit_cents != deposit(q.total_cents, bps))
      return fail(kAdvancePolicy);
  }

  if (q.apartment_id != apartment_id || q.arrival != arrival || q.departure != departure ||
      q.total_cents != total_cents)
    return fail(kStayMismatch);

  auto first = dates::parse_ymd(arrival);
  if (!first) return first.failure();
  dates::Date d = *first;
  int64_t sum = 0;
  char expected[10];
  for (const Night& night : q.nights) {
    dates::write_ymd(d, expected);
    if (night.date != std::string_view(expected, 10) || night.cents < 0 || night.cents > kMaxCents)
      return fail(kNightlyRate);
    if (__builtin_add_overflow(sum, night.cents, &sum)) return fail(kPriceOverflow);
    auto next = dates::next_day(d);
    if (!next) return fail(kInvalidDate);
    d = *next;
  }
  dates::write_ymd(d, expected);
  if (std::string_view(expected, 10) != departure || sum != total_cents) return fail(kNightsTotal);
  return {};
}

Status validate_advance(std::string_view stored_quote, int64_t deposit_cents) {
  auto q = Quote::deserialize(stored_quote);
  if (!q) return q.failure();
  return check_advance(*q, deposit_cents);
}

Status validate_snapshot(std::string_view stored_quote, int64_t apartment_id, std::string_view arrival,
                         std::string_view departure, int64_t total_cents) {
  auto q = Quote::deserialize(stored_quote);
  if (!q) return q.failure();
  return check_snapshot(*q, apartment_id, arrival, departure, total_cents);
}

Result<Prices> pricing_load(sql::Connection& c) { return load(c); }

Result<int64_t> pricing_save(sql::Connection& c, const Period& period, const std::vector<Rate>& rates) {
  return save(c, period, rates);
}

Status pricing_delete(sql::Connection& c, int64_t id) {
  return query::run(c, "DELETE FROM pricing_periods WHERE id=?", id);
}

Status check_advance_percent(int64_t percent_bps) {
  if (percent_bps < 0 || percent_bps > kMaxBps) return fail(kAdvanceRange);
  return {};
}

Status advance_save(sql::Connection& c, int64_t percent_bps) {
  if (auto r = check_advance_percent(percent_bps); !r) return r;
  if (auto r = query::run(c, "UPDATE pricing_settings SET advance_percent_bps=? WHERE id=1", percent_bps); !r)
    return r;
  // Without the settings row nothing was stored, and every load answers this
  // same text; saying so here keeps the failure from passing as success.
  if (c.changes() == 0) return fail(sql::kNoRows);
  return {};
}

Result<Quote> pricing_quote(sql::Connection& c, int64_t apartment_id, std::string_view arrival,
                            std::string_view departure) {
  return quote(c, apartment_id, arrival, departure);
}

}  // namespace pricing
