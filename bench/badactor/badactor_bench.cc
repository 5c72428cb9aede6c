// Bad-actor marking over 2,000,000 generated events: a fresh marking (what
// MarkBadActors costs, and the first call of a replay), and the repeated
// marking of the same list through one BadActorMarker (what each further
// evaluation instant of a replay costs).
//
// The events look like a day of a busy fleet's errors: 3,000 distinct routes
// of which 150 are probe routes, 30,000 client addresses (100 of them
// scanners, 300 walking through missing paths), mostly 5xx statuses with
// some 4xx on stale links, 2% duplicates, 10% of events without an address,
// and a quarter of crawler user agents. Texts are shared between events as
// the loader's interning shares them.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "common/splitmix.h"
#include "features/badactor.h"

namespace {

using bench::Next;

// Picks from a table of (weight, value) by a random number.
template <class T, size_t N>
T Pick(const std::pair<int, T> (&table)[N], uint64_t r) {
  int total = 0;
  for (const auto& [w, v] : table) total += w;
  int x = static_cast<int>(r % static_cast<uint64_t>(total));
  for (const auto& [w, v] : table) {
    if (x < w) return v;
    x -= w;
  }
  return table[N - 1].second;
}

std::vector<features::Event> Generate(size_t n) {
  const char* probe_stems[] = {
      "/.env",         "/.git/config", "/wp-login.php", "/phpinfo.php", "/.aws/credentials",
      "/actuator/env", "/config.json", "/backup.sql",   "/.ssh/id_rsa", "/xmlrpc.php"};
  std::vector<util::Str> routes, probes, ips;
  for (int i = 0; i < 2850; ++i) {
    routes.emplace_back("/api/v" + std::to_string(i % 3) + "/resource-" + std::to_string(i) +
                        "/items");
  }
  for (int i = 0; i < 150; ++i) {
    probes.emplace_back("/site" + std::to_string(i / 10) + probe_stems[i % 10]);
  }
  for (int i = 0; i < 30000; ++i) {
    ips.emplace_back("198.51." + std::to_string(i / 250) + "." + std::to_string(i % 250));
  }
  const std::pair<int, int64_t> statuses[] = {{35, 500}, {10, 502}, {10, 503}, {5, 504},
                                              {10, 404}, {5, 400},  {5, 401},  {5, 403},
                                              {5, 429},  {5, 499},  {5, 200}};
  const std::pair<int, util::Str> classes[] = {
      {50, "browser"},        {10, "unknown"},   {10, "library"},  {5, "monitor"},
      {10, "search_crawler"}, {8, "ai_crawler"}, {5, "other_bot"}, {2, "seo_crawler"}};

  std::vector<features::Event> evs(n);
  uint64_t seed = 7;
  for (size_t i = 0; i < n; ++i) {
    features::Event& e = evs[i];
    const uint64_t r = Next(&seed), r2 = Next(&seed);
    const size_t ip = r % ips.size();
    e.IsError = true;
    e.StatusCode = Pick(statuses, r2);
    e.UAClass = Pick(classes, r2 >> 16);
    e.IsDuplicate = (r >> 32) % 50 == 0;
    if ((r >> 40) % 10 != 0) e.ClientIP = ips[ip];
    const bool own = (r >> 48) % 2 == 0;
    if (ip < 100 && own) {  // scanners
      e.Route = probes[(r2 >> 32) % probes.size()];
      e.StatusCode = 404;
    } else if (ip < 400 && own) {  // path walkers
      e.Route = routes[(r2 >> 32) % routes.size()];
      e.StatusCode = 404;
    } else if (e.StatusCode == 404 || e.StatusCode == 400) {
      e.Route = routes[(r2 >> 32) % 40];  // stale links
    } else {
      e.Route = routes[(r2 >> 32) % 300];  // busy routes
    }
  }
  return evs;
}

std::vector<features::Event>& Events() {
  static std::vector<features::Event> evs = Generate(2000000);
  return evs;
}

void ClearLabels(std::vector<features::Event>& evs) {
  for (features::Event& e : evs) e.BadActor = util::Str();
}

void Count(benchmark::State& state, const std::vector<features::Event>& evs) {
  int64_t labelled = 0;
  for (const features::Event& e : evs) labelled += !e.BadActor.empty();
  state.counters["events"] = static_cast<double>(evs.size());
  state.counters["labelled"] = static_cast<double>(labelled);
}

void BM_MarkBadActorsFresh(benchmark::State& state) {
  std::vector<features::Event>& evs = Events();
  for (auto _ : state) {
    state.PauseTiming();
    ClearLabels(evs);
    state.ResumeTiming();
    features::MarkBadActors(evs, {});
  }
  Count(state, evs);
}
BENCHMARK(BM_MarkBadActorsFresh)->Unit(benchmark::kMillisecond);

void BM_MarkBadActorsRepeated(benchmark::State& state) {
  std::vector<features::Event>& evs = Events();
  ClearLabels(evs);
  features::BadActorMarker marker;
  marker.Mark(evs, {});
  for (auto _ : state) marker.Mark(evs, {});
  Count(state, evs);
}
BENCHMARK(BM_MarkBadActorsRepeated)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
