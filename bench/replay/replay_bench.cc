// Measures the replay phase of velder (everything after loading) against the
// plain replay that re-marks bad actors and rescans the whole event list at
// every instant, over events loaded from a ClickHouse server.
//
//   replay_bench [-plain-every N | -print-statement | -print-span-statement]
//                <velder options>
//
// The plain replay takes minutes over 2,000,000 events, so it is timed on
// every N-th instant (default 12) and its cost scaled to all instants.
// -print-statement and -print-span-statement print the loader's event and
// span statements for this server and range instead, so that another client
// can fetch the same rows.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "alerts/load.h"
#include "clickhouse/client.h"
#include "features/badactor.h"
#include "features/spike.h"
#include "options.h"
#include "run.h"
#include "util/context.h"
#include "util/log.h"
#include "velder/plain_replay.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int every = 12;
  std::string print;
  if (args.size() >= 2 && args[0] == "-plain-every") {
    every = std::max(1, std::stoi(args[1]));
    args.erase(args.begin(), args.begin() + 2);
  } else if (!args.empty() && args[0].starts_with("-print-")) {
    print = args[0];
    args.erase(args.begin());
  }
  auto parsed = velder::ParseOptions(args, stdout, stderr);
  if (!parsed) {
    if (parsed.error().exit_code == 1) util::Fatal(parsed.error().message);
    return parsed.error().exit_code;
  }
  velder::Options o = *parsed;

  auto conn = clickhouse::Open(util::Context::WithTimeout(30 * util::kSecond),
                               clickhouse::Options{o.addr, o.database, o.user, o.password});
  if (!conn) util::Fatal(conn.error().text);
  if (!print.empty()) {
    // The benchmark table has the trace columns.
    const bool legacy = alerts::internal::legacyServer((*conn)->server());
    std::printf(
        "%s\n",
        print == "-print-statement"
            ? alerts::internal::eventStatement(o.database, true, o.start, o.end, legacy).c_str()
            : alerts::internal::spanStatement(o.database, o.start, o.end, legacy).c_str());
    return 0;
  }
  const util::Context ctx = util::Context::WithTimeout(10 * util::kMinute);
  auto t0 = std::chrono::steady_clock::now();
  auto events = alerts::LoadErrorEvents(ctx, **conn, o.database, o.start, o.end);
  if (!events) util::Fatal(events.error().text);
  const double load = Seconds(t0);
  features::SpikeConfig cfg = o.cfg;
  cfg.DataSince = alerts::DataSince(ctx, **conn, o.database);

  int64_t instants = 0;
  const util::Time origin = util::Add(o.start, o.baseline_windows * o.window);
  for (util::Time at = util::Add(origin, o.window); at <= o.end; at = util::Add(at, o.step)) {
    ++instants;
  }

  std::vector<features::Event> plainEvents = *events;
  std::FILE* sink = std::fopen("/dev/null", "w");
  t0 = std::chrono::steady_clock::now();
  const int64_t fired = velder::Replay(*events, o, cfg, sink);
  const double fast = Seconds(t0);

  t0 = std::chrono::steady_clock::now();
  velder::PlainReplay(plainEvents, o, cfg, sink, every);
  const double plainSample = Seconds(t0);
  const int64_t sampled = (instants + every - 1) / every;
  const double plain = sampled > 0 ? plainSample * static_cast<double>(instants) / sampled : 0;

  // The two one-off costs inside the replay phase.
  std::vector<features::Event> again = *events;
  t0 = std::chrono::steady_clock::now();
  features::MarkBadActors(again, {});
  const double mark = Seconds(t0);
  t0 = std::chrono::steady_clock::now();
  features::SpikeIndex index(again);
  const double build = Seconds(t0);

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("events            %zu\n", events->size());
  std::printf("instants          %lld (plain timed on %lld)\n", static_cast<long long>(instants),
              static_cast<long long>(sampled));
  std::printf("reported spikes   %lld\n", static_cast<long long>(fired));
  std::printf("load              %.3f s\n", load);
  std::printf("replay            %.3f s (of which marking %.3f s, index %.3f s)\n", fast, mark,
              build);
  std::printf("plain replay      %.3f s (estimated from %.3f s)\n", plain, plainSample);
  std::printf("speed-up          %.1fx\n", fast > 0 ? plain / fast : 0);
  std::printf("peak RSS          %ld KiB (with a second copy of the events for the plain run)\n",
              ru.ru_maxrss);
  return 0;
}
