/*
 * Checks JSON output from the bottom up: string escaping, number formatting, then the writer that
 * builds whole documents. Text must come out as valid UTF-8 and doubles in their shortest
 * round-trip form. The writer reports an unsupported number when Finish is called.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace util {
namespace {

// AppendJsonString adds to its target, so starting from an empty string leaves just the quoted
// literal.
std::string Str(std::string_view s) {
  std::string out;
  AppendJsonString(&out, s);
  return out;
}

TEST(JsonString, Escapes) {
  struct Case {
    // A std::string is needed for the input with a leading NUL, whose length of 4 is given
    // explicitly; a plain literal would end at that byte.
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"é€😀", "\"é€😀\""},
      // Each byte of an invalid sequence becomes one U+FFFD.
      {"a\xff"
       "z",
       "\"a\uFFFD"
       "z\""},
      {"\xe2\x82", "\"\uFFFD\uFFFD\""},
      {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},  // surrogate
      {"\xc0\xaf", "\"\uFFFD\uFFFD\""},            // overlong
      {"\xf4\x90\x80\x80", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(c.in), c.want) << c.in;
}

// Plain decimals are used from 1e-6 up to below 1e21, and exponents outside that range. The last
// input, 2^53 + 1, has no exact double and is already rounded to 9007199254740992 before
// formatting.
TEST(JsonDouble, ShortestForms) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {12, "12"},
      {2.5, "2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.2345e300, "1.2345e+300"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatJsonDouble(c.in), c.want) << c.want;
}

TEST(JsonWriter, StructureAndIntegers) {
  JsonWriter w;
  w.BeginObject();
  // The smallest int64 is written as a subtraction because 9223372036854775808 doesn't fit the
  // type before its sign is applied.
  w.Key("a"), w.BeginArray(), w.Int(1), w.Int(-9223372036854775807 - 1), w.EndArray();
  w.Key("b"), w.BeginObject(), w.EndObject();
  w.Key("c"), w.Bool(true);
  w.Key("d"), w.Null();
  w.Key("e"), w.Double(0.5);
  w.Key("f"), w.BeginArray(), w.EndArray();
  w.EndObject();
  auto out = std::move(w).Finish();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, R"({"a":[1,-9223372036854775808],"b":{},"c":true,"d":null,"e":0.5,"f":[]})");
}

TEST(JsonWriter, NonFiniteIsAnError) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    JsonWriter w;
    // The calls go on after the bad value, so the failure has to be remembered until Finish.
    w.BeginArray(), w.Double(v), w.EndArray();
    auto out = std::move(w).Finish();
    ASSERT_FALSE(out.has_value());
    EXPECT_NE(out.error().text.find("unsupported value"), std::string::npos);
  }
}

}  // namespace
}  // namespace util
