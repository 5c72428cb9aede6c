/*
 * Checks Replay against PlainReplay on random events and options, then checks its log lines on a
 * small handmade set. Each random round draws its events and settings from one seeded generator,
 * runs both replays into memory streams and compares the two outputs and alert counts. The
 * generator carries over from round to round, so adding or removing a draw changes all the data
 * after it.
 */
#include "run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "testing/program.h"
#include "velder/plain_replay.h"

namespace velder {
namespace {

using features::Event;
using util::kMinute;

const util::Time kStart = util::FromUnix(1714521600, 0);  // 2024-05-01T00:00:00Z

// Runs f with a memory stream and returns what it wrote.
template <class F>
std::string Capture(F f) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* mem = open_memstream(&buf, &len);
  f(mem);
  // The buffer and length are valid only after a flush or close, so the stream is closed before
  // the copy. The buffer then belongs to the caller and has to be freed.
  std::fclose(mem);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

// A few hours of events with everything detection and triage tell apart:
// bursts, several services and categories, probing and enumerating clients,
// crawlers, duplicates and events without a client.
std::vector<Event> RandomDay(std::mt19937_64& rng, util::Duration span) {
  const char* services[] = {"checkout", "payments", "search", ""};
  const char* routes[] = {"/api/cart",     "/api/pay", "/search", "/.env", "/.git/config",
                          "/wp-login.php", "/healthz", "/p/1",    "/p/2",  "/p/3"};
  const char* messages[] = {
      "nil pointer dereference", "connection refused", "deadline exceeded",
      "order not found",         "GET /healthz",       "upstream connect error <&>"};
  const char* uas[] = {"", "browser", "ai_crawler", "library", "monitor"};
  const int64_t statuses[] = {0, 500, 502, 503, 404, 401, 429, 200};
  std::vector<Event> evs(2000 + rng() % 3000);
  for (Event& e : evs) {
    // Whole seconds from 0 up to, but not including, the span. Several events can share a
    // timestamp.
    const int64_t off = static_cast<int64_t>(rng() % static_cast<uint64_t>(span / util::kSecond));
    e.Timestamp = util::Add(kStart, off * util::kSecond);
    e.IsError = true;
    e.Service = services[rng() % 4];
    e.Kind = rng() % 2 ? "span" : "log";
    e.Route = routes[rng() % 10];
    e.Message = messages[rng() % 6];
    e.StatusCode = statuses[rng() % 8];
    // Built from route and status only, so events of different services or with different messages
    // can share a signature.
    e.PatternSignature = std::string(e.Route.view()) + " " + std::to_string(e.StatusCode);
    e.UAClass = uas[rng() % 5];
    e.IsDuplicate = rng() % 25 == 0;
    e.IsRetry = rng() % 40 == 0;
    e.IsTimeout = rng() % 30 == 0;
    // About one event in four keeps an empty client. The others share 40 addresses, so one client
    // can touch many routes.
    if (rng() % 4) e.ClientIP = "203.0.113." + std::to_string(rng() % 40);
  }
  // Bursts: a pattern of one service piles up in a few windows.
  for (int b = 0; b < 6; ++b) {
    // 20 to 119 minutes, scaled by half the span in hours. A 4-hour span gives 40 to 238 minutes,
    // so a burst starts after the first sixth of the span and before its end, though its last
    // events may fall past the end.
    const util::Time at = util::Add(kStart, static_cast<int64_t>(rng() % 100 + 20) * kMinute *
                                                static_cast<int64_t>(span / util::kHour) / 2);
    const int n = 5 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      // Copied by value, so the new time and the cleared duplicate flag leave the source event as
      // it was.
      Event e = evs[rng() % evs.size()];
      e.Timestamp = util::Add(at, static_cast<int64_t>(rng() % 240) * util::kSecond);
      e.IsDuplicate = false;
      evs.push_back(e);
    }
  }
  // A stable sort fixes the order of events with equal times, so one seed gives one list.
  std::stable_sort(evs.begin(), evs.end(),
                   [](const Event& a, const Event& b) { return a.Timestamp < b.Timestamp; });
  return evs;
}

TEST(Replay, MatchesThePlainReplayOnRandomDays) {
  std::mt19937_64 rng(11);
  int reported = 0;
  for (int round = 0; round < 24; ++round) {
    const util::Duration span = static_cast<int64_t>(3 + rng() % 4) * util::kHour;
    std::vector<Event> events = RandomDay(rng, span);
    Options o;
    // Windows of 2 to 7 minutes meet steps of 1 to 6, so successive windows can overlap, touch or
    // leave gaps. The longest lead-in is 12 baseline windows plus one, 13 * 7 = 91 minutes, which
    // still fits the shortest span of 3 hours.
    o.window = static_cast<int64_t>(2 + rng() % 6) * kMinute;
    o.step = static_cast<int64_t>(1 + rng() % 6) * kMinute;
    o.baseline_windows = static_cast<int64_t>(1 + rng() % 12);
    // Ranges from -1 to 6, so zero and a negative minimum are covered too.
    o.min_excess = static_cast<int64_t>(rng() % 8) - 1;
    o.multiple = 1 + static_cast<double>(rng() % 5) / 2;
    o.cooldown = static_cast<int64_t>(rng() % 40) * kMinute;
    o.show_muted = rng() % 3 == 0;
    o.json = rng() % 2 == 0;
    o.start = kStart;
    o.end = util::Add(kStart, span);
    // Both replays take the options and this config, so the shared settings must agree.
    features::SpikeConfig cfg;
    cfg.Window = o.window;
    cfg.BaselineWindows = o.baseline_windows;
    cfg.Multiple = o.multiple;
    cfg.MinExcess = o.min_excess;
    if (rng() % 2) cfg.DataSince = kStart;

    // PlainReplay marks bad actors in the list it is given. It gets a copy so that Replay starts
    // from unmarked events.
    std::vector<Event> copy = events;
    int64_t plainFired = 0, fastFired = 0;
    const std::string want =
        Capture([&](std::FILE* f) { plainFired = PlainReplay(copy, o, cfg, f); });
    // Keeps the replay's log lines out of the test output; their content is checked in the next
    // test.
    testing::internal::CaptureStderr();
    const std::string got = Capture([&](std::FILE* f) { fastFired = Replay(events, o, cfg, f); });
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(got, want) << "round " << round;
    EXPECT_EQ(fastFired, plainFired);
    reported += static_cast<int>(plainFired);
  }
  EXPECT_GT(reported, 50);  // the comparison covered real reports
}

TEST(Replay, LogLinesInOrder) {
  std::vector<Event> events;
  auto add = [&](int n, const char* route, const char* message, const char* client) {
    for (int i = 0; i < n; ++i) {
      Event e;
      // Minute 183, inside the window from 180 to 185. With 36 baseline windows of 5 minutes, the
      // first instant evaluated is minute 185, which is also the end, so there is just one.
      e.Timestamp = util::Add(kStart, (37 * 5 - 2) * kMinute);
      e.IsError = true;
      e.Service = "checkout";
      e.Kind = "span";
      e.Route = route;
      e.Message = message;
      // The route doubles as the signature, so each call below adds one pattern.
      e.PatternSignature = route;
      e.ClientIP = client;
      events.push_back(e);
    }
  };
  add(6, "/healthz", "", "");                // expected lifecycle: muted
  add(5, "/api/orders", "panic: boom", "");  // service defect: reported
  add(1, "/.env", "", "198.51.100.7");       // three probe paths: labelled
  add(1, "/.git/config", "", "198.51.100.7");
  add(1, "/wp-login.php", "", "198.51.100.7");
  Options o;
  o.window = 5 * kMinute;
  o.step = 5 * kMinute;
  o.baseline_windows = 36;
  o.cooldown = 30 * kMinute;
  o.start = kStart;
  // The end carries a +01:00 zone, and the last log line must print it that way while the start
  // stays in UTC.
  o.end = util::Add(kStart, (37 * 5) * kMinute).In(3600);
  features::SpikeConfig cfg;

  testing::internal::CaptureStderr();
  std::string out = Capture([&](std::FILE* f) { Replay(events, o, cfg, f); });
  std::string err = testing::internal::GetCapturedStderr();
  // 11 is 6 health checks plus 5 panics: the muted pattern still counts in the header, the 3 probe
  // events do not.
  EXPECT_NE(out.find("checkout  errors=11"), std::string::npos) << out;
  // Comparing the whole list pins the order as well as the wording. The 14 loaded events include
  // the 3 marked ones.
  EXPECT_EQ(testing_program::LogMessages(err),
            (std::vector<std::string>{
                "bad-actor events (ignored for alerts, kept as data): map[probe-scanner:3] of 14",
                "loaded 14 error events",
                "muted 1 pattern-window(s) as expected_lifecycle",
                "1 alert(s) between 2024-05-01T03:00:00Z and 2024-05-01T04:05:00+01:00",
            }));
}

}  // namespace
}  // namespace velder
