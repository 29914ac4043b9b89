// The JSON reader and writers: number kinds, the message catalogue with
// positions, deep nesting, and the escaping of the compact writers.
#include <gtest/gtest.h>

#include <random>

#include "json.h"

namespace {

using json::Value;

std::string parse_outcome(std::string_view text) {
  auto v = json::parse(text);
  return v ? json::dump(*v) : "error: " + v.error();
}

TEST(JsonParse, ValuesAndMessages) {
  struct Case {
    std::string text;
    std::string outcome;  // the compact text of the value, or "error: " and the message
  };
  const Case cases[] = {
      // Objects keep their keys sorted by bytes; a repeated key keeps its last value.
      {R"({"b":1,"a":[true,false,null],"b":3,"B":"x"})", R"({"B":"x","a":[true,false,null],"b":3})"},
      {" \t\r\n[ 1 , -2 , 0.5 , {} , [] , \"\" ] \n", R"([1,-2,0.5,{},[],""])"},
      {R"("\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00")", "\"\\\"\\\\/\\b\\f\\n\\r\\tAé😀\""},
      {"1e-400", "0.0"},
      // Malformed text: the message and where the reader stopped.
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"   ", "error: EOF while parsing a value at line 1 column 3"},
      {"[", "error: EOF while parsing a list at line 1 column 1"},
      {"[1", "error: EOF while parsing a list at line 1 column 2"},
      {"[1,", "error: EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
      {"[1,]", "error: trailing comma at line 1 column 4"},
      {"[\n1,\n]", "error: trailing comma at line 3 column 1"},
      {"{", "error: EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "error: EOF while parsing an object at line 1 column 4"},
      {R"({"a" 1})", "error: expected `:` at line 1 column 6"},
      {R"({"a":)", "error: EOF while parsing a value at line 1 column 5"},
      {R"({"a":1 "b":2})", "error: expected `,` or `}` at line 1 column 8"},
      {R"({"a":1,})", "error: trailing comma at line 1 column 8"},
      {R"({1:2})", "error: key must be a string at line 1 column 2"},
      {R"({"a":1,2:3})", "error: key must be a string at line 1 column 8"},
      {"nul", "error: EOF while parsing a value at line 1 column 3"},
      {"nulx", "error: expected ident at line 1 column 4"},
      {"x", "error: expected value at line 1 column 1"},
      {"[1] x", "error: trailing characters at line 1 column 5"},
      {"\"abc", "error: EOF while parsing a string at line 1 column 4"},
      {R"("a\x")", "error: invalid escape at line 1 column 4"},
      {R"("\u12G4")", "error: invalid escape at line 1 column 7"},
      {R"("\u12)", "error: EOF while parsing a string at line 1 column 5"},
      {R"("\uDC00")", "error: lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800")", "error: unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\u0041")", "error: lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "error: invalid unicode code point at line 1 column 2"},
      {"01", "error: invalid number at line 1 column 2"},
      {"-", "error: EOF while parsing a value at line 1 column 1"},
      {"-x", "error: invalid number at line 1 column 2"},
      {"1.", "error: EOF while parsing a value at line 1 column 2"},
      {"1.x", "error: invalid number at line 1 column 3"},
      {"1e", "error: EOF while parsing a value at line 1 column 2"},
      {"1e+x", "error: invalid number at line 1 column 4"},
      {"1e400", "error: number out of range at line 1 column 5"},
      {"-1" + std::string(400, '0'), "error: number out of range at line 1 column 402"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_outcome(c.text), c.outcome) << c.text;
}

TEST(JsonParse, NumberKinds) {
  using T = Value::value_t;
  // Unsigned holds 0 through 2^64−1, and signed holds negatives down to INT64_MIN. One step past
  // either becomes float. So does any fraction or exponent, even when the value is integral, and
  // so does "-0".
  const std::pair<const char*, T> cases[] = {
      {"0", T::number_unsigned},
      {"18446744073709551615", T::number_unsigned},
      {"18446744073709551616", T::number_float},
      {"-1", T::number_integer},
      {"-9223372036854775808", T::number_integer},
      {"-9223372036854775809", T::number_float},
      {"-0", T::number_float},
      {"2.0", T::number_float},
      {"1e3", T::number_float},
      {"1E-3", T::number_float},
  };
  for (const auto& [text, kind] : cases) {
    auto v = json::parse(text);
    ASSERT_TRUE(v.ok()) << text;
    EXPECT_EQ(v->type(), kind) << text;
  }
  // Beyond the kind, the most negative integer must read back exactly, and the float zero must
  // keep its minus sign.
  EXPECT_EQ(json::parse("-9223372036854775808")->get<int64_t>(), INT64_MIN);
  EXPECT_TRUE(std::signbit(json::parse("-0")->get<double>()));
}

TEST(JsonParse, DeepNestingFailsWithoutCrashing) {
  // kMaxDepth nested lists are the deepest text accepted, and they write back unchanged.
  const std::string ok = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  ASSERT_TRUE(json::parse(ok).ok());
  EXPECT_EQ(json::dump(*json::parse(ok)), ok);

  // One level more fails at column kMaxDepth + 1, the bracket that crosses the limit.
  const std::string too_deep = std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']');
  EXPECT_EQ(parse_outcome(too_deep), "error: recursion limit exceeded at line 1 column " +
                                         std::to_string(json::kMaxDepth + 1));

  const size_t million = 1'000'000;
  // A million unclosed brackets give that same column, so the reader stops at the limit rather
  // than at the end of the text.
  EXPECT_EQ(parse_outcome(std::string(million, '[')),
            "error: recursion limit exceeded at line 1 column " + std::to_string(json::kMaxDepth + 1));
  // Each "{\"a\":" is five characters, so the k-th brace sits at column 5(k−1)+1. The brace at
  // depth kMaxDepth + 1 then sits at 5·kMaxDepth + 1; for a limit of 2 that would be column 11.
  std::string objects;
  for (size_t k = 0; k < million; ++k) objects += "{\"a\":";
  EXPECT_EQ(parse_outcome(objects), "error: recursion limit exceeded at line 1 column " +
                                        std::to_string(5 * json::kMaxDepth + 1));
}

TEST(JsonParse, SkippingAValueHasNoDepthLimit) {
  const size_t million = 1'000'000;
  std::string deep = std::string(million, '[') + "{\"k\":[1,\"\\ud800\",-0.5e9]}" + std::string(million, ']');
  json::Lexer lx(deep);
  ASSERT_TRUE(lx.skip_value().ok());
  EXPECT_TRUE(lx.finish().ok());

  // Without its last bracket the text ends inside a list. The error column is that of its final
  // character, which equals the shortened text's length.
  json::Lexer unclosed(std::string_view(deep).substr(0, deep.size() - 1));
  auto s = unclosed.skip_value();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "EOF while parsing a list at line 1 column " + std::to_string(deep.size() - 1));
}

// The compact writers escape exactly quotation mark, reverse solidus and the
// characters below U+0020, and write everything else as UTF-8; bytes that
// are not UTF-8 become U+FFFD in both writers alike.
TEST(JsonWrite, Escaping) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f é € 😀", "\"\x7f é € 😀\""},
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xe2\x82", "\"\xEF\xBF\xBD\""},
      {"\xe2\x82z", "\"\xEF\xBF\xBDz\""},
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xf4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [in, out] : cases) {
    std::string written;
    json::write_string(written, in);
    EXPECT_EQ(written, out) << in;
    // write_string and the value writer are held to the same output for every case.
    EXPECT_EQ(json::dump(Value(in)), out) << in;
  }
  // Every special byte at every place of a longer text, which the writer
  // scans eight bytes at a time.
  for (const char* special : {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xff", " ", "~"}) {
    // Seventeen bytes with the special one inserted at each place 0–17 put it in both full
    // eight-byte blocks and in the short tail. string_size must predict the written length
    // exactly.
    for (size_t at = 0; at <= 17; ++at) {
      std::string in(17, 'a');
      in.insert(at, special);
      std::string written;
      json::write_string(written, in);
      EXPECT_EQ(written, json::dump(Value(in))) << at;
      EXPECT_EQ(written.size(), json::string_size(in)) << at;
    }
  }
}

TEST(JsonWrite, IntegersAndPrettyText) {
  std::string out;
  // INT64_MIN is the value whose negation does not fit in int64_t, and an empty optional is
  // written as null.
  json::write_int(out, INT64_MIN);
  out += ' ';
  json::write_opt_int(out, std::nullopt);
  out += ' ';
  json::write_bool(out, false);
  EXPECT_EQ(out, "-9223372036854775808 null false");
  // The pretty writer indents two spaces per level and puts ": " after keys. It sorts keys as the
  // compact writer does and leaves an empty list as [].
  EXPECT_EQ(json::dump_pretty(*json::parse(R"({"b":[],"a":{"c":1}})")),
            "{\n  \"a\": {\n    \"c\": 1\n  },\n  \"b\": []\n}");
}

TEST(JsonDescribe, FoundValueForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"2.0", "floating point `2.0`"},
      {"-0", "floating point `-0.0`"},
      {"0.1", "floating point `0.1`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {"\"2\"", "string \"2\""},
      {R"("a\"b\n\u0001")", R"(string "a\"b\n\u{1}")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, form] : cases) EXPECT_EQ(json::describe(*json::parse(text)), form) << text;
  // A long string shows its first 200 characters, counted before escaping.
  std::string escaped;
  for (int i = 0; i < 200; ++i) escaped += "\\\"";
  // Of 300 quotation marks the first 200 appear, each escaped to two characters, followed by the
  // three trailing bytes before the closing quote.
  EXPECT_EQ(json::describe(Value(std::string(300, '"'))), "string \"" + escaped + "\xE2\x80\xA6\"");
}

TEST(JsonCommandArg, LookupAndMessages) {
  auto args = *json::parse(R"({"id":7})");
  // The found result is dereferenced twice to reach the value. A missing key names the key and
  // command in the outer frame and again in the inner message.
  auto found = json::command_arg(args, "pricing_delete", "id");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(**found, Value(7u));
  auto missing = json::command_arg(args, "pricing_delete", "percentBps");
  EXPECT_EQ(missing.error(),
            "invalid args `percentBps` for command `pricing_delete`: command pricing_delete missing "
            "required key percentBps");
}

// Arrays of integers (the byte arrays of PDFs) take a faster path through the
// reader: its values and its failures must be the general path's. Texts made
// of such pieces are read both ways: a value must equal the one the value
// type's own parser builds, a failure must equal the one skipping the text
// gives (skipping never takes the fast path).
TEST(JsonParse, ArraysOfIntegersReadLikeAnyOther) {
  // Pieces mix plain integers with leading zeros, 18- and 19-digit numbers, and one above the
  // unsigned range. They also include non-integers, a string, loose commas, brackets and an empty
  // piece, so random joins reach both the fast path's values and its failures.
  const char* pieces[] = {"0", "7", "255", "00", "01", "999999999999999999", "1000000000000000000",
                          "18446744073709551616", "-1", "1.5", "2e3", "\"x\"", ",", ",", ",", " ", "\n", "[", "]",
                          "]", "{}", ""};
  // A fixed seed makes every generated text repeat from run to run.
  std::mt19937 rng(11);
  for (int n = 0; n < 20000; ++n) {
    std::string text = "[";
    const int count = static_cast<int>(rng() % 12);
    for (int k = 0; k < count; ++k) text += pieces[rng() % std::size(pieces)];
    // Half the texts are rebuilt, and half of those start with "[1," so an integer leads the list.
    if (rng() % 2) text = "[" + std::string(rng() % 2 ? "1," : "") + text.substr(1);
    // Three texts in four get a closing bracket; the rest exercise the end-of-text messages.
    if (rng() % 4) text += "]";
    SCOPED_TRACE(text);
    auto built = json::parse(text);
    json::Lexer skipping(text);
    Status skipped = skipping.skip_value();
    // finish runs only after a successful skip, so trailing characters are judged only then.
    if (skipped) skipped = skipping.finish();
    // A text that builds to a range failure is left out of the comparison, since the range is
    // checked only when building.
    if (!built.ok() && built.error().starts_with("number out of range")) continue;  // checked only when built
    if (!built.ok()) {
      ASSERT_FALSE(skipped.ok());
      ASSERT_EQ(built.error(), skipped.error());
      continue;
    }
    ASSERT_TRUE(skipped.ok());
    // The written text and value equality are both compared against the value type's own parser.
    const Value reference = Value::parse(text);
    ASSERT_EQ(json::dump(*built), json::dump(reference));
    ASSERT_EQ(*built, reference);
  }
  auto bytes = json::parse("[37, 80,68 ,70,\n0,255]");
  ASSERT_TRUE(bytes.ok());
  // Every byte value must come out unsigned, and the spaces and newline between elements vanish
  // when written.
  for (const auto& e : *bytes) EXPECT_TRUE(e.is_number_unsigned());
  EXPECT_EQ(json::dump(*bytes), "[37,80,68,70,0,255]");
}

// Letting a value go empties it whatever its shape, the deepest nesting the
// reader allows included, and leaves copies taken before alone.
TEST(JsonRelease, EmptiesAnyShape) {
  // kMaxDepth − 3 brackets plus the three levels inside "[1,{\"a\":[2]}]" reach exactly kMaxDepth,
  // the deepest nesting parse accepts.
  const std::string deep = std::string(json::kMaxDepth - 3, '[') + "[1,{\"a\":[2]}]" + std::string(json::kMaxDepth - 3, ']');
  for (std::string text : {std::string("5"), std::string("[]"), std::string("{}"), std::string("[1,2,[3,[4]],{\"k\":[5,{\"m\":{}}]},\"s\"]"),
                           std::string("{\"args\":{\"bytes\":[37,80,68,70],\"id\":1},\"command\":\"x\"}"), deep}) {
    SCOPED_TRACE(text.substr(0, 40));
    auto v = json::parse(text);
    ASSERT_TRUE(v.ok()) << v.error();
    // The copy is taken before release, so it must still write the same text as a fresh parse of
    // the input.
    const Value copy = *v;
    json::release(*v);
    EXPECT_TRUE(v->is_null());
    EXPECT_EQ(json::dump(copy), json::dump(Value::parse(text)));
  }
}

}  // namespace
