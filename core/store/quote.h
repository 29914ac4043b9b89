// Pricing records and the stored quote.
//
// Plain value records for the pricing settings (periods of the year, nightly
// rates, the advance percentage) and for a priced stay. Field order is the
// order of the JSON members and of the elements of the array form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "result.h"

// A named part of the year. JSON keys: id, name, startDay, endDay.
struct Period {
  std::optional<int64_t> id;  // nothing for a period not yet saved
  std::string name;
  std::string start_day;  // first day, MM-DD
  std::string end_day;    // last day, MM-DD, inclusive; before start_day wraps the year

  // Reads a period from a JSON object (by key) or array (4 values).
  static Result<Period> deserialize(const nlohmann::json& v);
  // The argument `period` of pricing_save, failures worded by the command
  // table.
  static Result<Period> from_command(const nlohmann::json& args);

  bool operator==(const Period&) const = default;
};

// The nightly price of one apartment in one period. JSON keys: apartmentId,
// periodId, cents.
struct Rate {
  int64_t apartment_id = 0;
  int64_t period_id = 0;
  int64_t cents = 0;

  // Reads a rate from a JSON object (by key) or array (3 values).
  static Result<Rate> deserialize(const nlohmann::json& v);
  // Reads a JSON array of rates ("a sequence").
  static Result<std::vector<Rate>> deserialize_list(const nlohmann::json& v);
  // The argument `rates` of pricing_save, failures worded by the command
  // table.
  static Result<std::vector<Rate>> list_from_command(const nlohmann::json& args);

  bool operator==(const Rate&) const = default;
};

// The whole pricing setup. JSON keys: advance_percent_bps, periods, rates.
struct Prices {
  int64_t advance_percent_bps = 0;
  std::vector<Period> periods;
  std::vector<Rate> rates;

  // Compact JSON text, every object in field order (the pricing_load answer).
  std::string serialize() const;
  // A JSON value with the same keys (printed sorted).
  nlohmann::json serialize_value() const;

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

  // Compact JSON text, every object in field order, absent values as null:
  // the canonical stored quote.
  std::string serialize() const;
  void serialize_to(std::string& out) const;
  // A JSON value with the same keys (printed sorted).
  nlohmann::json serialize_value() const;
  // Reads a stored quote from JSON text: an object (keys in any order, each
  // at most once, other keys skipped whatever they hold) or an array of the
  // seven fields. Failures end with the reader's position.
  static Result<Quote> deserialize(std::string_view text);

  bool operator==(const Quote&) const = default;
};
