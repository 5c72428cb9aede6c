/*
 * Checks the UTF-8 text helpers and the shared string type Str. The helpers work on code points
 * rather than bytes and must cope with malformed input.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include "util/str.h"

namespace util {
namespace {

TEST(Text, CodePointsCountInvalidBytesOneByOne) {
  EXPECT_EQ(CodePoints(""), 0u);
  EXPECT_EQ(CodePoints("héllo…"), 6u);
  // The truncated sequence counts as two, so the total is a, 0xe2, 0x82 and z.
  EXPECT_EQ(CodePoints("a\xe2\x82z"), 4u);
}

TEST(Text, TrimSpaceIsUnicodeAware) {
  EXPECT_EQ(TrimSpace("  \t\n x y \r\n"), "x y");
  EXPECT_EQ(TrimSpace("\u00a0\u3000x\u2003"), "x");
  EXPECT_EQ(TrimSpace("\u200bx"), "\u200bx");  // zero-width space is not white space
  EXPECT_EQ(TrimSpace("x\xff "), "x\xff");
  EXPECT_EQ(TrimSpace("   "), "");
}

TEST(Text, ToLowerIsUnicodeAware) {
  EXPECT_EQ(ToLower("GPTBot/1.2"), "gptbot/1.2");
  // The last capital sigma becomes σ, not the word-final ς: letters are mapped without regard to
  // their position.
  EXPECT_EQ(ToLower("ÄÖÜ ΣΑΣ ДОМ"), "äöü σασ дом");
  EXPECT_EQ(ToLower("A\xff"
                    "B"),
            "a\uFFFD"
            "b");
}

TEST(Text, PadRightCountsCodePoints) {
  EXPECT_EQ(PadRight("NEW", 6), "NEW   ");
  EXPECT_EQ(PadRight("süß", 5), "süß  ");
  EXPECT_EQ(PadRight("toolong", 3), "toolong");
}

TEST(Str, SharesBytesAndKeepsValueSemantics) {
  Str a("checkout");
  Str b = a;
  // Equal pointers prove that the copy shares its bytes; assigning to a afterwards must leave b
  // unchanged.
  EXPECT_EQ(a.data(), b.data());
  a = Str("other");
  EXPECT_EQ(b, "checkout");
  Str moved = std::move(b);
  EXPECT_EQ(moved, "checkout");
  EXPECT_TRUE(Str().empty());
  EXPECT_TRUE(Str("").empty());
}

}  // namespace
}  // namespace util
