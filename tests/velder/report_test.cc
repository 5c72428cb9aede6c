/*
 * Pins the exact text and JSON lines that the report functions write for a spike. Three small
 * builders make an event, a pattern and a spike with fixed values; each test changes a field or
 * two and compares the result with a literal. The text tests go through formatSpike, mostly by way
 * of a helper that cuts off the header. The window end is a fixed UTC instant, so the expected
 * dates do not depend on the clock.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/time.h"

namespace velder {
namespace {

// 2024-05-01T10:05:00Z
const util::Time kEnd = util::FromUnix(1714557900, 0);

// Ten seconds before kEnd, so the event lies inside the spike's window. The expected lines below
// show it triaged as service_defect.
features::Event DefectEvent() {
  features::Event e;
  e.Timestamp = util::FromUnix(1714557890, 0);
  e.Service = "checkout";
  e.Kind = "span";
  e.IsError = true;
  e.Message = "nil pointer dereference";
  e.StatusCode = 500;
  return e;
}

// Excess is derived, so a count of 7 over a base of 1.5 gives 5.5. The client class goes on the
// example event, not on the pattern itself.
features::PatternDelta Pattern(int64_t count, double base, bool novel, int64_t clients,
                               std::string_view ua_class = "") {
  features::PatternDelta p;
  p.Signature = "sig";
  p.Count = count;
  p.BaselineMean = base;
  p.Excess = count - base;
  p.Novel = novel;
  p.Clients = clients;
  p.Example = DefectEvent();
  p.Example.UAClass = ua_class;
  return p;
}

// The error count and baseline stay at 14 and 2 whatever patterns are passed, so header numbers
// need not add up with pattern counts. The default excess of 12 is their difference.
features::Spike SpikeOf(std::vector<features::PatternDelta> patterns, double excess = 12) {
  features::Spike s;
  s.Service = "checkout";
  s.WindowEnd = kEnd;
  s.WindowStart = util::Add(kEnd, -5 * util::kMinute);
  s.ErrorCount = 14;
  s.BaselineMean = 2;
  s.Excess = excess;
  s.Patterns = std::move(patterns);
  return s;
}

const std::string kText =
    "Service: checkout | Kind: span | Message: nil pointer dereference | "
    "Status: 500";

// The pattern line of formatSpike for a one-pattern spike.
std::string PatternLine(const features::PatternDelta& p, const classification& c = {}) {
  // The block opens with a newline, so the search starts at index 1 to find the end of the header.
  // What is left keeps its own final newline.
  std::string block = formatSpike(SpikeOf({p}), {c});
  size_t second = block.find('\n', 1);
  return block.substr(second + 1);
}

TEST(Report, HeaderAndNovelPatternLine) {
  EXPECT_EQ(formatSpike(SpikeOf({Pattern(12, 0, true, 3)}), {classification{}}),
            "\n05-01 10:05  checkout  errors=14 (baseline 2.0/window, excess 12)\n"
            "  NEW    x12   base 0.0    service_defect           " +
                kText + " [3 clients]\n");
}

TEST(Report, HeaderUsesUTCAndRoundsHalfToEven) {
  features::Spike s = SpikeOf({}, 2.5);
  // In() changes the zone, not the instant, so the header must still read 10:05 and not 12:05.
  s.WindowEnd = kEnd.In(2 * 3600);
  // 0.25 and 2.5 are exact in binary, hence true ties: they go down to the even digits 0.2 and 2.
  // The second pair, 0.75 and 3.5, goes up to 0.8 and 4.
  s.BaselineMean = 0.25;
  EXPECT_EQ(formatSpike(s, {}),
            "\n05-01 10:05  checkout  errors=14 (baseline 0.2/window, excess 2)\n");
  s.Excess = 3.5;
  s.BaselineMean = 0.75;
  EXPECT_EQ(formatSpike(s, {}),
            "\n05-01 10:05  checkout  errors=14 (baseline 0.8/window, excess 4)\n");
}

TEST(Report, ClientsAndBotClassSuffixes) {
  struct Case {
    int64_t clients;
    std::string ua_class;
    std::string suffix;
  };
  // Zero clients print no count and one is singular. An empty, browser or unknown class adds no
  // suffix.
  for (const Case& c : std::vector<Case>{
           {1, "", " [1 client]"},
           {0, "", ""},
           {0, "ai_crawler", " [ai_crawler]"},
           {2, "library", " [2 clients] [library]"},
           {2, "browser", " [2 clients]"},
           {0, "unknown", ""},
       }) {
    std::string line = PatternLine(Pattern(7, 1.5, false, c.clients, c.ua_class));
    EXPECT_EQ(line,
              "  rising x7    base 1.5    service_defect           " + kText + c.suffix + "\n")
        << c.clients << " " << c.ua_class;
  }
}

TEST(Report, VerdictTagAndWideFields) {
  classification failed{"?", 0, false, "connection refused"};
  // Five digits overflow the four-character count column and push the line right instead of being
  // cut.
  EXPECT_EQ(PatternLine(Pattern(12345, 1234.56, false, 0), failed),
            "  rising x12345 base 1234.6 service_defect [ostrevin:? 0.00] " + kText + "\n");
  // 0.875 is an exact tie and rounds to the even 0.88. The cached flag leaves no trace in the text
  // line.
  classification verdict{"page_oncall", 0.875, true, ""};
  EXPECT_EQ(
      PatternLine(Pattern(5, 0, true, 0), verdict),
      "  NEW    x5    base 0.0    service_defect [ostrevin:page_oncall 0.88] " + kText + "\n");
}

TEST(Report, CategoryComesFromTriageOfTheExample) {
  features::PatternDelta p = Pattern(9, 0, true, 0);
  // An empty message drops its whole part from the text, and status 503 then decides the category.
  p.Example.Message = "";
  p.Example.StatusCode = 503;
  EXPECT_EQ(PatternLine(p),
            "  NEW    x9    base 0.0    dependency_unreachable   Service: checkout | Kind: span | "
            "Status: 503\n");
}

TEST(Report, ShortVerdictListMeansNoVerdict) {
  features::Spike s = SpikeOf({Pattern(9, 0, true, 0), Pattern(8, 0, true, 0)});
  std::string block = formatSpike(s, {classification{"ok", 1, false, ""}});
  EXPECT_NE(block.find("service_defect [ostrevin:ok 1.00] "), std::string::npos);
  // The second search starts past the first hit, so this proves that only one pattern got a tag.
  EXPECT_EQ(block.find("ostrevin", block.find("ostrevin") + 1), std::string::npos);
  // Four newlines: the leading one, the header's and one for each pattern.
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 4);
}

TEST(Report, JsonLine) {
  features::PatternDelta p = Pattern(12, 0, true, 0);
  p.Example.Message = "a <b>\tc & d";
  classification failed{"?", 0, false, "timeout"};
  std::optional<std::string> line = spikeJSON(SpikeOf({p, p}), {classification{}, failed});
  ASSERT_TRUE(line.has_value());
  // rfind with position 0 can match only at the start, so this is a prefix test. The empty error
  // is left out of the first verdict, while the second one shows it.
  EXPECT_EQ(line->rfind("{\"classifications\":[{\"action\":\"\",\"confidence\":0,\"cached\":false},"
                        "{\"action\":\"?\",\"confidence\":0,\"cached\":false,\"error\":\"timeout\"}"
                        "],\"spike\":{\"service\":\"checkout\",\"windowStart\":\"2024-05-01T10:00:"
                        "00Z\",\"windowEnd\":\"2024-05-01T10:05:00Z\",\"errorCount\":14,",
                        0),
            0u)
      << *line;
  EXPECT_NE(line->find("\"Message\":\"a \\u003cb\\u003e\\tc \\u0026 d\""), std::string::npos);
  EXPECT_TRUE(line->ends_with("\"BadActor\":\"\"}}]}}\n")) << *line;
  EXPECT_EQ(line->find('\n'), line->size() - 1);
}

TEST(Report, UnencodableSpikeIsSkipped) {
  features::Spike s = SpikeOf({Pattern(3, 0, true, 0)});
  // JSON has no form for NaN, so the spike cannot be encoded.
  s.BaselineMean = std::nan("");
  EXPECT_FALSE(spikeJSON(s, {classification{}}).has_value());
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  printSpikeJSON(f, s, {classification{}});
  // Closing the stream brings buf and len up to date, so it must come before the check. A length
  // of 0 means not even a newline was written.
  std::fclose(f);
  EXPECT_EQ(len, 0u);
  std::free(buf);
}

}  // namespace
}  // namespace velder
