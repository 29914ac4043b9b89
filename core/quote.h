// Pricing records and the stored quote.
//
// Plain value records for the pricing settings (periods of the year, nightly
// rates, the advance percentage) and for a priced stay. Field order is the
// order of the JSON members and of the elements of the array form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A named part of the year. JSON keys: id, name, startDay, endDay.
struct Period {
  std::optional<int64_t> id;  // nothing for a period not yet saved
  std::string name;
  std::string start_day;  // first day, MM-DD
  std::string end_day;    // last day, MM-DD, inclusive; before start_day wraps the year

  bool operator==(const Period&) const = default;
};

// The nightly price of one apartment in one period. JSON keys: apartmentId,
// periodId, cents.
struct Rate {
  int64_t apartment_id = 0;
  int64_t period_id = 0;
  int64_t cents = 0;

  bool operator==(const Rate&) const = default;
};

// The whole pricing setup. JSON keys: advance_percent_bps, periods, rates.
struct Prices {
  int64_t advance_percent_bps = 0;
  std::vector<Period> periods;
  std::vector<Rate> rates;

  bool operator==(const Prices&) const = default;
};

// One priced night of a quote. JSON keys: date, period, cents.
struct Night {
  std::string date;    // YYYY-MM-DD
  std::string period;  // name of the period that priced the night
  int64_t cents = 0;

  bool operator==(const Night&) const = default;
};

// A priced stay. JSON keys: advancePercentBps, depositCents, apartmentId,
// arrival, departure, totalCents, nights.
struct Quote {
  std::optional<int64_t> advance_percent_bps;  // nothing once the deposit was typed by hand
  std::optional<int64_t> deposit_cents;
  int64_t apartment_id = 0;
  std::string arrival;    // first night, YYYY-MM-DD
  std::string departure;  // checkout day, YYYY-MM-DD
  int64_t total_cents = 0;
  std::vector<Night> nights;

  bool operator==(const Quote&) const = default;
};
