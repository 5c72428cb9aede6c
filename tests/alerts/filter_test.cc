/*
 * Tests the step from detected spikes to those worth alerting on. TriageOf classifies one event,
 * and FilterActionable applies that to the example event of each pattern, drops muted categories
 * and counts what it dropped. Pattern and Make build the input: Pattern picks event fields that
 * triage is known to put into the wanted category, and Make groups such patterns into a spike
 * whose Excess is their sum. The expected numbers in the filter tests follow from those sums.
 */
#include "alerts/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace alerts {
namespace {

using features::Event;
using features::PatternDelta;
using features::Spike;

TEST(TriageOf, TakesTheEventFieldsItNames) {
  // Most rows set one signal and leave the rest empty, zero or false, so the rule that fires shows
  // which event field reached triage. The row with probe-like paths in the span name and message
  // sets status 200 and must end at the status rule.
  const struct {
    const char* name;
    const char *span, *message, *route, *kind;
    int64_t status;
    bool timeout, cancellation, retry;
    const char* rule;
  } cases[] = {
      // SpanName is the title: a defect word there counts, alone.
      {"span name as title", "panic in handler", "", "", "", 0, false, false, false, "bug-text"},
      {"message", "", "panic in handler", "", "", 0, false, false, false, "bug-text"},
      // The route, and only the route, is tested for probes.
      {"route", "", "", "/.env", "", 200, false, false, false, "probe-route"},
      {"no probe outside the route", "/.git", "/.env", "", "", 200, false, false, false,
       "benign-status"},
      {"status code as status", "", "", "", "", 503, false, false, false, "status-5xx-upstream"},
      {"zero status and kind", "", "", "", "log", 0, false, false, false, "no-status-signal"},
      {"other kind", "", "", "", "metric", 0, false, false, false, "no-rule"},
      {"timeout flag", "", "", "", "", 0, true, false, false, "timeout-flag"},
      {"cancellation flag", "", "", "", "", 0, false, true, false, "cancellation-flag"},
      {"retry flag", "", "", "", "", 0, false, false, true, "retry-flag"},
  };
  for (const auto& c : cases) {
    // A fresh event per row keeps fields of an earlier case from carrying over.
    Event e;
    e.SpanName = c.span;
    e.Message = c.message;
    e.Route = c.route;
    e.Kind = c.kind;
    e.StatusCode = c.status;
    e.IsTimeout = c.timeout;
    e.IsCancellation = c.cancellation;
    e.IsRetry = c.retry;
    EXPECT_EQ(TriageOf(e).Rule, c.rule) << c.name;
  }
}

// The fields set here hold words that look like error signals, yet the status alone must decide.
// The outcome is the same rule that the bare 503 row gets in the test above.
TEST(TriageOf, IgnoresOtherFields) {
  Event e;
  e.Service = "panic";
  e.Release = "oom";
  e.Source = "eof";
  e.PatternSignature = "panic";
  e.ExceptionType = "NullPointerException";
  e.UAClass = "ai_crawler";
  e.BadActor = "probe-scanner";
  e.StatusCode = 503;
  triage::Result r = TriageOf(e);
  EXPECT_EQ(r.Category, "dependency_unreachable");
  EXPECT_EQ(r.Rule, "status-5xx-upstream");
}

// Patterns whose example event falls into the category the name says.
PatternDelta Pattern(std::string_view category, double excess) {
  PatternDelta p;
  // std::to_string writes six decimals, as in "service_defect 4.000000", so patterns differ unless
  // both category and excess match. The tests take expected signatures from the input instead of
  // spelling them out.
  p.Signature = std::string(category) + " " + std::to_string(excess);
  p.Count = static_cast<int64_t>(excess);
  p.Excess = excess;
  Event& e = p.Example;
  // Each branch sets the one field that leads triage to the category. A name without a branch
  // leaves the event blank and has to pass the check below like the others.
  if (category == "scanner_probe") {
    e.Route = "/.env";
  } else if (category == "expected_lifecycle") {
    e.IsCancellation = true;
  } else if (category == "stale_reference") {
    e.StatusCode = 404;
  } else if (category == "service_defect") {
    e.StatusCode = 500;
  } else if (category == "needs_review") {
    e.StatusCode = 429;
  }
  // Ties the helper to the triage rules: if they change, the failure shows up here and not only as
  // a puzzling filter result. It is an EXPECT because ASSERT macros cannot be used in a function
  // that returns a value.
  EXPECT_EQ(TriageOf(e).Category, category);
  return p;
}

Spike Make(std::string_view service, std::vector<PatternDelta> patterns) {
  Spike s;
  s.Service = service;
  // This is 2024-05-01T10:00:00Z, so the window starts at 09:55:00.
  s.WindowEnd = util::FromUnix(1714557600, 0);
  s.WindowStart = util::Add(s.WindowEnd, -5 * util::kMinute);
  s.ErrorCount = 40;
  s.BaselineMean = 1.5;
  // Summed before the move below, which leaves the parameter without dependable contents.
  for (const PatternDelta& p : patterns) s.Excess += p.Excess;
  s.Patterns = std::move(patterns);
  return s;
}

// Lists the signatures in pattern order, so comparing two results checks both content and order.
std::vector<std::string> Signatures(const Spike& s) {
  std::vector<std::string> out;
  for (const PatternDelta& p : s.Patterns) out.push_back(p.Signature.str());
  return out;
}

TEST(FilterActionable, DropsMutedPatternsAndRecomputesExcess) {
  const std::vector<Spike> in = {
      Make("checkout", {Pattern("scanner_probe", 10), Pattern("service_defect", 4)})};
  std::map<triage::Category, int64_t> muted;
  std::vector<Spike> out = FilterActionable(in, false, &muted);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Signatures(out[0]), (std::vector<std::string>{in[0].Patterns[1].Signature.str()}));
  // The input total was 10 + 4; only the 4 of the kept pattern remains.
  EXPECT_EQ(out[0].Excess, 4);
  // The rest of the spike is unchanged, and so is the input.
  EXPECT_EQ(out[0].Service, "checkout");
  EXPECT_EQ(out[0].WindowStart, in[0].WindowStart);
  EXPECT_EQ(out[0].WindowEnd, in[0].WindowEnd);
  EXPECT_EQ(out[0].ErrorCount, 40);
  EXPECT_EQ(out[0].BaselineMean, 1.5);
  // The filter works on copies: the input keeps both patterns and its full excess.
  EXPECT_EQ(in[0].Patterns.size(), 2u);
  EXPECT_EQ(in[0].Excess, 14);
  // The tally counts patterns, not their excess, so the dropped pattern with excess 10 adds 1.
  EXPECT_EQ(muted, (std::map<triage::Category, int64_t>{{"scanner_probe", 1}}));
}

TEST(FilterActionable, SpikeOfMutedPatternsOnlyVanishesIntoTheTally) {
  const std::vector<Spike> in = {
      Make("a", {Pattern("expected_lifecycle", 9), Pattern("expected_lifecycle", 7),
                 Pattern("stale_reference", 6), Pattern("expected_lifecycle", 5)}),
      Make("b", {Pattern("needs_review", 5)})};
  // The tally starts non-empty to show that counts are added to it and that unrelated entries
  // stay.
  std::map<triage::Category, int64_t> muted = {{"expected_lifecycle", 2}, {"other", 7}};
  std::vector<Spike> out = FilterActionable(in, false, &muted);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Service, "b");  // needs_review is actionable
  // Three lifecycle patterns on top of the 2 already there make 5, and the stale reference gets a
  // new entry.
  EXPECT_EQ(muted, (std::map<triage::Category, int64_t>{
                       {"expected_lifecycle", 5}, {"other", 7}, {"stale_reference", 1}}));
  // Without a tally the result is the same.
  std::vector<Spike> untallied = FilterActionable(in, false, nullptr);
  ASSERT_EQ(untallied.size(), 1u);
  EXPECT_EQ(untallied[0].Service, "b");
}

TEST(FilterActionable, KeepMutedKeepsAllButRecomputesExcess) {
  // A detector spike whose pattern list was cut: its Excess (100) counts
  // patterns no longer listed.
  Spike cut = Make("a", {Pattern("scanner_probe", 6), Pattern("service_defect", 5),
                         Pattern("expected_lifecycle", 4), Pattern("needs_review", 3),
                         Pattern("stale_reference", 2)});
  cut.Excess = 100;
  const std::vector<Spike> in = {cut, Make("b", {Pattern("expected_lifecycle", 8)})};
  std::map<triage::Category, int64_t> muted;
  std::vector<Spike> out = FilterActionable(in, true, &muted);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(Signatures(out[0]), Signatures(in[0]));
  // The sum of the listed patterns, 6 + 5 + 4 + 3 + 2, replaces the 100.
  EXPECT_EQ(out[0].Excess, 20);
  EXPECT_EQ(Signatures(out[1]), Signatures(in[1]));
  // A spike made only of muted patterns stays too when muted ones are kept.
  EXPECT_EQ(out[1].Excess, 8);
  // Nothing was dropped, so nothing is counted, although muted categories are present.
  EXPECT_TRUE(muted.empty());
}

TEST(FilterActionable, KeepsOrderOfSpikesAndPatterns) {
  // In detector order (Excess 25, then 10); after filtering 5 and 10.
  const std::vector<Spike> in = {
      Make("first", {Pattern("scanner_probe", 20), Pattern("service_defect", 3),
                     Pattern("needs_review", 2)}),
      Make("second", {Pattern("service_defect", 6), Pattern("needs_review", 4)})};
  std::vector<Spike> out = FilterActionable(in, false, nullptr);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Service, "first");
  // 3 + 2 is left after the 20 is dropped, which is now less than the second spike's 10. The
  // spikes still keep their input order; the filter does not sort again.
  EXPECT_EQ(out[0].Excess, 5);
  EXPECT_EQ(Signatures(out[0]), (std::vector<std::string>{in[0].Patterns[1].Signature.str(),
                                                          in[0].Patterns[2].Signature.str()}));
  EXPECT_EQ(out[1].Service, "second");
  EXPECT_EQ(out[1].Excess, 10);
  EXPECT_EQ(Signatures(out[1]), Signatures(in[1]));
}

// No spikes in gives none out, and the tally gains no entries.
TEST(FilterActionable, EmptyInput) {
  std::map<triage::Category, int64_t> muted;
  EXPECT_TRUE(FilterActionable({}, false, &muted).empty());
  EXPECT_TRUE(muted.empty());
}

}  // namespace
}  // namespace alerts
