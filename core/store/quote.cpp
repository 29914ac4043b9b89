// Reading and writing the pricing records and the stored quote.
//
// A stored quote is read straight from its text with the JSON lexer, one
// token at a time, so that a damaged quote is refused with the position of
// its fault and an unknown key is skipped whatever it holds.
#include "quote.h"

#include "json.h"

using json::Field;
using json::Lexer;
using json::Value;

namespace {

// Each entry pairs a key with a reader that stores the value into the Period; json::read_record in
// Period::deserialize walks this table. Only the id entry sets the third flag, and id is the field
// that save treats as absent for a new period.
constexpr Field<Period> kPeriodFields[] = {
    {"id", [](const Value& v, Period& p) { return json::read(v, p.id); }, true},
    {"name", [](const Value& v, Period& p) { return json::read(v, p.name); }},
    {"startDay", [](const Value& v, Period& p) { return json::read(v, p.start_day); }},
    {"endDay", [](const Value& v, Period& p) { return json::read(v, p.end_day); }},
};

// Three entries with no flags set, read by json::read_record for Rate::deserialize; save writes a
// rate under the saved period's id whatever periodId holds.
constexpr Field<Rate> kRateFields[] = {
    {"apartmentId", [](const Value& v, Rate& r) { return json::read(v, r.apartment_id); }},
    {"periodId", [](const Value& v, Rate& r) { return json::read(v, r.period_id); }},
    {"cents", [](const Value& v, Rate& r) { return json::read(v, r.cents); }},
};

// ---- reading JSON text ----------------------------------------------------

// One field of a record read from text.
template <class R>
struct TextField {
  // In the object form a field is found by comparing this key with the object's key text; in the
  // array form only the entry's position in the table counts.
  std::string_view key;
  Status (*read)(Lexer&, R&);
  bool optional = false;   // may be absent from the object form
  bool defaulted = false;  // may be missing from the array form
};

// Only '-' or a digit can start a number, so a string, null, object or array is refused as a wrong
// type before the lexer reads anything.
Status read_int(Lexer& lx, int64_t& out) {
  int c = lx.peek_ws();
  if (c != '-' && !(c >= '0' && c <= '9')) return lx.invalid_type("i64");
  auto n = lx.number();
  if (!n) return n.failure();
  switch (n->kind) {
    case json::Number::Signed:
      out = n->i;
      return {};
    case json::Number::Unsigned:
      // A positive number above INT64_MAX, for example 9223372036854775808, is refused as a value
      // out of range rather than wrapped to a negative.
      if (n->u > static_cast<uint64_t>(INT64_MAX))
        return lx.error(json::invalid_value("integer `" + std::to_string(n->u) + "`", "i64"));
      out = static_cast<int64_t>(n->u);
      return {};
    case json::Number::Float:
      break;
  }
  // Any number the lexer classes as Float is refused, even one with a whole value.
  return lx.error(json::invalid_type(json::describe_float(n->f), "i64"));
}

// A value starting with 'n' must spell null and clears out; anything else goes to read_int, so a
// string here is reported as a wrong i64 type.
Status read_opt_int(Lexer& lx, std::optional<int64_t>& out) {
  if (lx.peek_ws() == 'n') {
    out.reset();
    return lx.literal("null");
  }
  int64_t v = 0;
  auto s = read_int(lx, v);
  if (!s) return s;
  out = v;
  return {};
}

// The opening quote is eaten here; lx.string reads the rest, and out takes its own copy before
// scratch goes out of scope.
Status read_text(Lexer& lx, std::string& out) {
  if (lx.peek_ws() != '"') return lx.invalid_type("a string");
  lx.eat();
  std::string scratch;
  auto s = lx.string(scratch);
  if (!s) return s.failure();
  out.assign(*s);
  return {};
}

// The next element of an array whose `[` was read: true when there is one to
// read, false at the closing bracket (which is left for end_list).
Result<bool> next_element(Lexer& lx, bool& first) {
  // The first element needs no comma, and any non-EOF character is left for the element's reader;
  // each later one needs a comma, and "[1,]" is refused as a trailing comma. An empty "[]" answers
  // false without consuming the bracket.
  int c = lx.peek_ws();
  if (c == ']') return false;
  if (c == ',' && !first) {
    lx.eat();
    c = lx.peek_ws();
    if (c == ']') return lx.peek_error("trailing comma");
    if (c < 0) return lx.peek_error("EOF while parsing a value");
  } else if (c < 0) {
    return lx.peek_error("EOF while parsing a list");
  } else if (!first) {
    return lx.peek_error("expected `,` or `]`");
  }
  first = false;
  return true;
}

// Closes an array after its last wanted element.
Status end_list(Lexer& lx) {
  // Reached once every wanted element is read, so a further element, as in a fourth element of a
  // three-field record, is refused as trailing characters.
  int c = lx.peek_ws();
  if (c == ']') {
    lx.eat();
    return {};
  }
  if (c == ',') {
    lx.eat();
    return lx.peek_ws() == ']' ? lx.peek_error("trailing comma")
                               : lx.peek_error("trailing characters");
  }
  return lx.peek_error(c < 0 ? "EOF while parsing a list" : "trailing characters");
}

// A record from text, in the object or the array form.
template <class R, size_t N>
Status read_struct(Lexer& lx, R& r, std::string_view name, std::string_view with_elements,
                   const TextField<R> (&fields)[N]) {
  // In the object form keys may come in any order; seen records which table fields were read, and
  // unknown keys are skipped with lx.skip_value.
  int c = lx.peek_ws();
  if (c == '{') {
    lx.eat();
    bool seen[N] = {};
    bool first = true;
    std::string scratch;
    for (;;) {
      c = lx.peek_ws();
      if (c == '}') {
        lx.eat();
        break;
      }
      if (c == ',' && !first) {
        lx.eat();
        c = lx.peek_ws();
        if (c == '}') return lx.peek_error("trailing comma");
        if (c < 0) return lx.peek_error("EOF while parsing a value");
      } else if (c < 0) {
        return lx.peek_error("EOF while parsing an object");
      } else if (!first) {
        return lx.peek_error("expected `,` or `}`");
      }
      first = false;
      if (c != '"') return lx.peek_error("key must be a string");
      lx.eat();
      auto key = lx.string(scratch);
      if (!key) return key.failure();
      // Linear search over the table; k == N marks an unknown key, which is never checked for
      // duplicates.
      size_t k = 0;
      while (k < N && fields[k].key != *key) ++k;
      // A known key given twice is refused as soon as its second copy is read, before its value.
      if (k < N && seen[k]) return lx.error(json::duplicate_field(fields[k].key));
      c = lx.peek_ws();
      if (c != ':') return lx.peek_error(c < 0 ? "EOF while parsing an object" : "expected `:`");
      lx.eat();
      auto s = k < N ? fields[k].read(lx, r) : lx.skip_value();
      if (!s) return s;
      if (k < N) seen[k] = true;
    }
    // After the closing brace, every field not marked optional must have been read.
    for (size_t k = 0; k < N; ++k)
      if (!seen[k] && !fields[k].optional) return lx.error(json::missing_field(fields[k].key));
    return {};
  }
  // In the array form fields are read by position in table order; once the array ends, each
  // remaining field must be marked defaulted, otherwise the closing bracket is eaten and a length
  // error is reported with k.
  if (c == '[') {
    lx.eat();
    bool first = true;
    bool ended = false;
    for (size_t k = 0; k < N; ++k) {
      if (!ended) {
        auto more = next_element(lx, first);
        if (!more) return more.failure();
        ended = !*more;
      }
      if (!ended) {
        auto s = fields[k].read(lx, r);
        if (!s) return s;
      } else if (!fields[k].defaulted) {
        lx.eat();  // the closing bracket
        return lx.error(json::invalid_length(k, with_elements));
      }
    }
    // All N fields are read, so anything other than the closing bracket is refused.
    return end_list(lx);
  }
  // Neither brace nor bracket: a type error naming the record, such as "struct Night".
  return lx.invalid_type(name);
}

// No flags set, so all three fields are required in both the object and the array form.
constexpr TextField<Night> kNightFields[] = {
    {"date", [](Lexer& lx, Night& n) { return read_text(lx, n.date); }},
    {"period", [](Lexer& lx, Night& n) { return read_text(lx, n.period); }},
    {"cents", [](Lexer& lx, Night& n) { return read_int(lx, n.cents); }},
};

// Each element may itself be in object or array form; elements are appended in text order, which
// check_snapshot later compares date by date.
Status read_nights(Lexer& lx, std::vector<Night>& out) {
  if (lx.peek_ws() != '[') return lx.invalid_type("a sequence");
  lx.eat();
  out.clear();
  bool first = true;
  for (;;) {
    auto more = next_element(lx, first);
    if (!more) return more.failure();
    if (!*more) break;
    Night n;
    auto s = read_struct(lx, n, "struct Night", "struct Night with 3 elements", kNightFields);
    if (!s) return s;
    out.push_back(std::move(n));
  }
  return end_list(lx);
}

// The two advance fields are optional and defaulted, so either form may leave them unset;
// check_snapshot then requires both present or both absent. The order here is the order the array
// form expects.
constexpr TextField<Quote> kQuoteFields[] = {
    {"advancePercentBps",
     [](Lexer& lx, Quote& q) { return read_opt_int(lx, q.advance_percent_bps); }, true, true},
    {"depositCents", [](Lexer& lx, Quote& q) { return read_opt_int(lx, q.deposit_cents); }, true,
     true},
    {"apartmentId", [](Lexer& lx, Quote& q) { return read_int(lx, q.apartment_id); }},
    {"arrival", [](Lexer& lx, Quote& q) { return read_text(lx, q.arrival); }},
    {"departure", [](Lexer& lx, Quote& q) { return read_text(lx, q.departure); }},
    {"totalCents", [](Lexer& lx, Quote& q) { return read_int(lx, q.total_cents); }},
    {"nights", [](Lexer& lx, Quote& q) { return read_nights(lx, q.nights); }},
};

// ---- writing --------------------------------------------------------------

Value opt(const std::optional<int64_t>& v) { return v ? Value(*v) : Value(nullptr); }

// Keys match kPeriodFields, so this text reads back through Period::deserialize.
void write_period(std::string& out, const Period& p) {
  out += "{\"id\":";
  json::write_opt_int(out, p.id);
  out += ",\"name\":";
  json::write_string(out, p.name);
  out += ",\"startDay\":";
  json::write_string(out, p.start_day);
  out += ",\"endDay\":";
  json::write_string(out, p.end_day);
  out += '}';
}

// Keys match kRateFields, so the text reads back through Rate::deserialize.
void write_rate(std::string& out, const Rate& r) {
  out += "{\"apartmentId\":";
  json::write_int(out, r.apartment_id);
  out += ",\"periodId\":";
  json::write_int(out, r.period_id);
  out += ",\"cents\":";
  json::write_int(out, r.cents);
  out += '}';
}

}  // namespace

// Goes through the Value-based field table, unlike Quote, which is read from text with the lexer.
Result<Period> Period::deserialize(const Value& v) {
  return json::read_record(v, "struct Period", "struct Period with 4 elements", kPeriodFields);
}

// A failure to read the period is wrapped with the argument and command names, so the caller sees
// where it came from.
Result<Period> Period::from_command(const Value& args) {
  auto arg = json::command_arg(args, "pricing_save", "period");
  if (!arg) return arg.failure();
  auto p = deserialize(**arg);
  if (!p) return fail(json::invalid_args("period", "pricing_save", p.error()));
  return p;
}

Result<Rate> Rate::deserialize(const Value& v) {
  return json::read_record(v, "struct Rate", "struct Rate with 3 elements", kRateFields);
}

// Anything but an array is refused; the first element that fails stops the whole list, so no
// partial list is answered.
Result<std::vector<Rate>> Rate::deserialize_list(const Value& v) {
  const auto* arr = v.get_ptr<const Value::array_t*>();
  if (!arr) return fail(json::invalid_type(json::describe(v), "a sequence"));
  std::vector<Rate> rates;
  rates.reserve(arr->size());
  for (const auto& e : *arr) {
    auto r = Rate::deserialize(e);
    if (!r) return r.failure();
    rates.push_back(*r);
  }
  return rates;
}

Result<std::vector<Rate>> Rate::list_from_command(const Value& args) {
  auto arg = json::command_arg(args, "pricing_save", "rates");
  if (!arg) return arg.failure();
  auto r = deserialize_list(**arg);
  if (!r) return fail(json::invalid_args("rates", "pricing_save", r.error()));
  return r;
}

// The top-level key is advance_percent_bps, not the camel-case form the quote uses; elements are
// joined with commas and none follows the last.
std::string Prices::serialize() const {
  std::string out = "{\"advance_percent_bps\":";
  json::write_int(out, advance_percent_bps);
  out += ",\"periods\":[";
  for (size_t k = 0; k < periods.size(); ++k) {
    if (k) out += ',';
    write_period(out, periods[k]);
  }
  out += "],\"rates\":[";
  for (size_t k = 0; k < rates.size(); ++k) {
    if (k) out += ',';
    write_rate(out, rates[k]);
  }
  out += "]}";
  return out;
}

// Builds the same shape as serialize, as a Value; an absent period id becomes null through opt.
Value Prices::serialize_value() const {
  Value ps = Value::array();
  for (const auto& p : periods)
    ps.push_back({{"id", opt(p.id)}, {"name", p.name}, {"startDay", p.start_day}, {"endDay", p.end_day}});
  Value rs = Value::array();
  for (const auto& r : rates)
    rs.push_back({{"apartmentId", r.apartment_id}, {"periodId", r.period_id}, {"cents", r.cents}});
  Value v = Value::object();
  v["advance_percent_bps"] = advance_percent_bps;
  v["periods"] = std::move(ps);
  v["rates"] = std::move(rs);
  return v;
}

// Keys and their order match kQuoteFields, so Quote::deserialize reads this text back in the
// object form.
void Quote::serialize_to(std::string& out) const {
  out += "{\"advancePercentBps\":";
  json::write_opt_int(out, advance_percent_bps);
  out += ",\"depositCents\":";
  json::write_opt_int(out, deposit_cents);
  out += ",\"apartmentId\":";
  json::write_int(out, apartment_id);
  out += ",\"arrival\":";
  json::write_string(out, arrival);
  out += ",\"departure\":";
  json::write_string(out, departure);
  out += ",\"totalCents\":";
  json::write_int(out, total_cents);
  out += ",\"nights\":[";
  for (size_t k = 0; k < nights.size(); ++k) {
    if (k) out += ',';
    out += "{\"date\":";
    json::write_string(out, nights[k].date);
    out += ",\"period\":";
    json::write_string(out, nights[k].period);
    out += ",\"cents\":";
    json::write_int(out, nights[k].cents);
    out += '}';
  }
  out += "]}";
}

std::string Quote::serialize() const {
  std::string out;
  // The reservation is only an estimate from the night count; a longer text simply grows the
  // string.
  out.reserve(160 + 64 * nights.size());
  serialize_to(out);
  return out;
}

// The Value counterpart of serialize_to; an unset advance or deposit becomes null, which
// read_opt_int accepts.
Value Quote::serialize_value() const {
  Value ns = Value::array();
  for (const auto& n : nights) ns.push_back({{"date", n.date}, {"period", n.period}, {"cents", n.cents}});
  Value v = Value::object();
  v["advancePercentBps"] = opt(advance_percent_bps);
  v["depositCents"] = opt(deposit_cents);
  v["apartmentId"] = apartment_id;
  v["arrival"] = arrival;
  v["departure"] = departure;
  v["totalCents"] = total_cents;
  v["nights"] = std::move(ns);
  return v;
}

Result<Quote> Quote::deserialize(std::string_view text) {
  Lexer lx(text);
  Quote q;
  // Empty or all-space text is refused here with the same message the lexer gives for a missing
  // value.
  if (lx.peek_ws() < 0) return lx.peek_error("EOF while parsing a value");
  auto s = read_struct(lx, q, "struct Quote", "struct Quote with 7 elements", kQuoteFields);
  if (!s) return s.failure();
  // lx.finish runs only after a whole record has been read, so anything it refuses after the
  // record fails the quote as a whole.
  s = lx.finish();
  if (!s) return s.failure();
  return q;
}
