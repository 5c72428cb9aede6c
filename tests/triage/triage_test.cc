/*
 * Pins the decisions that sort an event. IsProbePath tells whether a route looks like a scanner's
 * request, and Classify maps an Input to a category and the name of the rule that fired. Classify
 * behaves as an ordered list in which the first rule that holds decides, so many cases satisfy two
 * rules at once and state the winner. Actionable then says whether a category is kept or muted.
 * The first two are driven by parameter tables, the last by a local table in its test.
 */
#include "triage/triage.h"

#include <gtest/gtest.h>

#include <string>

namespace triage {
namespace {

// One route and the verdict expected for it. Near misses stand beside matches: "/.roocode" counts
// and "/.rook" doesn't, so a pattern made broader or narrower fails at a known case.
struct RouteCase {
  std::string route;
  bool probe;
};

// Carries no state and only binds the parameter type. Each route below becomes a test of its own,
// so one wrong verdict doesn't hide the others.
class ProbeRouteTest : public testing::TestWithParam<RouteCase> {};

// The route is streamed into the failure message because this suite has no name generator: its
// tests are numbered by position, and inserting a case shifts the numbers after it.
TEST_P(ProbeRouteTest, Matches) {
  EXPECT_EQ(IsProbePath(GetParam().route), GetParam().probe) << GetParam().route;
}

// Word ends differ from pattern to pattern, so a change has to be checked against the pairs here.
// "/.env.local" matches because the dot ends the word, while "/.environment" goes on with a
// letter; yet "/.profile.d" doesn't match although a dot follows there too. A literal dot
// separates "/CLAUDE.md" from "/claudexmd", and "/config" alone is not enough, while "/config/app"
// is. Letter case is ignored, as "/API/.ENV" and "/db.SQL" show. An empty route is no probe, which
// matters for Classify, where many inputs leave the route unset.
INSTANTIATE_TEST_SUITE_P(
    Routes, ProbeRouteTest,
    testing::Values(
        // Secret files and dotfiles, with the word boundaries that keep
        // longer names out.
        RouteCase{"/.env", true}, RouteCase{"/API/.ENV", true}, RouteCase{"/.env.local", true},
        RouteCase{"/.environment", false}, RouteCase{"/.git/config", true},
        RouteCase{"/.git", true}, RouteCase{"/.github/workflows", false},
        RouteCase{"/.aws/credentials", true}, RouteCase{"/.ssh/id_rsa", true},
        RouteCase{"/.bash_history", true}, RouteCase{"/.profile", true},
        RouteCase{"/.profile.d", false},
        // The boundary is ASCII: a non-ASCII letter after "env" ends the word.
        RouteCase{"/.env\u00e9", true},
        // Coding-assistant and editor configuration.
        RouteCase{"/.roo", true}, RouteCase{"/.roo/rules", true}, RouteCase{"/.roocode", true},
        RouteCase{"/.rook", false}, RouteCase{"/.vscode/settings", true},
        RouteCase{"/CLAUDE.md", true}, RouteCase{"/claudexmd", false}, RouteCase{"/mcp.json", true},
        // WordPress and PHP.
        RouteCase{"/wp", true}, RouteCase{"/wp/x", true}, RouteCase{"/wpx", false},
        RouteCase{"/wp-login.php", true}, RouteCase{"/index.php", true},
        RouteCase{"/index.phpx", false}, RouteCase{"/phpmyadmin/", true},
        // Traversal in plain and encoded form.
        RouteCase{"/static/../../etc/passwd", true}, RouteCase{"/%2E%2E/x", true},
        // Debug and management endpoints, credential and configuration names.
        RouteCase{"/debug/pprof/heap", true}, RouteCase{"/actuator/env", true},
        RouteCase{"/api/secret", true}, RouteCase{"/api/secrets", true},
        RouteCase{"/api/secretary", false}, RouteCase{"/config", false},
        RouteCase{"/config/app", true}, RouteCase{"/app/config.json", true},
        RouteCase{"/settings.json", true}, RouteCase{"/settings.json/x", false},
        // File endings count only at the very end of the route, and $ does not
        // match before a trailing newline.
        RouteCase{"/backup.tar", true}, RouteCase{"/backup.tar.old", true},
        RouteCase{"/x.yaml?raw", false}, RouteCase{"/db.SQL", true},
        RouteCase{"/backup.sql\n", false}, RouteCase{"/wp\n", false},
        // Ordinary traffic.
        RouteCase{"/users/42", false}, RouteCase{"/healthz", false}, RouteCase{"", false}));

// One Input with the category and rule expected for it. The cases fill Input with designated
// initializers, so fields left out keep their defaults, and the names must follow the declaration
// order of Input: moving Route before Status there would stop these cases from compiling.
struct ClassifyCase {
  // Becomes the end of the test name, so it must be unique within the suite and made of ASCII
  // letters, digits or underscores, or gtest rejects it.
  const char* name;
  Input in;
  const char* category;
  // The category alone can't prove which rule fired: "timeout-flag" and "capacity-text" both give
  // capacity_saturation, and expected_lifecycle is reached through five different rules here.
  const char* rule;
};

class ClassifyTest : public testing::TestWithParam<ClassifyCase> {};

// The cases follow the rule order, numbered 1 to 14, with "no-rule" when none holds. "upstream
// timeout" fits both a capacity and a dependency text, and capacity wins because rule 6 comes
// before 7. The statuses mark the limits: 100, 399 and 499 are benign, 99 is not; 502, 503 and 504
// have their own rule apart from "status-5xx", which doesn't end at 599, since 600 still lands
// there; 410 shares "status-404". Plain 400, 403 and 429 reach "no-rule".
TEST_P(ClassifyTest, RuleAndCategory) {
  const ClassifyCase& c = GetParam();
  // A defect text counts even in the route: "/api/segfault" with status 503 yields "bug-text",
  // since the text rules run before the status rules, except for the lifecycle texts.
  Result r = Classify(c.in);
  // Both checks are non-fatal, so a failure shows category and rule together, which tells a
  // reordered rule from one whose category changed.
  EXPECT_EQ(r.Category, c.category);
  EXPECT_EQ(r.Rule, c.rule);
}

// gtest calls this to name the test of each case, for example
// Rules/ClassifyTest.RuleAndCategory/PoolAsWord. Such a name stays the same when cases are added
// or moved, so it can be used in a test filter.
std::string CaseName(const testing::TestParamInfo<ClassifyCase>& info) { return info.param.name; }

// Each case names what it shows; most of them pit one rule against a later
// one that would also hold.
INSTANTIATE_TEST_SUITE_P(
    Rules, ClassifyTest,
    testing::Values(
        // 1: the probe route wins over every flag, text and status.
        ClassifyCase{"ProbeOverFlagsAndStatus",
                     {.Status = 500, .Route = "/.env", .IsCancellation = true},
                     "scanner_probe",
                     "probe-route"},
        ClassifyCase{"ProbeOverBugText",
                     {.Route = "/.git/config", .Title = "panic", .IsRetry = true},
                     "scanner_probe",
                     "probe-route"},
        ClassifyCase{"ProbeLooksAtRouteOnly",
                     {.Status = 404, .Route = "/login", .Message = "GET /wp-login.php"},
                     "stale_reference",
                     "status-404"},
        // 2 and 3: lifecycle flags win over error texts and the timeout flag.
        ClassifyCase{"CancellationOverRetry",
                     {.IsCancellation = true, .IsRetry = true},
                     "expected_lifecycle",
                     "cancellation-flag"},
        ClassifyCase{"CancellationOverBugText",
                     {.Status = 500, .Message = "panic: boom", .IsCancellation = true},
                     "expected_lifecycle",
                     "cancellation-flag"},
        ClassifyCase{"RetryOverBugAndTimeout",
                     {.Message = "nil pointer", .IsTimeout = true, .IsRetry = true},
                     "expected_lifecycle",
                     "retry-flag"},
        // 4: defect texts, anywhere in the blob, win over the timeout flag.
        ClassifyCase{"BugTextOverTimeoutFlag",
                     {.Title = "panic in handler", .IsTimeout = true},
                     "service_defect",
                     "bug-text"},
        ClassifyCase{"BugTextCaseInsensitive",
                     {.Message = "TypeError: x is undefined"},
                     "service_defect",
                     "bug-text"},
        ClassifyCase{"BugTextInRoute",
                     {.Status = 503, .Route = "/api/segfault"},
                     "service_defect",
                     "bug-text"},
        // 5: the timeout flag wins over capacity and dependency texts.
        ClassifyCase{"TimeoutFlagOverCapacityText",
                     {.Title = "timeout in handler", .IsTimeout = true},
                     "capacity_saturation",
                     "timeout-flag"},
        ClassifyCase{"TimeoutFlagOverDependencyText",
                     {.Message = "connection refused", .IsTimeout = true},
                     "capacity_saturation",
                     "timeout-flag"},
        // 6: capacity texts; whole words where the pattern says so.
        ClassifyCase{"PoolAsWord",
                     {.Message = "thread pool exhausted"},
                     "capacity_saturation",
                     "capacity-text"},
        ClassifyCase{"SpoolIsNoPool", {.Message = "spool"}, "needs_review", "no-rule"},
        ClassifyCase{"OomKilled",
                     {.Message = "container OOMKilled"},
                     "capacity_saturation",
                     "capacity-text"},
        ClassifyCase{"BoomIsNoOom", {.Message = "boom"}, "needs_review", "no-rule"},
        ClassifyCase{"CapacityOverDependency",
                     {.Message = "upstream timeout"},
                     "capacity_saturation",
                     "capacity-text"},
        // 7: dependency texts win over every status rule.
        ClassifyCase{"DependencyOverStatus401",
                     {.Status = 401, .Message = "connection refused"},
                     "dependency_unreachable",
                     "dependency-text"},
        ClassifyCase{"DependencyOverStatus5xx",
                     {.Status = 500, .Message = "no such host"},
                     "dependency_unreachable",
                     "dependency-text"},
        ClassifyCase{"EofAsWord",
                     {.Message = "unexpected EOF"},
                     "dependency_unreachable",
                     "dependency-text"},
        ClassifyCase{"EofInsideWord", {.Message = "eofmarker"}, "needs_review", "no-rule"},
        // 8 to 11: status rules, which win over lifecycle texts.
        ClassifyCase{"Status401OverLifecycle",
                     {.Status = 401, .Route = "/healthz"},
                     "client_credential_issue",
                     "status-401"},
        ClassifyCase{"Status502", {.Status = 502}, "dependency_unreachable", "status-5xx-upstream"},
        ClassifyCase{"Status503", {.Status = 503}, "dependency_unreachable", "status-5xx-upstream"},
        ClassifyCase{"Status504", {.Status = 504}, "dependency_unreachable", "status-5xx-upstream"},
        ClassifyCase{"Status500", {.Status = 500}, "service_defect", "status-5xx"},
        ClassifyCase{"Status501", {.Status = 501}, "service_defect", "status-5xx"},
        ClassifyCase{"Status600", {.Status = 600}, "service_defect", "status-5xx"},
        ClassifyCase{"Status5xxOverLifecycle",
                     {.Status = 500, .Route = "/readyz"},
                     "service_defect",
                     "status-5xx"},
        ClassifyCase{"Status404", {.Status = 404}, "stale_reference", "status-404"},
        ClassifyCase{"Status410OverLifecycle",
                     {.Status = 410, .Message = "healthz"},
                     "stale_reference",
                     "status-404"},
        // 12: lifecycle texts win over benign and missing statuses.
        ClassifyCase{"LifecycleOverNoStatus",
                     {.Kind = "span", .Route = "/healthz"},
                     "expected_lifecycle",
                     "lifecycle-text"},
        ClassifyCase{"LifecycleOverBenign",
                     {.Status = 200, .Title = "keepalive"},
                     "expected_lifecycle",
                     "lifecycle-text"},
        ClassifyCase{"ClsAsWord",
                     {.Status = 400, .Message = "CLS regression"},
                     "expected_lifecycle",
                     "lifecycle-text"},
        ClassifyCase{
            "ClsInsideWord", {.Status = 400, .Message = "clsx"}, "needs_review", "no-rule"},
        ClassifyCase{"SessionLoadDotIsLiteral",
                     {.Status = 400, .Message = "session-load"},
                     "needs_review",
                     "no-rule"},
        // 13: benign statuses.
        ClassifyCase{"Status100", {.Status = 100}, "expected_lifecycle", "benign-status"},
        ClassifyCase{"Status200", {.Status = 200}, "expected_lifecycle", "benign-status"},
        ClassifyCase{"Status399", {.Status = 399}, "expected_lifecycle", "benign-status"},
        ClassifyCase{"Status499", {.Status = 499}, "expected_lifecycle", "benign-status"},
        ClassifyCase{"Status99", {.Status = 99}, "needs_review", "no-rule"},
        ClassifyCase{"Status400", {.Status = 400}, "needs_review", "no-rule"},
        ClassifyCase{"Status403", {.Status = 403}, "needs_review", "no-rule"},
        ClassifyCase{"Status429", {.Status = 429}, "needs_review", "no-rule"},
        // 14: no status on a span or log; Kind is compared exactly.
        ClassifyCase{"NoStatusSpan",
                     {.Kind = "span", .Route = "/users"},
                     "expected_lifecycle",
                     "no-status-signal"},
        ClassifyCase{"NoStatusLog", {.Kind = "log"}, "expected_lifecycle", "no-status-signal"},
        ClassifyCase{"KindCaseMatters", {.Kind = "Span"}, "needs_review", "no-rule"},
        ClassifyCase{"OtherKind", {.Kind = "trace"}, "needs_review", "no-rule"},
        ClassifyCase{"StatusWithSpan", {.Kind = "span", .Status = 418}, "needs_review", "no-rule"},
        // The blob joins title, message and route with single blanks: words
        // meet at the separators, and no word forms across them.
        ClassifyCase{"WordsMeetAtSeparator",
                     {.Title = "thread", .Message = "pool"},
                     "capacity_saturation",
                     "capacity-text"},
        ClassifyCase{
            "EmptyPartsKeepSeparators", {.Route = "oom"}, "capacity_saturation", "capacity-text"},
        ClassifyCase{"NoWordAcrossSeparator",
                     {.Title = "dead", .Message = "lock"},
                     "needs_review",
                     "no-rule"},
        // Service is carried, never consulted.
        ClassifyCase{"ServiceIgnored", {.Service = "panic-healthz"}, "needs_review", "no-rule"}),
    CaseName);

// Muting works by exclusion: three known categories are silenced, and each other text tried here
// counts as actionable. A misspelled category is therefore shown rather than lost, as
// "Scanner_Probe" and the empty string prove. Taken together with Classify, a bare 404 becomes
// stale_reference and is muted, while a bare 401 becomes client_credential_issue and is kept.
TEST(Actionable, OnlyThreeCategoriesAreMuted) {
  const struct {
    std::string_view category;
    bool actionable;
  } cases[] = {
      {"scanner_probe", false},          {"expected_lifecycle", false},
      {"stale_reference", false},        {"service_defect", true},
      {"capacity_saturation", true},     {"dependency_unreachable", true},
      {"client_credential_issue", true}, {"needs_review", true},
      {"Scanner_Probe", true},           {"", true},
  };
  // The category is printed on failure because the rows share one loop and one test.
  for (const auto& c : cases) EXPECT_EQ(Actionable(c.category), c.actionable) << c.category;
}

}  // namespace
}  // namespace triage
