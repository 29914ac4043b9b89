// The pricing store and quotes: period bounds, the overlap rule between
// periods, saves that change all or nothing, the advance percentage, quotes
// night by night with their limits, deposits, and the checks of a stored
// quote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "dates.h"
#include "pricing.h"
#include "store_fixture.h"

using store_fixture::dump;
using store_fixture::exec;
using store_fixture::fresh;
using store_fixture::scalar;

namespace {

// Leaving id empty makes the save insert a new period; an id saves over that stored one.
Period period(const char* name, const char* start, const char* end, std::optional<int64_t> id = {}) {
  return Period{id, name, start, end};
}

// Inserts apartments with ids 1 through n, each for four adults and two children, so rates may
// name them without breaking the foreign key.
void add_apartments(sql::Connection& c, int n) {
  for (int i = 1; i <= n; ++i)
    exec(c, "INSERT INTO apartments(id,name,adults,children,color) VALUES(" + std::to_string(i) +
                ",'Apartment " + std::to_string(i) + "',4,2,'sage')");
}

// A failed save is recorded as a test failure, but the test carries on and gets -1 in place of an
// id.
int64_t save_ok(sql::Connection& c, const Period& p, const std::vector<Rate>& rates = {}) {
  auto r = pricing::save(c, p, rates);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : -1;
}

// Answers "saved" or the error text, the same two forms reference_overlap returns, so the two
// compare directly.
std::string save_error(sql::Connection& c, const Period& p, const std::vector<Rate>& rates = {}) {
  auto r = pricing::save(c, p, rates);
  return r.ok() ? "saved" : r.error();
}

// What the overlap rule answers, by the plain definition: walk the days of
// 2000 for every other stored period in load order.
std::string reference_overlap(const std::vector<Period>& stored, const Period& p) {
  // MM-DD strings are zero-padded, so text order is calendar order. A period whose start comes
  // after its end wraps over the new year. For example, 12-20..01-10 holds 12-25 and 01-05 but not
  // 06-01.
  auto holds = [](const Period& q, const std::string& k) {
    return q.start_day <= q.end_day ? (q.start_day <= k && k <= q.end_day)
                                    : (k >= q.start_day || k <= q.end_day);
  };
  // Periods are tried in the given order and days from 01-01 onward. The answer therefore names
  // the first overlapping period and its earliest shared day counted from 01-01.
  for (const Period& other : stored) {
    // A period saved over its own stored row never overlaps itself.
    if (p.id && other.id == p.id) continue;
    // 2000 is a leap year, so its 366 days include 02-29.
    dates::Date d{2000, 1, 1};
    for (int i = 0; i < 366; ++i, d = *dates::next_day(d)) {
      const std::string k = dates::format_md(d);
      if (holds(p, k) && holds(other, k)) return "Period overlaps " + other.name + " on " + k + ".";
    }
  }
  return "saved";
}

}  // namespace

TEST(PricingStore, DayBoundMessages) {
  // One-digit parts get the save's own message, and other faults get the date parser's message.
  // 02-29 is always accepted, since a period bound names no year.
  const std::pair<const char*, const char*> cases[] = {
      {"", "premature end of input"},           {"06-", "premature end of input"},
      {"Jun-01", "input contains invalid characters"}, {"06/01", "input contains invalid characters"},
      {"13-01", "input is out of range"},       {"00-10", "input is out of range"},
      {"02-30", "input is out of range"},       {"04-31", "input is out of range"},
      {"06-011", "trailing input"},             {"6-1", "Use MM-DD dates."},
      {"06-1", "Use MM-DD dates."},             {"02-29", nullptr},
      {"01-01", nullptr},                       {"12-31", nullptr},
  };
  for (const auto& [day, message] : cases) {
    auto r = pricing::md(day);
    if (message) EXPECT_EQ(r.ok() ? "accepted" : r.error(), message) << day;
    else EXPECT_EQ(r.ok() ? *r : r.error(), day);
  }
}

TEST(PricingStore, NewDatabaseLoadsDefaults) {
  auto c = fresh();
  auto p = pricing::pricing_load(c);
  ASSERT_TRUE(p.ok()) << p.error();
  // A new database has a 3000-basis-point advance (30%), no periods and no rates.
  EXPECT_EQ(*p, (Prices{3000, {}, {}}));
}

TEST(PricingStore, OverlapRule) {
  struct Case {
    const char* what;
    std::vector<Period> stored;
    Period saved;
    const char* answer;
  };
  // Bounds are inclusive, so a period ending 06-30 meets one starting 07-01 without overlapping,
  // but a period holding both days overlaps. 02-29 counts as its own day, outside a period ending
  // 02-28.
  const Case cases[] = {
      {"wrap over new year", {period("Winter", "12-20", "01-10")}, period("January", "01-05", "01-31"),
       "Period overlaps Winter on 01-05."},
      {"adjacent bounds", {period("June", "06-01", "06-30")}, period("July", "07-01", "07-31"), "saved"},
      {"shared bound day", {period("June", "06-01", "06-30"), period("July", "07-01", "07-31")},
       period("Turn", "06-30", "07-01"), "Period overlaps June on 06-30."},
      {"earliest day counted from 01-01",
       {period("Winter", "11-01", "01-31")}, period("Holidays", "12-15", "01-05"),
       "Period overlaps Winter on 01-01."},
      {"first in load order (start day, then name)",
       {period("B", "03-01", "03-31"), period("A", "04-01", "04-30")}, period("Spring", "03-15", "04-15"),
       "Period overlaps B on 03-15."},
      {"whole year blocks everything", {period("Year", "01-01", "12-31")}, period("Day", "08-15", "08-15"),
       "Period overlaps Year on 08-15."},
      {"wrapping whole year", {period("Year", "07-01", "06-30")}, period("Day", "02-29", "02-29"),
       "Period overlaps Year on 02-29."},
      {"02-29 outside a period ending 02-28", {period("Feb", "02-01", "02-28")},
       period("Leap", "02-29", "02-29"), "saved"},
      {"02-29 inside a period to 03-31", {period("Late", "02-01", "03-31")}, period("Leap", "02-29", "03-05"),
       "Period overlaps Late on 02-29."},
      {"single days", {period("One", "05-05", "05-05")}, period("Two", "05-06", "05-06"), "saved"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case starts from a new database holding only its stored periods.
    auto c = fresh();
    for (const Period& p : k.stored) save_ok(c, p);
    EXPECT_EQ(save_error(c, k.saved), k.answer);
  }
}

TEST(PricingStore, OverlapRuleAgreesWithDayWalk) {
  // Random periods, wrapping ones included, against the plain day walk.
  std::mt19937 rng(20240229);
  // Offsets 0–365 reach every date of 2000, 02-29 included.
  std::uniform_int_distribution<int> day(0, 365);
  auto random_day = [&] {
    dates::Date d{2000, 1, 1};
    for (int i = day(rng); i > 0; --i) d = *dates::next_day(d);
    return dates::format_md(d);
  };
  for (int round = 0; round < 60; ++round) {
    auto c = fresh();
    std::vector<Period> stored;
    for (int i = 0; i < 4; ++i) {
      const std::string s = random_day(), e = random_day();
      const std::string name = "P" + std::to_string(i);
      // Arrange overlapping periods too, straight in the table.
      exec(c, "INSERT INTO pricing_periods(name,start_day,end_day) VALUES('" + name + "','" + s + "','" + e +
                  "')");
    }
    // The reference walks loaded->periods, which come back in load order (start day, then name),
    // the order the OverlapRule cases show the save following.
    auto loaded = pricing::load(c);
    ASSERT_TRUE(loaded.ok());
    for (int trial = 0; trial < 10; ++trial) {
      Period p{std::nullopt, "New", random_day(), random_day()};
      // Trials 0, 3, 6 and 9 take the ids of loaded periods 0, 3, 2 and 1. These trials save over
      // an existing period, whose own days are then excluded.
      if (trial % 3 == 0) p.id = loaded->periods[static_cast<size_t>(trial % 4)].id;
      // Each trial inside a transaction of its own, rolled back after.
      exec(c, "BEGIN");
      EXPECT_EQ(save_error(c, p), reference_overlap(loaded->periods, p)) << p.start_day << ".." << p.end_day;
      exec(c, "ROLLBACK");
    }
  }
}

TEST(PricingStore, SavesAndResaves) {
  auto c = fresh();
  add_apartments(c, 2);
  // The name is stored trimmed of its spaces and tab. Rates sent with period id 0 are stored under
  // the new period's id.
  const int64_t id = save_ok(c, period("  High season\t", "07-01", "08-31"), {{1, 0, 9500}, {2, 0, 12000}});
  auto p = pricing::load(c);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->periods, std::vector<Period>{period("High season", "07-01", "08-31", id)});
  EXPECT_EQ(p->rates, (std::vector<Rate>{{1, id, 9500}, {2, id, 12000}}));

  // Saved again with unchanged days: no overlap with itself, same id; the
  // rate list replaces the old one, whatever period ids the rates carry.
  EXPECT_EQ(save_ok(c, period("Summer", "07-01", "08-31", id), {{2, 777, 100}}), id);
  p = pricing::load(c);
  EXPECT_EQ(p->periods, std::vector<Period>{period("Summer", "07-01", "08-31", id)});
  EXPECT_EQ(p->rates, (std::vector<Rate>{{2, id, 100}}));

  // An empty rate list removes every rate of the period.
  EXPECT_EQ(save_ok(c, period("Summer", "07-01", "08-31", id)), id);
  EXPECT_TRUE(pricing::load(c)->rates.empty());
}

TEST(PricingStore, NameRule) {
  // The limit is 100 characters, not bytes: 100 two-byte letters pass, and one character more
  // fails. Length is counted on the untrimmed name, while white space alone fails as empty.
  const std::string hundred(100, 'x');
  std::string hundred_wide;
  for (int i = 0; i < 100; ++i) hundred_wide += "\xC4\x8D";  // č
  const std::pair<std::string, const char*> cases[] = {
      {"", pricing::kPeriodName},
      {" \t\xE3\x80\x80", pricing::kPeriodName},  // white space only, ideographic space included
      {hundred, nullptr},
      {hundred_wide, nullptr},
      {hundred + " ", pricing::kPeriodName},  // counted before trimming
      {hundred_wide + "x", pricing::kPeriodName},
      {std::string("\0Summer", 7), pricing::kPeriodName},  // empty to the schema's length()
      {std::string("Sum\0mer", 7), nullptr},
  };
  for (const auto& [name, message] : cases) {
    auto c = fresh();
    auto r = pricing::save(c, Period{std::nullopt, name, "01-01", "01-02"}, {});
    if (message) EXPECT_EQ(r.ok() ? "saved" : r.error(), message) << name;
    else EXPECT_TRUE(r.ok()) << r.error();
  }
  // The bounds are checked first, the start before the end.
  auto c = fresh();
  // The name " " would fail, yet date messages come first. With both bounds bad the start's
  // one-digit message wins, and with the start good the end's range message follows.
  EXPECT_EQ(save_error(c, period(" ", "6-1", "13-01")), "Use MM-DD dates.");
  EXPECT_EQ(save_error(c, period(" ", "06-01", "13-01")), "input is out of range");
}

TEST(PricingStore, FailedSaveChangesNothing) {
  struct Case {
    const char* what;
    bool existing;  // save over the stored period, else a new one
    std::vector<Rate> rates;
    const char* message;
  };
  const Case cases[] = {
      {"two rates for one apartment", true, {{1, 0, 100}, {1, 0, 200}},
       "UNIQUE constraint failed: apartment_rates.apartment_id, apartment_rates.period_id"},
      {"unknown apartment", true, {{1, 0, 100}, {99, 0, 100}}, "FOREIGN KEY constraint failed"},
      {"rate above the limit", true, {{1, 0, 10'000'000'001}}, nullptr},
      {"new period, two rates for one apartment", false, {{2, 0, 1}, {2, 0, 2}}, nullptr},
      {"new period, unknown apartment", false, {{5, 0, 1}}, "FOREIGN KEY constraint failed"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = fresh();
    add_apartments(c, 2);
    const int64_t id = save_ok(c, period("Summer", "06-01", "08-31"), {{1, 0, 9000}, {2, 0, 9900}});
    const std::string before = dump(c);
    // Saving over Summer would also rename it and widen it to 05-01..09-30. A new Autumn overlaps
    // nothing, so each failure comes from the rates alone.
    auto r = pricing::save(c, k.existing ? period("Renamed", "05-01", "09-30", id) : period("Autumn", "09-01", "10-31"),
                           k.rates);
    ASSERT_FALSE(r.ok());
    if (k.message) EXPECT_EQ(r.error(), k.message);
    else EXPECT_NE(r.error().find("constraint failed"), std::string::npos) << r.error();
    // The full dump must be unchanged, the rename and new bounds included, and no transaction may
    // be left open.
    EXPECT_EQ(dump(c), before);
    EXPECT_TRUE(c.autocommit());
  }

  // An id that no longer exists, with days no other period holds.
  auto c = fresh();
  add_apartments(c, 1);
  const int64_t id = save_ok(c, period("Summer", "06-01", "08-31"), {{1, 0, 9000}});
  const std::string before = dump(c);
  // id + 1 names no stored row, so the save is refused and writes neither the period nor its rate.
  EXPECT_EQ(save_error(c, period("Ghost", "01-01", "01-31", id + 1), {{1, 0, 5}}), "Period no longer exists.");
  EXPECT_EQ(dump(c), before);
}

TEST(PricingStore, SaveNestsInCallersTransaction) {
  auto c = fresh();
  add_apartments(c, 1);
  // The caller's IMMEDIATE transaction holds a change of its own, which the save must neither
  // commit nor roll back.
  exec(c, "BEGIN IMMEDIATE");
  exec(c, "UPDATE pricing_settings SET advance_percent_bps=1234");
  // Apartment 9 does not exist, so the save fails on the foreign key and undoes only its own
  // writes.
  EXPECT_EQ(save_error(c, period("Bad", "01-01", "01-31"), {{9, 0, 1}}), "FOREIGN KEY constraint failed");
  EXPECT_FALSE(c.autocommit());  // the caller's transaction is still open
  EXPECT_EQ(scalar(c, "SELECT advance_percent_bps FROM pricing_settings"), 1234);
  save_ok(c, period("Good", "01-01", "01-31"), {{1, 0, 1}});
  EXPECT_FALSE(c.autocommit());
  // Rolling back the caller's transaction also discards the good save and restores the 3000
  // default, so the save never committed.
  exec(c, "ROLLBACK");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM pricing_periods"), 0);
  EXPECT_EQ(scalar(c, "SELECT advance_percent_bps FROM pricing_settings"), 3000);
}

TEST(PricingStore, DeleteTakesRatesAlongOnly) {
  auto c = fresh();
  add_apartments(c, 1);
  const int64_t id = save_ok(c, period("Summer", "06-01", "08-31"), {{1, 0, 9000}});
  save_ok(c, period("Winter", "12-01", "02-28"), {{1, 0, 5000}});
  // The quote text stored on the booking names the period, and deleting the period must leave that
  // text as it was.
  const std::string stored_quote = R"({"nights":[],"period":"Summer"})";
  exec(c, "INSERT INTO bookings(apartment_id,guest,arrival,departure,adults,children,total_cents,deposit_cents,"
          "pricing_snapshot) VALUES(1,'Ana','2025-06-01','2025-06-02',1,0,9000,0,'" + stored_quote + "')");
  // Deleting Summer removes its rate but keeps Winter and Winter's rate.
  EXPECT_TRUE(pricing::pricing_delete(c, id).ok());
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM pricing_periods"), 1);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM apartment_rates"), 1);
  EXPECT_EQ(scalar(c, "SELECT pricing_snapshot = '" + stored_quote + "' FROM bookings"), 1);
  EXPECT_TRUE(pricing::pricing_delete(c, id).ok());  // already gone: still fine
}

TEST(PricingStore, AdvancePercentage) {
  auto c = fresh();
  // Advance percentages are basis points 0–10000. Each bad value, the int64 extremes included,
  // gets the same message from the check and from advance_save.
  for (int64_t bad : {int64_t{-1}, int64_t{10001}, INT64_MIN, INT64_MAX}) {
    EXPECT_EQ(pricing::check_advance_percent(bad).error(), "Advance percentage must be 0–100%.");
    EXPECT_EQ(pricing::advance_save(c, bad).error(), "Advance percentage must be 0–100%.");
  }
  for (int64_t good : {0, 10000, 2500}) {
    ASSERT_TRUE(pricing::advance_save(c, good).ok());
    EXPECT_EQ(pricing::load(c)->advance_percent_bps, good);
  }
  // Without the settings row nothing can be stored: refused, as loads are.
  exec(c, "DELETE FROM pricing_settings");
  EXPECT_EQ(pricing::advance_save(c, 3000).error(), "Query returned no rows");
  EXPECT_EQ(pricing::load(c).error(), "Query returned no rows");
  // A period save fails the same way and leaves no period behind.
  EXPECT_EQ(save_error(c, period("Any", "01-01", "01-02")), "Query returned no rows");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM pricing_periods"), 0);
}

TEST(PricingStore, LoadRefusesRowsOfTheWrongKind) {
  auto c = fresh();
  // start_day goes in as a blob, and load refuses the row by its column type rather than reading
  // it as text.
  exec(c, "INSERT INTO pricing_periods(name,start_day,end_day) VALUES('Odd',X'3037',"
          "'08-01')");
  auto p = pricing::load(c);
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().find("Invalid column type Blob"), std::string::npos) << p.error();
}

// ---- Quotes -----------------------------------------------------------------

namespace {

struct QuoteFixture {
  // Each fixture owns its own fresh database.
  sql::Connection c = fresh();
  // Apartment 1 has a rate in every period, and apartment 2 only in Winter, at 1 cent. Days
  // 04-01..05-31 and 09-01..12-19 lie in no period.
  QuoteFixture() {
    add_apartments(c, 2);
    // Winter wraps over the new year; 02-29 falls in Late winter.
    save_ok(c, period("Winter", "12-20", "01-10"), {{1, 0, 8000}, {2, 0, 1}});
    save_ok(c, period("Early", "01-11", "01-31"), {{1, 0, 7000}});
    save_ok(c, period("Late winter", "02-01", "03-31"), {{1, 0, 6000}});
    save_ok(c, period("Summer", "06-01", "08-31"), {{1, 0, 9500}});
  }
  Result<Quote> quote(int64_t apartment, const char* arrival, const char* departure) {
    return pricing::quote(c, apartment, arrival, departure);
  }
};

// Turns a quote into "quoted" or its error text for one-line comparisons.
std::string error_of(const Result<Quote>& q) { return q.ok() ? "quoted" : q.error(); }

}  // namespace

TEST(Quotes, StayRules) {
  QuoteFixture f;
  // All periods are replaced by one whole-year period with apartment 1 at 1 cent a night, so only
  // the stay rules can fail.
  exec(f.c, "DELETE FROM pricing_periods; INSERT INTO pricing_periods(name,start_day,end_day) "
            "VALUES('All year','01-01','12-31'); INSERT INTO apartment_rates SELECT 1,id,1 FROM pricing_periods");
  // 2024-01-01 to 2034-01-01 is 3653 nights, three leap days included, and seven more reach the
  // 3660 limit. Same-day and reversed stays get the range message, and unreadable dates get the
  // date parser's. 2023-02-29 does not exist.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"2024-01-01", "2034-01-08", nullptr},  // 3660 nights
      {"2024-01-01", "2034-01-09", "Choose a stay of 1–3660 nights."},
      {"2024-06-01", "2024-06-01", "Choose a stay of 1–3660 nights."},
      {"2024-06-02", "2024-06-01", "Choose a stay of 1–3660 nights."},
      {"", "2024-06-01", "premature end of input"},
      {"2024-06-01", "", "premature end of input"},
      {"2024-06-01", "2024-06-02x", "trailing input"},
      {"2023-02-29", "2023-03-02", "input is out of range"},
      {"June 1", "2024-06-02", "input contains invalid characters"},
  };
  for (const auto& [arrival, departure, message] : cases) {
    auto q = f.quote(1, arrival, departure);
    if (message) {
      EXPECT_EQ(error_of(q), message) << arrival << ".." << departure;
    } else {
      ASSERT_TRUE(q.ok()) << q.error();
      // 3660 nights at 1 cent total 3660, and the last night is the day before departure.
      EXPECT_EQ(q->nights.size(), 3660u);
      EXPECT_EQ(q->total_cents, 3660);
      EXPECT_EQ(q->nights.back().date, "2034-01-07");
    }
  }
}

TEST(Quotes, NightByNight) {
  QuoteFixture f;
  // Over the new year, priced by the wrapping period.
  auto q = f.quote(1, "2024-12-30", "2025-01-02");
  ASSERT_TRUE(q.ok()) << q.error();
  EXPECT_EQ(q->nights, (std::vector<Night>{{"2024-12-30", "Winter", 8000},
                                           {"2024-12-31", "Winter", 8000},
                                           {"2025-01-01", "Winter", 8000}}));
  // Three nights at 8000 total 24000, and the 30% default advance gives a 7200 deposit.
  EXPECT_EQ(q->total_cents, 24000);
  EXPECT_EQ(q->advance_percent_bps, 3000);
  EXPECT_EQ(q->deposit_cents, 7200);

  // Dates as sent are kept; every night's date is canonical.
  q = f.quote(1, "2025-1-10", "2025-1-12");
  ASSERT_TRUE(q.ok()) << q.error();
  EXPECT_EQ(q->arrival, "2025-1-10");
  EXPECT_EQ(q->departure, "2025-1-12");
  // Winter's end day 01-10 is still Winter, and 01-11 starts Early.
  EXPECT_EQ(q->nights, (std::vector<Night>{{"2025-01-10", "Winter", 8000}, {"2025-01-11", "Early", 7000}}));

  // 29 February has its own key: in Late winter, not in a period ending 02-28.
  q = f.quote(1, "2024-02-28", "2024-03-01");
  ASSERT_TRUE(q.ok()) << q.error();
  EXPECT_EQ(q->nights[1], (Night{"2024-02-29", "Late winter", 6000}));

  // The fourth night has no period; the third has no rate (apartment 2).
  EXPECT_EQ(error_of(f.quote(1, "2025-05-29", "2025-06-03")),
            "No pricing period for 2025-05-29. Enter a manual total or define rates.");
  EXPECT_EQ(error_of(f.quote(2, "2025-01-08", "2025-01-14")), "No apartment rate for Early (2025-01-11).");
  // An apartment that does not exist finds no rate on the first night.
  EXPECT_EQ(error_of(f.quote(42, "2025-07-01", "2025-07-03")), "No apartment rate for Summer (2025-07-01).");
}

TEST(Quotes, FirstPeriodInLoadOrderWins) {
  QuoteFixture f;
  // Two periods holding the same days can only come from outside the save
  // (an older file, a restore); load order is start day, then name.
  exec(f.c, "DELETE FROM pricing_periods;"
            "INSERT INTO pricing_periods(id,name,start_day,end_day) VALUES(1,'Zeta','07-01','07-31'),"
            "(2,'Alpha','07-01','07-10'),(3,'Early','06-15','07-05');"
            "INSERT INTO apartment_rates VALUES(1,1,300),(1,2,200),(1,3,100)");
  // Nights run 07-04..07-11. Early starts first (06-15) and holds through 07-05. Alpha and Zeta
  // both start 07-01, so Alpha wins by name through 07-10, and only 07-11 falls to Zeta.
  auto q = f.quote(1, "2025-07-04", "2025-07-12");
  ASSERT_TRUE(q.ok()) << q.error();
  std::vector<std::string> names;
  for (const Night& n : q->nights) names.push_back(n.period);
  EXPECT_EQ(names, (std::vector<std::string>{"Early", "Early", "Alpha", "Alpha", "Alpha", "Alpha", "Alpha",
                                             "Zeta"}));
}

TEST(Quotes, TotalLimit) {
  QuoteFixture f;
  // At 5,000,000,000 a night, two nights total exactly 10,000,000,000 cents, which is allowed; a
  // third night passes the limit.
  const int64_t half = 5'000'000'000;
  exec(f.c, "UPDATE apartment_rates SET cents=" + std::to_string(half) + " WHERE apartment_id=1");
  auto q = f.quote(1, "2025-07-01", "2025-07-03");
  ASSERT_TRUE(q.ok()) << q.error();
  EXPECT_EQ(q->total_cents, 10'000'000'000);
  // 30% of 10,000,000,000 is 3,000,000,000.
  EXPECT_EQ(q->deposit_cents, 3'000'000'000);
  EXPECT_EQ(error_of(f.quote(1, "2025-07-01", "2025-07-04")), "Total is too large.");
  // One cent more on the second night.
  exec(f.c, "UPDATE apartment_rates SET cents=cents+1 WHERE apartment_id=1");
  // One night at 5,000,000,001 passes, but two make 10,000,000,002, over the limit.
  EXPECT_EQ(error_of(f.quote(1, "2025-07-01", "2025-07-02")), "quoted");
  EXPECT_EQ(error_of(f.quote(1, "2025-07-01", "2025-07-03")), "Total is too large.");
}

TEST(Quotes, Deposits) {
  // The deposit is total × bps / 10000 rounded half up. 12345 at 3000 is 3703.5, giving 3704, and
  // 1 at 5000 is 0.5, giving 1. 1 at 4999 is just under half, giving 0. 10,000,000,000 at 10000
  // keeps the product within int64.
  const std::tuple<int64_t, int64_t, int64_t> cases[] = {
      {12345, 3000, 3704}, {1, 5000, 1}, {12345, 0, 0}, {12345, 10000, 12345},
      {0, 3000, 0},        {10'000'000'000, 10000, 10'000'000'000}, {1, 4999, 0},
  };
  for (const auto& [total, bps, want] : cases)
    EXPECT_EQ(pricing::deposit(total, bps), want) << total << " at " << bps;

  QuoteFixture f;
  exec(f.c, "UPDATE apartment_rates SET cents=12345 WHERE apartment_id=1");
  // pricing_quote for one night at 12345 gives the same 3704 as deposit().
  auto q = pricing::pricing_quote(f.c, 1, "2025-07-01", "2025-07-02");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->deposit_cents, 3704);
}

// ---- Stored-quote checks ------------------------------------------------------

namespace {

// A consistent two-night quote of apartment 1, 2025-07-01 to 2025-07-03.
Quote stored() {
  // 19000 is two nights at 9500, and 5700 is 30% of it, so this quote passes both checks.
  return Quote{3000, 5700, 1, "2025-07-01", "2025-07-03", 19000,
               {{"2025-07-01", "High season", 9500}, {"2025-07-02", "High season", 9500}}};
}

// Both checks, in the order the store runs them, on the quote's stored text.
std::string check_text(const std::string& text, int64_t deposit = 5700, int64_t apartment = 1,
                       const char* arrival = "2025-07-01", const char* departure = "2025-07-03",
                       int64_t total = 19000) {
  // validate_advance runs first, so an advance fault is reported ahead of any stay fault.
  if (auto r = pricing::validate_advance(text, deposit); !r) return r.error();
  if (auto r = pricing::validate_snapshot(text, apartment, arrival, departure, total); !r) return r.error();
  return "valid";
}

std::string check(const Quote& q, int64_t deposit = 5700, int64_t apartment = 1,
                  const char* arrival = "2025-07-01", const char* departure = "2025-07-03",
                  int64_t total = 19000) {
  // The quote is checked through its serialized text, as the store holds it.
  return check_text(q.serialize(), deposit, apartment, arrival, departure, total);
}

}  // namespace

TEST(StoredQuote, Checks) {
  // The default arguments match stored(), so each case below varies one thing.
  EXPECT_EQ(check(stored()), "valid");
  {
    Quote q = stored();  // a manual deposit: any deposit goes
    q.advance_percent_bps.reset();
    q.deposit_cents.reset();
    EXPECT_EQ(check(q, 250), "valid");
  }
  // With a saved percentage the deposit must equal the one it gives, 5700 here.
  EXPECT_EQ(check(stored(), 250), pricing::kAdvanceDiffers);
  {
    Quote q = stored();
    // A total above 10,000,000,000 is refused even when every passed field agrees with it.
    q.total_cents = 10'000'000'001;
    EXPECT_EQ(check(q, 5700, 1, "2025-07-01", "2025-07-03", 10'000'000'001), "Invalid snapshot total");
  }
  {
    Quote q = stored();
    q.advance_percent_bps.reset();  // only one of the two
    EXPECT_EQ(check(q), "Invalid saved advance policy.");
    q = stored();
    // 5701 is not 30% of 19000, so the saved pair is inconsistent even though the passed deposit
    // matches it.
    q.deposit_cents = 5701;
    EXPECT_EQ(check(q, 5701), "Invalid saved advance policy.");
    q = stored();
    // 10001 basis points is above 100%.
    q.advance_percent_bps = 10001;
    EXPECT_EQ(check(q), "Invalid saved advance policy.");
  }
  // Apartment, arrival, departure and total must each match the booking. Arrival is compared as
  // text, so the unpadded 2025-7-01 mismatches.
  EXPECT_EQ(check(stored(), 5700, 2), pricing::kStayMismatch);
  EXPECT_EQ(check(stored(), 5700, 1, "2025-7-01"), pricing::kStayMismatch);
  EXPECT_EQ(check(stored(), 5700, 1, "2025-07-01", "2025-07-04"), pricing::kStayMismatch);
  EXPECT_EQ(check(stored(), 5700, 1, "2025-07-01", "2025-07-03", 19001), pricing::kStayMismatch);
  {
    Quote q = stored();
    q.arrival = "2025-07-32";
    // An arrival that matches as text but is no real date fails in the date parser.
    EXPECT_EQ(check(q, 5700, 1, "2025-07-32"), "input is out of range");
  }
  {
    Quote q = stored();
    // Nights out of date order are refused. So is a negative night even when the sum still equals
    // 19000 (19001 − 1).
    std::swap(q.nights[0], q.nights[1]);
    EXPECT_EQ(check(q), "Invalid saved nightly rate.");
    q = stored();
    q.nights[1].cents = -1;
    q.nights[0].cents = 19001;
    EXPECT_EQ(check(q), "Invalid saved nightly rate.");
  }
  {
    Quote q = stored();  // a night short
    // The nights must be exactly the stay's nights and sum to the total. One missing, one on the
    // departure day (at 0 cents, so the sum is unchanged) or none at all fail alike.
    q.nights.pop_back();
    EXPECT_EQ(check(q), "Saved nightly rates do not match total.");
    q = stored();  // a night past the departure
    q.nights.push_back({"2025-07-03", "High season", 0});
    EXPECT_EQ(check(q), "Saved nightly rates do not match total.");
    q = stored();
    q.nights.clear();
    EXPECT_EQ(check(q), "Saved nightly rates do not match total.");
  }
  {
    // The period names are not examined.
    Quote q = stored();
    q.nights[0].period = "Deleted long ago";
    EXPECT_EQ(check(q), "valid");
  }
  {
    // Stepping past the last date a date can hold.
    Quote q{std::nullopt, std::nullopt, 1, "9999-12-31", "9999-12-31", 0, {{"9999-12-31", "x", 0}}};
    // The answer is the date error, though arrival equals departure and the total is zero.
    EXPECT_EQ(check(q, 0, 1, "9999-12-31", "9999-12-31", 0), "Invalid date");
  }
}

TEST(StoredQuote, TextForms) {
  // The canonical text of the example stay.
  const std::string canonical =
      R"({"advancePercentBps":3000,"depositCents":5700,"apartmentId":1,"arrival":"2025-07-01",)"
      R"("departure":"2025-07-03","totalCents":19000,"nights":[{"date":"2025-07-01","period":"High season",)"
      R"("cents":9500},{"date":"2025-07-02","period":"High season","cents":9500}]})";
  EXPECT_EQ(stored().serialize(), canonical);
  EXPECT_EQ(check_text(canonical), "valid");
  // A deposit typed by hand: both advance keys null, any deposit goes.
  EXPECT_EQ(check_text(R"({"advancePercentBps":null,"depositCents":null,"apartmentId":1,"arrival":"2025-07-01",)"
                       R"("departure":"2025-07-03","totalCents":19000,"nights":[{"date":"2025-07-01",)"
                       R"("period":"High season","cents":9500},{"date":"2025-07-02","period":"High season",)"
                       R"("cents":9500}]})",
                       1234),
            "valid");
  // Keys sorted, without the advance keys.
  EXPECT_EQ(check_text(R"({"apartmentId":1,"arrival":"2025-07-01","departure":"2025-07-03","nights":[)"
                       R"({"cents":9500,"date":"2025-07-01","period":"High season"},)"
                       R"({"cents":9500,"date":"2025-07-02","period":"High season"}],"totalCents":19000})",
                       0),
            "valid");
  // Unreadable text answers the reader's message, from either check.
  const std::string no_nights = R"({"apartmentId":1,"arrival":"2025-07-01","departure":"2025-07-03",)"
                                R"("totalCents":19000})";
  // validate_advance reads the whole quote, so a missing nights key fails it too, with the
  // reader's position.
  auto advance = pricing::validate_advance(no_nights, 0);
  ASSERT_FALSE(advance.ok());
  EXPECT_THAT(advance.error(), testing::StartsWith("missing field `nights` at line 1 column "));
  auto stay = pricing::validate_snapshot(no_nights, 1, "2025-07-01", "2025-07-03", 19000);
  ASSERT_FALSE(stay.ok());
  EXPECT_EQ(stay.error(), advance.error());
}

TEST(StoredQuote, AQuoteValidatesAgainstItsOwnStay) {
  QuoteFixture f;
  // 12-15 precedes Winter's 12-20 start and lies in no period. From 12-20 the 31 nights run
  // through Winter to 01-10 and Early after.
  auto q = f.quote(1, "2024-12-15", "2025-01-20");
  ASSERT_EQ(error_of(q), "No pricing period for 2024-12-15. Enter a manual total or define rates.");
  q = f.quote(1, "2024-12-20", "2025-01-20");
  ASSERT_TRUE(q.ok()) << q.error();
  // The quote's own deposit, stay and total pass both checks.
  EXPECT_EQ(check(*q, *q->deposit_cents, 1, "2024-12-20", "2025-01-20", q->total_cents), "valid");
}
