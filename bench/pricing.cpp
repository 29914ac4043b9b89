// Pricing: a ten-year quote and a period save against a full price list.
//
// The file holds 50 apartments, 52 weekly periods covering the whole year and
// a rate for every apartment in every period (2,600 rates).
//   quote_3660_us        one quote of a 3,660-night stay (p50)
//   quote_walk_vs_load   the quote's time beyond reading the prices, over the
//                        time of reading them (pricing::load)
//   pricing_save_us      re-saving one period with its 50 rates (p50), on disk
//                        with full synchronous writes

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench_util.h"
#include "dates.h"
#include "db.h"
#include "pricing.h"
#include "process.h"

namespace {

constexpr int kApartments = 50;
constexpr int kWeeks = 52;

int die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

std::vector<Rate> rates_for(int week) {
  std::vector<Rate> rates;
  for (int a = 1; a <= kApartments; ++a) rates.push_back(Rate{a, 0, 5000 + 100 * week + a});
  return rates;
}

}  // namespace

int main() {
  process::keep_freed_memory();
  const std::string dir = bench::scratch_dir("pricing");
  auto opened = db::open(dir + "/tidewell.sqlite");
  if (!opened) return die(opened.error());
  sql::Connection& c = *opened;

  if (auto r = c.exec("BEGIN"); !r) return die(r.error().message);
  for (int a = 1; a <= kApartments; ++a) {
    auto r = c.exec("INSERT INTO apartments(name,adults,children,color) VALUES('Apartment " + std::to_string(a) +
                    "',4,2,'blue')");
    if (!r) return die(r.error().message);
  }
  // Week w holds days 7w .. 7w+6 of the year 2000; the last week runs to 12-31.
  std::vector<dates::Date> day_of(366);
  dates::Date d{2000, 1, 1};
  for (int i = 0; i < 366; ++i, d = dates::next_day(d).value_or(d)) day_of[static_cast<size_t>(i)] = d;
  std::vector<int64_t> ids;
  for (int w = 0; w < kWeeks; ++w) {
    const int last = w == kWeeks - 1 ? 365 : 7 * w + 6;
    Period p{std::nullopt, "Week " + std::to_string(w + 1), dates::format_md(day_of[static_cast<size_t>(7 * w)]),
             dates::format_md(day_of[static_cast<size_t>(last)])};
    auto id = pricing::save(c, p, rates_for(w));
    if (!id) return die(id.error());
    ids.push_back(*id);
  }
  if (auto r = c.exec("COMMIT"); !r) return die(r.error().message);

  // Warm up, and check the stay prices every night.
  auto first = pricing::pricing_quote(c, 17, "2025-01-01", "2035-01-09");
  if (!first) return die(first.error());
  if (first->nights.size() != 3660) return die("unexpected night count");

  // Timed in separate runs, so neither measurement holds the other's memory.
  std::vector<double> quote_us, load_us;
  for (int i = 0; i < 300; ++i) {
    double t0 = bench::now_us();
    auto q = pricing::pricing_quote(c, 17, "2025-01-01", "2035-01-09");
    double t1 = bench::now_us();
    if (!q) return die(q.error());
    quote_us.push_back(t1 - t0);
  }
  for (int i = 0; i < 300; ++i) {
    double t0 = bench::now_us();
    auto p = pricing::load(c);
    double t1 = bench::now_us();
    if (!p) return die(p.error());
    load_us.push_back(t1 - t0);
  }
  const double quote_p50 = bench::percentile(quote_us, 0.5);
  const double load_p50 = bench::percentile(load_us, 0.5);
  bench::figure("quote_3660_us", quote_p50, "us");
  bench::figure("quote_walk_vs_load", (quote_p50 - load_p50) / load_p50, "ratio");
  std::printf("# pricing::load p50 %.1f us\n", load_p50);

  // Re-save a period in the middle of the year: the overlap check runs
  // against the other 51 periods, then the period and its 50 rates are
  // written and committed.
  const size_t mid = kWeeks / 2;
  Period p{ids[mid], "Week " + std::to_string(mid + 1), dates::format_md(day_of[7 * mid]),
           dates::format_md(day_of[7 * mid + 6])};
  std::vector<double> save_us;
  for (int i = 0; i < 200; ++i) {
    double t0 = bench::now_us();
    auto r = pricing::pricing_save(c, p, rates_for(static_cast<int>(mid) + i % 3));
    double t1 = bench::now_us();
    if (!r) return die(r.error());
    save_us.push_back(t1 - t0);
  }
  bench::figure("pricing_save_us", bench::percentile(save_us, 0.5), "us");

  // The same save without the disk: what the checks and statements cost.
  auto mem = db::open(":memory:");
  if (!mem) return die(mem.error());
  if (auto r = mem->exec("ATTACH '" + dir + "/tidewell.sqlite' AS f"); !r) return die(r.error().message);
  if (auto r = mem->exec("INSERT INTO apartments SELECT * FROM f.apartments;"
                         "INSERT INTO pricing_periods SELECT * FROM f.pricing_periods;"
                         "INSERT INTO apartment_rates SELECT * FROM f.apartment_rates;"
                         "DETACH f");
      !r)
    return die(r.error().message);
  std::vector<double> mem_us;
  for (int i = 0; i < 500; ++i) {
    double t0 = bench::now_us();
    auto r = pricing::pricing_save(*mem, p, rates_for(static_cast<int>(mid)));
    double t1 = bench::now_us();
    if (!r) return die(r.error());
    mem_us.push_back(t1 - t0);
  }
  std::printf("# pricing_save in memory p50 %.1f us\n", bench::percentile(mem_us, 0.5));

  std::filesystem::remove_all(dir);
  return 0;
}
