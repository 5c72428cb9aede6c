// One DetectSpikes call over 2,000,000 generated events (a day of
// timestamps, a few dozen services and a few thousand patterns), and the
// same evaluation through a SpikeIndex.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/splitmix.h"
#include "features/spike.h"

namespace {

using bench::Next;

const util::Time kStart = util::FromUnix(1714521600, 0);  // 2024-05-01T00:00:00Z

// The seed is fixed, so each call yields the same events in ascending time order and runs can be
// compared with one another.
std::vector<features::Event> Generate(size_t n) {
  std::vector<util::Str> services, sigs, ips;
  for (int i = 0; i < 40; ++i) services.emplace_back("service-" + std::to_string(i));
  for (int i = 0; i < 4000; ++i) sigs.emplace_back("pattern signature number " + std::to_string(i));
  for (int i = 0; i < 20000; ++i)
    ips.emplace_back("203.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
  std::vector<features::Event> evs(n);
  uint64_t seed = 42;
  const int64_t day = 24 * util::kHour;
  for (size_t i = 0; i < n; ++i) {
    features::Event& e = evs[i];
    // The spacing is divided out before multiplying, so the product stays within one day:
    // 2,000,000 events lie about 43 ms apart.
    e.Timestamp = util::Add(kStart, static_cast<int64_t>(i) * (day / static_cast<int64_t>(n)));
    // One draw per event serves all the choices below, each taken from a different shift of it.
    const uint64_t r = Next(&seed);
    e.Service = services[r % services.size()];
    e.PatternSignature = sigs[(r >> 8) % sigs.size()];
    e.ClientIP = ips[(r >> 24) % ips.size()];
    e.IsError = true;
    // Marks about one event in 50 as a duplicate.
    e.IsDuplicate = (r >> 40) % 50 == 0;
  }
  return evs;
}

void BM_DetectSpikes(benchmark::State& state) {
  // Static, so the list is built once, before the timed loop, even if the library calls this
  // function again with other iteration counts.
  static const std::vector<features::Event> evs = Generate(2000000);
  // 18 of 24 hours in, so about 1,500,000 events lie before the instant and the rest after it.
  const util::Time at = util::Add(kStart, 18 * util::kHour);
  size_t spikes = 0;
  for (auto _ : state) {
    auto out = features::DetectSpikes(evs, at, features::DefaultSpikeConfig());
    spikes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["events"] = static_cast<double>(evs.size());
  state.counters["spikes"] = static_cast<double>(spikes);
}
BENCHMARK(BM_DetectSpikes)->Unit(benchmark::kMillisecond);

// The same evaluation through an index built once per event list, as a
// replay evaluating many instants uses it.
void BM_SpikeIndexDetect(benchmark::State& state) {
  static const std::vector<features::Event> evs = Generate(2000000);
  // Built outside the loop: only Detect is timed here, and the build has its own benchmark below.
  features::SpikeIndex index(evs);
  const util::Time at = util::Add(kStart, 18 * util::kHour);
  for (auto _ : state) {
    auto out = index.Detect(at, features::DefaultSpikeConfig());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SpikeIndexDetect)->Unit(benchmark::kMillisecond);

void BM_SpikeIndexBuild(benchmark::State& state) {
  static const std::vector<features::Event> evs = Generate(2000000);
  for (auto _ : state) {
    // The index is also destroyed in each iteration, so the time covers freeing it as well.
    features::SpikeIndex index(evs);
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_SpikeIndexBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
