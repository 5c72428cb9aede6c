/*
 * Exercises MarkBadActors, which writes a verdict into the BadActor field of events in a list, and
 * BadActorMarker, which does the same with one object over many calls. Two verdicts belong to a
 * client address and come from counting distinct routes on events that are not duplicates; the
 * third looks at a single event's class and status. Small builders make the events, and Marked
 * returns the labels for comparison. Marking never clears a label, so a list that is changed and
 * marked again needs its labels reset first.
 */
#include "features/badactor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace features {
namespace {

// The default 500 does not count towards enumeration, so tests of probe routes can leave the
// status out.
Event Req(std::string_view ip, std::string_view route, int64_t status = 500) {
  Event e;
  e.IsError = true;
  e.ClientIP = ip;
  e.Route = route;
  e.StatusCode = status;
  return e;
}

Event Dup(Event e) {
  e.IsDuplicate = true;
  return e;
}

Event Ua(Event e, std::string_view cls) {
  e.UAClass = cls;
  return e;
}

std::vector<std::string> Labels(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.BadActor.str());
  return out;
}

// Takes the list by value, so the caller's events keep the labels they had and can be marked
// again.
std::vector<std::string> Marked(std::vector<Event> events, BadActorConfig cfg = {}) {
  MarkBadActors(events, cfg);
  return Labels(events);
}

// n requests from ip to distinct paths, all answered with status.
std::vector<Event> Walk(std::string_view ip, int n, int64_t status = 404) {
  std::vector<Event> out;
  for (int i = 0; i < n; ++i) out.push_back(Req(ip, "/page/" + std::to_string(i), status));
  return out;
}

TEST(MarkBadActors, ProbeScannerLabelsEveryEventOfTheAddress) {
  std::vector<Event> events = {
      Req("10.0.0.1", "/.env", 404),
      Req("10.0.0.1", "/.git/config", 403),
      Req("10.0.0.1", "/wp-login.php", 404),
      Req("10.0.0.1", "/home", 200),
      Dup(Req("10.0.0.1", "/api/orders")),
      Req("10.0.0.2", "/.env", 404),
      Req("", "/.env", 404),
  };
  EXPECT_EQ(Marked(events),
            (std::vector<std::string>{"probe-scanner", "probe-scanner", "probe-scanner",
                                      "probe-scanner", "probe-scanner", "", ""}));
}

TEST(MarkBadActors, ProbePathsCountDistinctNonDuplicateRoutes) {
  // One route ten times is one path.
  std::vector<Event> same(10, Req("10.0.0.1", "/.env", 404));
  EXPECT_EQ(Marked(same), std::vector<std::string>(10, ""));

  // Routes are compared exactly, case included; a probe route seen only on
  // a duplicate does not count.
  std::vector<Event> events = {Req("10.0.0.1", "/.env"), Req("10.0.0.1", "/.ENV"),
                               Req("10.0.0.1", "/.git/config")};
  EXPECT_EQ(Marked(events), std::vector<std::string>(3, "probe-scanner"));
  // Two counted routes are left, one below the threshold, so all three events lose the verdict.
  events[2].IsDuplicate = true;
  EXPECT_EQ(Marked(events), std::vector<std::string>(3, ""));
}

// The default threshold is 15 distinct routes: 15 give the verdict, 14 do not, and the other cases
// add to a list just short of it.
TEST(MarkBadActors, EnumerationThreshold) {
  const struct {
    const char* name;
    std::vector<Event> events;
    std::string want;
  } cases[] = {
      {"fifteen 404s", Walk("10.0.0.1", 15), "enumerator"},
      {"fourteen 404s", Walk("10.0.0.1", 14), ""},
      {"the empty route is a path",
       [] {
         auto v = Walk("10.0.0.1", 14);
         v.push_back(Req("10.0.0.1", "", 404));
         return v;
       }(),
       "enumerator"},
      {"400, 405 and 410 count",
       [] {
         auto v = Walk("10.0.0.1", 12);
         v.push_back(Req("10.0.0.1", "/a", 400));
         v.push_back(Req("10.0.0.1", "/b", 405));
         v.push_back(Req("10.0.0.1", "/c", 410));
         return v;
       }(),
       "enumerator"},
      {"401, 403 and repeats do not count",
       [] {
         // Still 14: 401 and 403 are not counted statuses, and /page/0 is there already.
         auto v = Walk("10.0.0.1", 14);
         v.push_back(Req("10.0.0.1", "/a", 401));
         v.push_back(Req("10.0.0.1", "/b", 403));
         v.push_back(Req("10.0.0.1", "/page/0", 404));
         return v;
       }(),
       ""},
      {"duplicates do not count",
       [] {
         auto v = Walk("10.0.0.1", 14);
         v.push_back(Dup(Req("10.0.0.1", "/last", 404)));
         return v;
       }(),
       ""},
      {"paths of other addresses do not count",
       [] {
         auto v = Walk("10.0.0.1", 14);
         v.push_back(Req("10.0.0.2", "/last", 404));
         v.pop_back();
         v.push_back(Req("10.0.0.2", "/page/99", 404));
         return v;
       }(),
       ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got = Marked(c.events);
    // Every event of 10.0.0.1 carries the verdict; nothing else is labelled.
    for (size_t i = 0; i < c.events.size(); ++i) {
      const bool mine = c.events[i].ClientIP == "10.0.0.1";
      EXPECT_EQ(got[i], mine ? c.want : "") << c.name << ", event " << i;
    }
  }
}

TEST(MarkBadActors, ProbeVerdictWinsOverEnumeration) {
  // Three probe routes among fifteen distinct 404s: both thresholds hold.
  std::vector<Event> events = Walk("10.0.0.1", 12);
  for (const char* probe : {"/.env", "/phpinfo", "/actuator/env"}) {
    events.push_back(Req("10.0.0.1", probe, 404));
  }
  EXPECT_EQ(Marked(events), std::vector<std::string>(15, "probe-scanner"));
}

// Six classes in the table take part, and for them the range is 400 to 499: both ends are tried,
// and so are the neighbours 399 and 500.
TEST(MarkBadActors, CrawlerClientErrors) {
  const struct {
    std::string_view cls;
    int64_t status;
    const char* want;
  } cases[] = {
      {"ai_crawler", 403, "bot-4xx"},
      {"ai_agent", 404, "bot-4xx"},
      {"search_crawler", 400, "bot-4xx"},
      {"seo_crawler", 499, "bot-4xx"},
      {"scan_tool", 429, "bot-4xx"},
      {"other_bot", 401, "bot-4xx"},
      {"ai_crawler", 399, ""},
      {"ai_crawler", 500, ""},
      {"monitor", 403, ""},
      {"library", 404, ""},
      {"browser", 404, ""},
      {"unknown", 404, ""},
      {"none", 404, ""},
      {"", 404, ""},
  };
  for (const auto& c : cases) {
    // The verdict is on the event alone, with or without an address.
    EXPECT_EQ(Marked({Ua(Req("", "/x", c.status), c.cls)})[0], c.want) << c.cls << " " << c.status;
    // A duplicate is labelled too, unlike in the route counts, where it is ignored.
    EXPECT_EQ(Marked({Dup(Ua(Req("10.0.0.9", "/x", c.status), c.cls))})[0], c.want)
        << c.cls << " " << c.status;
  }
}

TEST(MarkBadActors, ThresholdDefaultsAndOverrides) {
  // Both are probe routes, one short of the default 3. A zero or negative threshold stands for the
  // default, so neither is labelled until ProbePaths is 2.
  std::vector<Event> two_probes = {Req("10.0.0.1", "/.env"), Req("10.0.0.1", "/.aws/x")};
  EXPECT_EQ(Marked(two_probes, {.ProbePaths = 0, .EnumPaths = 0}),
            (std::vector<std::string>{"", ""}));
  EXPECT_EQ(Marked(two_probes, {.ProbePaths = -1, .EnumPaths = 0}),
            (std::vector<std::string>{"", ""}));
  EXPECT_EQ(Marked(two_probes, {.ProbePaths = 2, .EnumPaths = 0}),
            (std::vector<std::string>{"probe-scanner", "probe-scanner"}));
  EXPECT_EQ(Marked({Req("10.0.0.1", "/.env"), Req("10.0.0.1", "/ok")}, {.ProbePaths = 1}),
            (std::vector<std::string>{"probe-scanner", "probe-scanner"}));
  EXPECT_EQ(Marked(Walk("10.0.0.1", 14), {.EnumPaths = -5}), std::vector<std::string>(14, ""));
  EXPECT_EQ(Marked(Walk("10.0.0.1", 3), {.EnumPaths = 3}),
            std::vector<std::string>(3, "enumerator"));
}

TEST(MarkBadActors, SetsButNeverClearsLabels) {
  std::vector<Event> events = {Req("10.0.0.1", "/.env"), Req("10.0.0.1", "/.git"),
                               Req("10.0.0.1", "/.ssh/id_rsa"), Req("10.0.0.2", "/ok")};
  events[0].BadActor = "bot-4xx";     // replaced by the verdict that holds now
  events[3].BadActor = "enumerator";  // no verdict holds: kept
  EXPECT_EQ(Marked(events), (std::vector<std::string>{"probe-scanner", "probe-scanner",
                                                      "probe-scanner", "enumerator"}));
}

TEST(MarkBadActors, WritesOnlyTheLabel) {
  std::vector<Event> events = Walk("10.0.0.1", 15);
  // Without an address only the per-event verdict applies, so the list ends up with two different
  // labels.
  events.push_back(Ua(Req("", "/robots", 404), "ai_crawler"));
  std::vector<Event> before = events;
  MarkBadActors(events, {});
  ASSERT_EQ(events.size(), before.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_FALSE(events[i].BadActor.empty());
    // With the old label put back, the JSON of both events must be equal; a change to another
    // written field would show here.
    events[i].BadActor = before[i].BadActor;
    util::JsonWriter a, b;
    WriteJson(&a, events[i]);
    WriteJson(&b, before[i]);
    EXPECT_EQ(*std::move(a).Finish(), *std::move(b).Finish());
  }
}

// A marker reused across calls and across different lists gives exactly the
// labels of a fresh marking, however the list changed since its last call.
TEST(BadActorMarker, SameLabelsAsFreshMarking) {
  // Unchanged, events 0 to 14 are enumerator with exactly 15 routes, 15 to 17 probe-scanner with
  // exactly 3, 18 has no label and 19 is bot-4xx. Both address verdicts sit on their threshold, so
  // one changed event can lose them: status 500 on event 0 leaves 14 routes.
  std::vector<Event> base = Walk("10.0.0.1", 15);
  base.push_back(Req("10.0.0.2", "/.env"));
  base.push_back(Req("10.0.0.2", "/.git"));
  base.push_back(Req("10.0.0.2", "/wp-admin"));
  base.push_back(Req("10.0.0.3", "/.env"));
  base.push_back(Ua(Req("10.0.0.4", "/page/1", 404), "other_bot"));

  // Each change keeps the list's length, so that only the fields tell; each
  // one between the first and the last changes the default labels.
  const struct {
    const char* name;
    std::function<void(std::vector<Event>&)> change;
  } cases[] = {
      {"unchanged", [](std::vector<Event>&) {}},
      {"status", [](std::vector<Event>& v) { v[0].StatusCode = 500; }},
      {"duplicate", [](std::vector<Event>& v) { v[16].IsDuplicate = true; }},
      {"route", [](std::vector<Event>& v) { v[15].Route = "/home"; }},
      {"client", [](std::vector<Event>& v) { v[19].ClientIP = "10.0.0.2"; }},
      {"class", [](std::vector<Event>& v) { v[19].UAClass = "browser"; }},
      {"equal texts in new objects",
       [](std::vector<Event>& v) {
         // The same characters in newly made Str objects, so the labels must come out as before.
         for (Event& e : v) {
           e.ClientIP = Str(e.ClientIP.str());
           e.Route = Str(e.Route.str());
           e.UAClass = Str(e.UAClass.str());
         }
       }},
  };
  // Shared by all the rounds, so later Mark calls meet whatever the marker kept from another list
  // or other thresholds.
  BadActorMarker marker;
  for (const auto& c : cases) {
    for (BadActorConfig cfg : {BadActorConfig{}, BadActorConfig{.ProbePaths = 2}}) {
      std::vector<Event> events = base;
      marker.Mark(events, cfg);
      ASSERT_EQ(Labels(events), Marked(base, cfg));
      // Labels are never cleared, so both sides start over without any.
      c.change(events);
      for (Event& e : events) e.BadActor = Str();
      // Copied before marking, so that Marked gets the changed events without labels.
      std::vector<Event> changed = events;
      marker.Mark(events, cfg);
      EXPECT_EQ(Labels(events), Marked(changed, cfg)) << c.name;
    }
  }
}

// The same list under other thresholds is marked under those.
TEST(BadActorMarker, OtherThresholdsOnTheSameList) {
  std::vector<Event> events = {Req("10.0.0.1", "/.env"), Req("10.0.0.1", "/ok"),
                               Req("10.0.0.2", "/a", 404), Req("10.0.0.2", "/b", 404)};
  BadActorMarker marker;
  marker.Mark(events, {});
  EXPECT_EQ(Labels(events), std::vector<std::string>(4, ""));
  marker.Mark(events, {.ProbePaths = 1});
  EXPECT_EQ(Labels(events), (std::vector<std::string>{"probe-scanner", "probe-scanner", "", ""}));
  marker.Mark(events, {.ProbePaths = 1, .EnumPaths = 2});
  EXPECT_EQ(Labels(events), (std::vector<std::string>{"probe-scanner", "probe-scanner",
                                                      "enumerator", "enumerator"}));
}

// A list built anew after the previous one is gone, of the same length and
// with texts of the same lengths, gets its own labels.
TEST(BadActorMarker, NewListOfSameShape) {
  BadActorMarker marker;
  const char* routes[2][3] = {{"/.env", "/.git/config", "/wp-login"},
                              {"/home", "/shop/orders", "/account"}};
  for (int round = 0; round < 2; ++round) {
    // Destroyed at the end of each round, so the second list may get the memory of the first. A
    // marker that knew a list by its address alone would repeat the old labels.
    std::vector<Event> events;
    for (const char* route : routes[round]) events.push_back(Req("10.0.0.1", route));
    marker.Mark(events, {});
    EXPECT_EQ(Labels(events), std::vector<std::string>(3, round == 0 ? "probe-scanner" : ""))
        << "round " << round;
  }
}

}  // namespace
}  // namespace features
