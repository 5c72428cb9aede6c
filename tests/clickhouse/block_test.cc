// Block decoding on blocks built byte by byte, for the column types the
// test server (ClickHouse 18.16) cannot produce and for the layouts the
// decoder must step over.
#include "clickhouse/block.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clickhouse/bytes.h"
#include "clickhouse/protocol.h"

namespace clickhouse::internal {
namespace {

using chbytes::Bytes;
using chbytes::Col;
using ::testing::HasSubstr;

constexpr uint64_t kRev = kClientRevision;

// Decodes one block from bytes; fails the test on a decoding error.
struct Decoded {
  // Members are initialised in declaration order: r points to src, and block must exist before the
  // initialiser of ok fills it, so ok has to stay last. The constructor only records the outcome;
  // tests check ok themselves, because several expect a failure.
  explicit Decoded(const Bytes& bytes, uint64_t revision = kRev)
      : src(bytes.b), r(&src, 64), ok(ReadBlock(r, revision, true, &block)) {}
  StringSource src;
  Reader r;
  Block block;
  bool ok;
};

TEST(ReadBlock, DateTime64AtEveryPrecisionIsAUTCInstant) {
  struct Case {
    std::string type;
    int64_t ticks;
    util::Time want;
  };
  // A tick is 10^-precision seconds, and the fraction is kept non-negative. At precision 3, -1500
  // ticks are -1.5 s, stored as second -2 plus 500000000 ns; at precision 1, -1 tick is second -1
  // plus 900000000 ns. The zone in the type does not shift the instant.
  const std::vector<Case> cases = {
      {"DateTime64(9, 'UTC')", 1714557600123456789, {1714557600, 123456789, 0}},
      {"DateTime64(9)", 0, {0, 0, 0}},
      {"DateTime64(3, 'Europe/Berlin')", 1705321845123, {1705321845, 123000000, 0}},
      {"DateTime64(6)", 1714557600000001, {1714557600, 1000, 0}},
      {"DateTime64(0)", 1705321845, {1705321845, 0, 0}},
      {"DateTime64(3)", -1500, {-2, 500000000, 0}},  // before 1970: floor
      {"DateTime64(1)", -1, {-1, 900000000, 0}},
  };
  for (const Case& c : cases) {
    Decoded d(chbytes::Block(kRev, 1, {{"t", c.type, Bytes().F<int64_t>(c.ticks)}}));
    ASSERT_TRUE(d.ok) << c.type << ": " << d.r.error().text;
    util::Time got;
    ASSERT_TRUE(d.block.columns[0].TimeAt(0, &got)) << c.type;
    EXPECT_EQ(got, c.want) << c.type;
    EXPECT_EQ(got.nsec, c.want.nsec) << c.type;
    EXPECT_EQ(got.offset_sec, 0) << c.type;
  }
}

// The zone is part of the type name only: equal stored numbers give equal times with and without
// it. Row 1 holds the largest 32-bit value, which would come out as -1 if it were read as signed.
TEST(ReadBlock, DateTimeWithZoneIsTheSameInstant) {
  Decoded d(chbytes::Block(kRev, 2,
                           {{"a", "DateTime", Bytes().F<uint32_t>(1710513000).F<uint32_t>(0)},
                            {"b", "DateTime('Asia/Kolkata')",
                             Bytes().F<uint32_t>(1710513000).F<uint32_t>(4294967295u)}}));
  ASSERT_TRUE(d.ok) << d.r.error().text;
  util::Time a, b;
  ASSERT_TRUE(d.block.columns[0].TimeAt(0, &a));
  ASSERT_TRUE(d.block.columns[1].TimeAt(0, &b));
  EXPECT_EQ(a, (util::Time{1710513000, 0, 0}));
  EXPECT_EQ(a, b);
  ASSERT_TRUE(d.block.columns[1].TimeAt(1, &b));
  EXPECT_EQ(b.unix_sec, 4294967295);  // unsigned, not negative
}

TEST(ReadBlock, LowCardinalityString) {
  // The documented example: ['a', 'b', 'a', 'c', 'b'].
  Bytes lc;
  // The layout is the serialization version 1, a word whose low byte gives the key width (0 for
  // one byte), the dictionary size and the dictionary. Then come the row count and one key per
  // row. Entry 0 is the default value, so keys 1, 2, 1, 3, 2 read as a, b, a, c, b.
  lc.F<uint64_t>(1).F<uint64_t>(0x600).F<uint64_t>(4);
  lc.S("").S("a").S("b").S("c");
  lc.F<uint64_t>(5).U8(1).U8(2).U8(1).U8(3).U8(2);
  Decoded d(chbytes::Block(kRev, 5, {{"s", "LowCardinality(String)", lc}}));
  ASSERT_TRUE(d.ok) << d.r.error().text;
  const ColumnData& c = d.block.columns[0];
  ASSERT_TRUE(c.IsText());
  std::vector<std::string> got;
  for (size_t i = 0; i < 5; ++i) got.emplace_back(c.Text(i));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "a", "c", "b"}));
}

TEST(ReadBlock, LowCardinalityNullableStringReadsNullAsEmpty) {
  // The documented example: ['a', NULL, '', 'b'].
  Bytes lc;
  lc.F<uint64_t>(1).F<uint64_t>(0x600).F<uint64_t>(4);
  // With a nullable element the first two entries are both empty strings: entry 0 stands for NULL
  // and entry 1 for a real empty string. Keys 2, 0, 1, 3 therefore give a, NULL, "" and b, and
  // Text returns "" for both middle rows.
  lc.S("").S("").S("a").S("b");
  lc.F<uint64_t>(4).U8(2).U8(0).U8(1).U8(3);
  Decoded d(chbytes::Block(kRev, 4, {{"s", "LowCardinality(Nullable(String))", lc}}));
  ASSERT_TRUE(d.ok) << d.r.error().text;
  const ColumnData& c = d.block.columns[0];
  std::vector<std::string> got;
  for (size_t i = 0; i < 4; ++i) got.emplace_back(c.Text(i));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "", "", "b"}));
}

TEST(ReadBlock, LowCardinalityWideKeysAndFixedStringDictionary) {
  // 300 dictionary entries need UInt16 keys (key type code 1).
  Bytes lc;
  lc.F<uint64_t>(1).F<uint64_t>(0x601).F<uint64_t>(300);
  for (int i = 0; i < 300; ++i) lc.S(i == 0 ? "" : "v" + std::to_string(i));
  // Key 299 does not fit in one byte. Read with the wrong width it would be split into two keys,
  // and the columns after it would be misread.
  lc.F<uint64_t>(2).F<uint16_t>(299).F<uint16_t>(1);
  Bytes fixed;
  fixed.F<uint64_t>(1).F<uint64_t>(0x602).F<uint64_t>(2);
  // Fixed strings stand in the dictionary without a length prefix, two bytes each. The explicit
  // length is needed because a plain literal would end at its first NUL. The 0x602 above selects
  // four-byte keys.
  fixed.Raw(std::string("\0\0", 2)).Raw("xy");
  fixed.F<uint64_t>(2).F<uint32_t>(1).F<uint32_t>(0);
  Decoded d(chbytes::Block(
      kRev, 2,
      {{"a", "LowCardinality(String)", lc}, {"b", "LowCardinality(FixedString(2))", fixed}}));
  ASSERT_TRUE(d.ok) << d.r.error().text;
  EXPECT_EQ(d.block.columns[0].Text(0), "v299");
  EXPECT_EQ(d.block.columns[0].Text(1), "v1");
  EXPECT_EQ(d.block.columns[1].Text(0), "xy");
  EXPECT_EQ(d.block.columns[1].Text(1), std::string_view("\0\0", 2));
}

TEST(ReadBlock, BadLowCardinalityBlocksAreErrors) {
  struct Case {
    std::string what;
    Bytes data;
    std::string error;
  };
  // Builds one row over a two-entry dictionary, so valid keys are 0 and 1 and key 2 is the first
  // one outside. The other two cases use key 1, which leaves the layout word or the version as the
  // sole reason for the error.
  auto lc = [](uint64_t version, uint64_t meta, uint8_t key) {
    Bytes b;
    b.F<uint64_t>(version).F<uint64_t>(meta).F<uint64_t>(2).S("").S("a").F<uint64_t>(1).U8(key);
    return b;
  };
  const std::vector<Case> cases = {
      {"key outside the dictionary", lc(1, 0x600, 2), "key outside the dictionary"},
      {"shared dictionary", lc(1, 0x700, 1), "unsupported LowCardinality block layout"},
      {"unknown version", lc(2, 0x600, 1), "unknown LowCardinality serialization version"},
  };
  for (const Case& c : cases) {
    Decoded d(chbytes::Block(kRev, 1, {{"s", "LowCardinality(String)", c.data}}));
    EXPECT_FALSE(d.ok) << c.what;
    EXPECT_THAT(d.r.error().text, HasSubstr(c.error)) << c.what;
  }
}

TEST(ReadBlock, NullableAndFixedStrings) {
  // The documented example: ["hello", NULL, "world"].
  Bytes ns;
  // The null flags of all rows come first, 1 meaning NULL, then a value for every row. A NULL row
  // still has a placeholder in the data, here an empty string, which must be consumed to keep
  // later rows aligned.
  ns.U8(0).U8(1).U8(0).S("hello").S("").S("world");
  Bytes nfs;
  nfs.U8(1).U8(0).U8(0).Raw(std::string("\0\0", 2)).Raw("ab").Raw(std::string("c\0", 2));
  Decoded d(chbytes::Block(kRev, 3,
                           {{"ns", "Nullable(String)", ns},
                            {"nfs", "Nullable(FixedString(2))", nfs},
                            {"fs", "FixedString(1)", Bytes().Raw("xyz")}}));
  ASSERT_TRUE(d.ok) << d.r.error().text;
  const auto& c = d.block.columns;
  EXPECT_EQ(c[0].Text(0), "hello");
  EXPECT_EQ(c[0].Text(1), "");
  EXPECT_EQ(c[0].Text(2), "world");
  EXPECT_EQ(c[1].Text(0), "");
  EXPECT_EQ(c[1].Text(1), "ab");
  // Padding NULs belong to a fixed string and are not trimmed, so the result is two bytes long.
  EXPECT_EQ(c[1].Text(2), std::string_view("c\0", 2));
  EXPECT_EQ(c[2].Text(1), "y");
}

TEST(ReadBlock, UnsignedIntegersWidenButNeverNarrow) {
  Decoded d(chbytes::Block(kRev, 1,
                           {{"a", "UInt8", Bytes().U8(200)},
                            {"b", "UInt16", Bytes().F<uint16_t>(65535)},
                            {"c", "UInt32", Bytes().F<uint32_t>(4000000000u)},
                            {"d", "UInt64", Bytes().F<uint64_t>(UINT64_MAX)},
                            {"e", "Int8", Bytes().U8(1)}}));
  ASSERT_TRUE(d.ok) << d.r.error().text;
  const auto& c = d.block.columns;
  uint64_t v;
  ASSERT_TRUE(c[0].Unsigned(0, Type::kUInt8, &v));
  EXPECT_EQ(v, 200u);
  ASSERT_TRUE(c[1].Unsigned(0, Type::kUInt64, &v));
  EXPECT_EQ(v, 65535u);
  EXPECT_FALSE(c[1].Unsigned(0, Type::kUInt8, &v));
  ASSERT_TRUE(c[2].Unsigned(0, Type::kUInt64, &v));
  EXPECT_EQ(v, 4000000000u);
  EXPECT_FALSE(c[2].Unsigned(0, Type::kUInt16, &v));
  ASSERT_TRUE(c[3].Unsigned(0, Type::kUInt64, &v));
  EXPECT_EQ(v, UINT64_MAX);
  // A signed column is refused whatever it holds, even though the 1 stored here would fit.
  EXPECT_FALSE(c[4].Unsigned(0, Type::kUInt64, &v));
  util::Time t;
  EXPECT_FALSE(c[3].TimeAt(0, &t));
  EXPECT_FALSE(c[0].IsText());
}

TEST(ReadBlock, StepsOverColumnsItDoesNotKeep) {
  // Each type is followed by a String column; reading "ok" there shows the
  // decoder consumed exactly the bytes of the type before it.
  struct Case {
    std::string type;
    uint64_t rows;
    Bytes data;
    bool kept = false;  // readable into a target, so decoded rather than skipped
  };
  Bytes arr;  // [[10, 20, 30], [], [40, 50]]
  // Offsets are running end positions, one per row: 3, 3, 5 means three elements, none, then two.
  // The last offset tells how many flat values follow, five here.
  arr.F<uint64_t>(3).F<uint64_t>(3).F<uint64_t>(5);
  for (uint32_t v : {10, 20, 30, 40, 50}) arr.F(v);
  Bytes arr_lc;  // [['a', 'b'], ['a']]: the LowCardinality prefix comes first
  arr_lc.F<uint64_t>(1).F<uint64_t>(2).F<uint64_t>(3);
  // The key count is 3, the number of array elements, not the 2 rows. Only the version word stands
  // ahead of the offsets; the layout word and the dictionary follow them.
  arr_lc.F<uint64_t>(0x600).F<uint64_t>(3).S("").S("a").S("b").F<uint64_t>(3).U8(1).U8(2).U8(1);
  Bytes map;  // {'a': 1, 'b': 2}
  // Stored like an array of pairs: one offset, then all keys together, then all values together.
  map.F<uint64_t>(2).S("a").S("b").F<uint32_t>(1).F<uint32_t>(2);
  Bytes tuple;  // (10, 'a'), (20, 'bb')
  tuple.F<uint32_t>(10).F<uint32_t>(20).S("a").S("bb");
  Bytes nested;  // [(10, 'x'), (20, 'y')], [(30, 'z')]
  // The offsets 2 and 3 are shared by both fields; each field then follows as its own flat run of
  // three values.
  nested.F<uint64_t>(2).F<uint64_t>(3).U8(10).U8(20).U8(30).S("x").S("y").S("z");
  // Some sizes are easy to miss: Nothing and an empty tuple still take one byte per row, and a
  // decimal of precision 18 takes 8 bytes, one of 38 takes 16. Commas and brackets inside quoted
  // enum names must not split the type's arguments. SimpleAggregateFunction is stored as its plain
  // argument type, so it is the one entry here that is kept.
  const std::vector<Case> cases = {
      {"Array(UInt32)", 3, arr},
      {"Array(LowCardinality(String))", 2, arr_lc},
      {"Map(String, UInt32)", 1, map},
      {"Tuple(UInt32, String)", 2, tuple},
      {"Tuple(a UInt32, `b c` String)", 2, tuple},
      {"Nested(a UInt8, b String)", 2, nested},
      {"Nullable(Nothing)", 3, Bytes().U8(1).U8(1).U8(1).Raw("000")},
      {"Nullable(UInt8)", 3, Bytes().U8(0).U8(1).U8(0).U8(5).U8(0).U8(9)},
      {"Enum8('a,b' = 1, 'c)' = 2)", 2, Bytes().U8(1).U8(2)},
      {"Decimal(18, 1)", 1, Bytes().F<int64_t>(-15)},
      {"Decimal(38, 4)", 1, Bytes().Raw(std::string(16, '\1'))},
      {"UUID", 1, Bytes().Raw(std::string(16, 'u'))},
      {"IPv6", 1, Bytes().Raw(std::string(16, 'i'))},
      {"Float64", 2, Bytes().F(1.5).F(2.5)},
      {"Int32", 2, Bytes().F<int32_t>(-1).F<int32_t>(42)},
      {"Date", 1, Bytes().F<uint16_t>(1)},
      {"Bool", 1, Bytes().U8(1)},
      {"SimpleAggregateFunction(sum, UInt64)", 1, Bytes().F<uint64_t>(7), true},
      {"Point", 1, Bytes().F(1.0).F(2.0)},
      {"Tuple()", 2, Bytes().Raw("00")},
  };
  for (const Case& c : cases) {
    Decoded d(chbytes::Block(
        kRev, c.rows,
        {{"x", c.type, c.data},
         {"end", "String", chbytes::Strings(std::vector<std::string>(c.rows, "ok"))}}));
    ASSERT_TRUE(d.ok) << c.type << ": " << d.r.error().text;
    const ColumnData& end = d.block.columns[1];
    for (size_t i = 0; i < c.rows; ++i) EXPECT_EQ(end.Text(i), "ok") << c.type;
    EXPECT_EQ(d.block.columns[0].layout != ColumnData::kSkipped, c.kept) << c.type;
  }
}

TEST(ReadBlock, HeaderBlocksCarryNoData) {
  // A header (0 rows) has names and types only, even for LowCardinality.
  Decoded d(chbytes::Block(kRev, 0,
                           {{"a", "LowCardinality(String)", {}},
                            {"b", "DateTime64(3)", {}},
                            {"c", "Array(String)", {}}}));
  ASSERT_TRUE(d.ok) << d.r.error().text;
  EXPECT_EQ(d.block.rows, 0u);
  ASSERT_EQ(d.block.columns.size(), 3u);
  EXPECT_EQ(d.block.columns[1].type_name, "DateTime64(3)");
  uint8_t rest;
  // Reading one more byte must fail; if the block had been left partly unread, this read would
  // succeed.
  EXPECT_FALSE(d.r.U8(&rest));  // nothing left over
}

TEST(ReadBlock, CustomSerializationByteFollowsTheRevision) {
  // From 54454 every column carries the byte; below it, none does.
  for (uint64_t rev : {uint64_t(54412), uint64_t(54453), uint64_t(54454), uint64_t(54465)}) {
    // Builder and decoder get the same revision, since both have to agree on whether the byte is
    // there. 54453 and 54454 sit on either side of the change.
    Decoded d(chbytes::Block(rev, 1, {{"s", "String", chbytes::Strings({"v"})}}), rev);
    ASSERT_TRUE(d.ok) << rev << ": " << d.r.error().text;
    EXPECT_EQ(d.block.columns[0].Text(0), "v") << rev;
  }
  Bytes sparse;
  // Written by hand because the flag must be set: info fields 1 and 2, the end marker 0, one
  // column and one row. After the name and type, the first 1 announces a custom serialization, and
  // decoding stops with the column named.
  sparse.V(1).U8(0).V(2).F<int32_t>(-1).V(0).V(1).V(1);
  sparse.S("n").S("UInt64").U8(1).U8(1);
  Decoded d(sparse, 54465);
  EXPECT_FALSE(d.ok);
  EXPECT_THAT(d.r.error().text, HasSubstr("column n (UInt64): custom serialization"));
}

TEST(ReadBlock, OutOfOrderBucketsOnlyFromTheirRevision) {
  Bytes b;
  // Info field 3 is a count of 2 followed by the buckets 4 and 5; then come the end marker and a
  // block of zero columns and rows. Fields have no length of their own, so a decoder that does not
  // know a number cannot skip it and must fail.
  b.V(1).U8(0).V(2).F<int32_t>(-1).V(3).V(2).F<int32_t>(4).F<int32_t>(5).V(0).V(0).V(0);
  EXPECT_TRUE(Decoded(b, 54480).ok);
  Decoded old(b, kRev);
  EXPECT_FALSE(old.ok);
  EXPECT_THAT(old.r.error().text, HasSubstr("unknown block info field 3"));
}

TEST(ReadBlock, UndecodableTypesNameColumnAndType) {
  // These are types without a decoder, a precision above 9, a zero width and an unclosed bracket.
  // The message has to repeat the type as it was sent, so that the column can be found in the
  // query.
  for (std::string type :
       {"Variant(String, UInt64)", "Dynamic", "JSON", "Object('json')",
        "AggregateFunction(uniq, UInt64)", "DateTime64(10)", "FixedString(0)", "Nullable(String"}) {
    Decoded d(chbytes::Block(kRev, 1, {{"col_y", type, Bytes().U8(0)}}));
    EXPECT_FALSE(d.ok) << type;
    EXPECT_THAT(d.r.error().text, HasSubstr("column col_y (" + type + ")")) << type;
  }
}

TEST(ReadBlock, TruncatedBlockIsAnError) {
  Bytes b = chbytes::Block(kRev, 2, {{"s", "String", chbytes::Strings({"abc", "defgh"})}});
  // Drops the last two bytes, so the final string announces five characters but only three remain.
  // Running out of input must be an error, not a shorter string.
  b.b.resize(b.b.size() - 2);
  Decoded d(b);
  EXPECT_FALSE(d.ok);
  EXPECT_THAT(d.r.error().text, HasSubstr("connection closed by the server"));
}

TEST(ReadBlock, LaterBlocksReuseTheColumnsAndFollowTypeChanges) {
  Bytes two = chbytes::Block(kRev, 2, {{"v", "String", chbytes::Strings({"a", "b"})}});
  two.Add(chbytes::Block(kRev, 1, {{"v", "UInt16", Bytes().F<uint16_t>(9)}}));
  StringSource src(two.b);
  Reader r(&src, 16);
  Block block;
  ASSERT_TRUE(ReadBlock(r, kRev, true, &block));
  EXPECT_EQ(block.columns[0].Text(1), "b");
  // Reads into the same Block on purpose. The first read must have stopped exactly at the block's
  // end, and this one has to replace the row count and the text layout left by the first;
  // otherwise the UInt16 column would still claim to be text.
  ASSERT_TRUE(ReadBlock(r, kRev, true, &block));
  ASSERT_EQ(block.rows, 1u);
  uint64_t v;
  ASSERT_TRUE(block.columns[0].Unsigned(0, Type::kUInt16, &v));
  EXPECT_EQ(v, 9u);
  EXPECT_FALSE(block.columns[0].IsText());
}

TEST(ReadBlock, SkippingKeepsNothing) {
  Decoded d(chbytes::Block(kRev, 2, {{"s", "String", chbytes::Strings({"a", "b"})}}));
  ASSERT_TRUE(d.ok);
  StringSource src(chbytes::Block(kRev, 2, {{"s", "String", chbytes::Strings({"a", "b"})}}).b);
  Reader r(&src);
  Block skipped;
  // With false as the third argument the column is still parsed, so the stream moves on, but its
  // bytes and offsets are not stored.
  ASSERT_TRUE(ReadBlock(r, kRev, false, &skipped));
  EXPECT_TRUE(skipped.columns[0].bytes.empty());
  EXPECT_TRUE(skipped.columns[0].offsets.empty());
}

TEST(ParseType, Shapes) {
  auto t = ParseType("LowCardinality(Nullable(String))");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, Type::kLowCardinality);
  EXPECT_EQ(t->elems[0].kind, Type::kNullable);
  EXPECT_EQ(t->elems[0].elems[0].kind, Type::kString);

  t = ParseType("DateTime64(3, 'America/New_York')");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->scalar, Type::kDateTime64);
  EXPECT_EQ(t->scale, 3);
  // The width is that of the stored tick count, 8 bytes at this precision; the zone argument is
  // accepted without becoming an element.
  EXPECT_EQ(t->width, 8u);

  t = ParseType("Map(String, Array(Tuple(a UInt8, b Nullable(String))))");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, Type::kMap);
  // The path goes from the map's value to the array's element to the tuple's second member. Member
  // names such as "b" are not counted as elements.
  EXPECT_EQ(t->elems[1].elems[0].elems[1].kind, Type::kNullable);

  // Precision sets the stored width: up to 9 digits fit in 4 bytes, while 76 digits need 32. The
  // scale plays no part in it.
  t = ParseType("Decimal(9, 2)");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 4u);
  t = ParseType("Decimal(76, 2)");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 32u);

  // Arguments on a type that takes none, an unknown name and a surplus argument each give no
  // result, rather than a type whose width would misalign the rest of the block.
  EXPECT_FALSE(ParseType("UInt8(3)"));
  EXPECT_FALSE(ParseType("NoSuchType"));
  EXPECT_FALSE(ParseType("Array(String, String)"));
}

}  // namespace
}  // namespace clickhouse::internal
