// The pricing records: the stored quote's text in both directions, the
// period and rate readers, and the pricing_load text.
#include <gtest/gtest.h>

#include <optional>

#include "json.h"
#include "quote.h"

namespace {

using json::Value;

// The stored quote text as serialize() writes it: the two optional fields first, then apartmentId,
// arrival, departure, totalCents and the nights, each night as date, period, cents. Tests splice
// extra keys in with kCanonical.substr(1), which drops only the opening brace.
const std::string kCanonical =
    R"({"advancePercentBps":3000,"depositCents":5700,"apartmentId":1,"arrival":"2025-07-01",)"
    R"("departure":"2025-07-03","totalCents":19000,"nights":[{"date":"2025-07-01",)"
    R"("period":"High season","cents":9500},{"date":"2025-07-02","period":"High season","cents":9500}]})";

// Fields in Quote's aggregate order: advance 3000 bps, deposit 5700, apartment 1, arrival,
// departure, total 19000, then the nights. The numbers agree with each other: 2 × 9500 = 19000,
// and 19000 × 3000 / 10000 = 5700.
Quote two_nights() {
  return Quote{3000, 5700, 1, "2025-07-01", "2025-07-03", 19000,
               {{"2025-07-01", "High season", 9500}, {"2025-07-02", "High season", 9500}}};
}

// The form expected when the advance keys are absent or null: both optional fields empty, the rest
// as in two_nights().
Quote without_advance() {
  Quote q = two_nights();
  q.advance_percent_bps.reset();
  q.deposit_cents.reset();
  return q;
}

// serialize() writes keys in the field order above and writes an empty optional as null rather
// than leaving the key out. serialize_value() holds the same data, but json::dump writes its keys
// sorted, so the two texts differ.
TEST(QuoteWrite, CanonicalStoredQuote) {
  EXPECT_EQ(two_nights().serialize(), kCanonical);
  // The length pins the text byte for byte, and the column numbers in QuoteRead.Failures rely on
  // it. For example, kCanonical + " x" fails at column 258: the x comes after 256 characters and a
  // space.
  EXPECT_EQ(kCanonical.size(), 256u);
  // The first 46 characters are exactly the two keys with null values and their commas.
  EXPECT_EQ(without_advance().serialize().substr(0, 46),
            R"({"advancePercentBps":null,"depositCents":null,)");
  EXPECT_EQ(json::dump(two_nights().serialize_value()),
            R"({"advancePercentBps":3000,"apartmentId":1,"arrival":"2025-07-01","departure":"2025-07-03",)"
            R"("depositCents":5700,"nights":[{"cents":9500,"date":"2025-07-01","period":"High season"},)"
            R"({"cents":9500,"date":"2025-07-02","period":"High season"}],"totalCents":19000})");
}

// A missing optional key reads as empty, the same as null. Unknown keys are skipped whatever they
// hold, even a lone surrogate escape and a number too large for a double. A quote may also be an
// array in field order whose nights are arrays, or objects with keys in any order. Whitespace
// around the value is allowed.
TEST(QuoteRead, AcceptedForms) {
  const std::string sorted =
      R"({"apartmentId":1,"arrival":"2025-07-01","departure":"2025-07-03","nights":[{"cents":9500,)"
      R"("date":"2025-07-01","period":"High season"},{"cents":9500,"date":"2025-07-02","period":"High season"}],)"
      R"("totalCents":19000})";
  // The last case shows that apartmentId reads down to INT64_MIN and that empty dates and an empty
  // nights list are accepted.
  const std::pair<std::string, Quote> cases[] = {
      {kCanonical, two_nights()},
      {without_advance().serialize(), without_advance()},
      {sorted, without_advance()},
      {sorted.substr(0, sorted.size() - 1) + R"(,"advancePercentBps":null,"depositCents":null})",
       without_advance()},
      {" \n\t" + kCanonical + " \t\r\n", two_nights()},
      {R"({"extra":{"a":[1,{"b":[null,"\ud800",1e999]}]},)" + kCanonical.substr(1), two_nights()},
      {R"([3000,5700,1,"2025-07-01","2025-07-03",19000,[["2025-07-01","High season",9500],)"
       R"({"cents":9500,"period":"High season","date":"2025-07-02"}]])",
       two_nights()},
      {R"({"apartmentId":-9223372036854775808,"arrival":"","departure":"","totalCents":0,"nights":[]})",
       Quote{std::nullopt, std::nullopt, INT64_MIN, "", "", 0, {}}},
  };
  for (const auto& [text, want] : cases) {
    auto q = Quote::deserialize(text);
    // ASSERT returns from the test at the first case that fails to read, so the EXPECT_EQ below
    // never dereferences an error result.
    ASSERT_TRUE(q.ok()) << text << ": " << q.error();
    EXPECT_EQ(*q, want) << text;
  }
}

// Messages carry the line and column of the last character read, and the string head is 47
// characters long. For example, head + "totalCents":1} is 62 characters, and the missing nights is
// reported at column 62, the closing brace. A duplicate key is reported at its own closing quote,
// before its value is read; a first value of null still counts as present.
TEST(QuoteRead, Failures) {
  const std::string head = R"({"apartmentId":1,"arrival":"a","departure":"b",)";
  // Any fraction or exponent makes a number floating even when its value is whole, so 1e3 fails as
  // 1000.0 and -0 as -0.0. After head and "totalCents": a number starts at column 61. So "1.0"
  // ends at 63, "01" fails at its second digit (column 62), and the 19-digit 9223372036854775808
  // fails at column 79.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct Quote at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct Quote at line 1 column 1"},
      {head + R"("totalCents":1})", "missing field `nights` at line 1 column 62"},
      {head + R"("totalCents":1,"nights":[],"totalCents":2})", "duplicate field `totalCents` at line 1 column 86"},
      {head + R"("depositCents":null,"totalCents":1,"depositCents":5,"nights":[]})",
       "duplicate field `depositCents` at line 1 column 96"},
      {kCanonical + " x", "trailing characters at line 1 column 258"},
      {head + R"("totalCents":1.0,"nights":[]})", "invalid type: floating point `1.0`, expected i64 at line 1 column 63"},
      {head + R"("totalCents":1e3,"nights":[]})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 63"},
      {head + R"("totalCents":-0,"nights":[]})", "invalid type: floating point `-0.0`, expected i64 at line 1 column 62"},
      {head + R"("totalCents":"1","nights":[]})", "invalid type: string \"1\", expected i64 at line 1 column 63"},
      {head + R"("totalCents":9223372036854775808,"nights":[]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 79"},
      {head + R"("totalCents":01,"nights":[]})", "invalid number at line 1 column 62"},
      {head + R"("totalCents":1,"nights":null})", "invalid type: null, expected a sequence at line 1 column 75"},
      {head + R"("totalCents":1,"nights":[5]})", "invalid type: integer `5`, expected struct Night at line 1 column 73"},
      {head + R"("totalCents":1,"nights":[["d","p"]]})",
       "invalid length 2, expected struct Night with 3 elements at line 1 column 81"},
      {head + R"("totalCents":1,"nights":[["d","p",1,2]]})", "trailing characters at line 1 column 84"},
      {head + R"("totalCents":1,"nights":[{"date":"d","cents":1}]})", "missing field `period` at line 1 column 94"},
      {head + R"("totalCents":1,"nights":[],})", "trailing comma at line 1 column 75"},
      {head + R"("totalCents":1,"nights":[])", "EOF while parsing an object at line 1 column 73"},
      {head + R"("x":[1,}],"totalCents":1,"nights":[]})", "expected value at line 1 column 55"},
      {R"([null,null,1,"2025-07-01","2025-07-02",9500])",
       "invalid length 6, expected struct Quote with 7 elements at line 1 column 44"},
      {"[]", "invalid length 2, expected struct Quote with 7 elements at line 1 column 2"},
      // The two optional fields may be left off an array too, so a shorter
      // array always fails at the third element.
      {"[null]", "invalid length 2, expected struct Quote with 7 elements at line 1 column 6"},
      {"[3000,5700]", "invalid length 2, expected struct Quote with 7 elements at line 1 column 11"},
      {R"([null,null,1,"a","b",1,[],8])", "trailing characters at line 1 column 27"},
      {R"([null,null,1,"a","b",1,[],])", "trailing comma at line 1 column 27"},
      {"{\n\"apartmentId\":\n1.5}", "invalid type: floating point `1.5`, expected i64 at line 3 column 3"},
  };
  // Each case must fail with exactly its message. In this text reader an extra array element is
  // reported as trailing characters at that element (the 8 at column 27 of the eight-element
  // quote), not with the "fewer elements" message that the Value readers below give.
  for (const auto& [text, message] : cases) {
    auto q = Quote::deserialize(text);
    ASSERT_FALSE(q.ok()) << text;
    EXPECT_EQ(q.error(), message) << text;
  }
}

// A skipped value has no nesting limit here: a million nested arrays under an unknown key are
// skipped, and the quote after them still reads.
TEST(QuoteRead, UnknownKeyOfAnyDepth) {
  const size_t million = 1'000'000;
  const std::string deep = std::string(million, '[') + std::string(million, ']');
  auto q = Quote::deserialize(R"({"deep":)" + deep + "," + kCanonical.substr(1));
  ASSERT_TRUE(q.ok()) << q.error();
  EXPECT_EQ(*q, two_nights());

  // Without the closing brackets the error falls at the last '['. Since {"deep": is 8 characters,
  // the column is million + 8.
  auto unclosed = Quote::deserialize(R"({"deep":)" + std::string(million, '['));
  ASSERT_FALSE(unclosed.ok());
  EXPECT_EQ(unclosed.error(), "EOF while parsing a list at line 1 column " + std::to_string(million + 8));
}

// Period::deserialize takes a parsed Value, so its messages carry no line or column. A success is
// checked by its written form, with keys sorted and an absent id written as null. An array holds
// id, name, startDay, endDay: 3 elements fail as too short and 5 as too long. Values are checked
// before missing keys: {"name":5,...} reports the type, and an out-of-range id is reported ahead
// of the absent name.
TEST(PeriodRateRead, Forms) {
  const std::pair<std::string, std::string> periods[] = {
      {R"({"name":"High","startDay":"06-01","endDay":"08-31"})", R"({"endDay":"08-31","id":null,"name":"High","startDay":"06-01"})"},
      {R"({"id":null,"name":"High","startDay":"06-01","endDay":"08-31","other":[{}]})",
       R"({"endDay":"08-31","id":null,"name":"High","startDay":"06-01"})"},
      {R"([7,"High","06-01","08-31"])", R"({"endDay":"08-31","id":7,"name":"High","startDay":"06-01"})"},
      {R"([null,"High","06-01","08-31"])", R"({"endDay":"08-31","id":null,"name":"High","startDay":"06-01"})"},
      {"[]", "invalid length 0, expected struct Period with 4 elements"},
      {R"([7,"High","06-01"])", "invalid length 3, expected struct Period with 4 elements"},
      {R"([7,"High","06-01","08-31",1])", "invalid length 5, expected fewer elements in array"},
      {"\"High\"", "invalid type: string \"High\", expected struct Period"},
      {R"({"endDay":"08-31","startDay":"06-01"})", "missing field `name`"},
      {R"({"name":5,"startDay":"06-01"})", "invalid type: integer `5`, expected a string"},
      {R"({"id":18446744073709551615})", "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"id":1e20})", "invalid type: floating point `100000000000000000000.0`, expected i64"},
  };
  for (const auto& [text, outcome] : periods) {
    auto p = Period::deserialize(*json::parse(text));
    if (!p) {
      EXPECT_EQ(p.error(), outcome) << text;
      continue;
    }
    // The period's written form is reached through Prices::serialize_value, in a Prices holding
    // that one period and no rates.
    Prices holder{0, {*p}, {}};
    EXPECT_EQ(json::dump(holder.serialize_value()["periods"][0]), outcome) << text;
  }

  // An empty message marks a success, and each success must equal Rate{1, 2, 9500}. The object
  // form shows that the array order is apartmentId, periodId, cents.
  const std::pair<std::string, std::string> rates[] = {
      {R"({"cents":9500,"periodId":2,"apartmentId":1})", ""},
      {"[1,2,9500]", ""},
      {"[1,2]", "invalid length 2, expected struct Rate with 3 elements"},
      {"[1,2,9500,4]", "invalid length 4, expected fewer elements in array"},
      {"{}", "missing field `apartmentId`"},
      {R"({"apartmentId":1,"periodId":2,"cents":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {"null", "invalid type: null, expected struct Rate"},
  };
  for (const auto& [text, message] : rates) {
    auto r = Rate::deserialize(*json::parse(text));
    if (message.empty()) {
      ASSERT_TRUE(r.ok()) << text << ": " << r.error();
      EXPECT_EQ(*r, (Rate{1, 2, 9500}));
    } else {
      ASSERT_FALSE(r.ok()) << text;
      EXPECT_EQ(r.error(), message) << text;
    }
  }
}

// from_command reads the "period" or "rates" key of the command arguments and prefixes any error
// with the argument and the command pricing_save; deserialize_list alone gives the bare message.
// One bad element, here the empty object after a valid rate, fails the whole list.
TEST(PeriodRateRead, CommandArguments) {
  auto args = *json::parse(R"({"period":{"name":"Low","startDay":"01-01","endDay":"12-31"},"rates":[[1,2,3],{}]})");
  EXPECT_EQ(Period::from_command(args)->name, "Low");
  EXPECT_EQ(Rate::list_from_command(args).error(),
            "invalid args `rates` for command `pricing_save`: missing field `apartmentId`");
  EXPECT_EQ(Rate::deserialize_list(*json::parse("{}")).error(), "invalid type: map, expected a sequence");
  EXPECT_EQ(Period::from_command(*json::parse(R"({"period":[]})")).error(),
            "invalid args `period` for command `pricing_save`: invalid length 0, expected struct Period with 4 "
            "elements");
  auto rates = Rate::deserialize_list(*json::parse("[[1,2,3],[4,5,6]]"));
  ASSERT_TRUE(rates.ok());
  EXPECT_EQ(*rates, (std::vector<Rate>{{1, 2, 3}, {4, 5, 6}}));
}

TEST(PricesWrite, TextAndValue) {
  EXPECT_EQ((Prices{3000, {}, {}}).serialize(), R"({"advance_percent_bps":3000,"periods":[],"rates":[]})");
  Prices p{2500, {{4, "Peak \"A\"\t\x01 é/x", "07-01", "08-31"}, {std::nullopt, "Low", "11-01", "03-31"}},
           {{1, 4, 12000}}};
  EXPECT_EQ(p.serialize(),
            R"({"advance_percent_bps":2500,"periods":[{"id":4,"name":"Peak \"A\"\t\u0001 é/x","startDay":"07-01","endDay":"08-31"},)"
            R"({"id":null,"name":"Low","startDay":"11-01","endDay":"03-31"}],"rates":[{"apartmentId":1,"periodId":4,"cents":12000}]})");
  EXPECT_EQ(json::dump(p.serialize_value()),
            R"({"advance_percent_bps":2500,"periods":[{"endDay":"08-31","id":4,"name":"Peak \"A\"\t\u0001 é/x","startDay":"07-01"},)"
            R"({"endDay":"03-31","id":null,"name":"Low","startDay":"11-01"}],"rates":[{"apartmentId":1,"cents":12000,"periodId":4}]})");
  // Parsing the text gives back an equal Value, so the two outputs carry the same content in
  // different key orders.
  EXPECT_EQ(*json::parse(p.serialize()), p.serialize_value());
}

}  // namespace
