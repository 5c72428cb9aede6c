// LoadErrorEvents over 2,000,000 error rows of a real ClickHouse server,
// next to the official clickhouse-client fetching the same statements'
// rows, and the peak resident memory of the load per event.
//
// The server comes from VELDER_CLICKHOUSE_ADDR (bench/load/run starts a
// throwaway one). The rows are generated on the server into the database
// velder_bench unless it already holds them: 600,000 failing traces of a
// day, each an edge span (public client address), a service span and its
// log record, and a dependency span that fails in every third trace; 40
// services, thousands of routes, messages and signatures.
//
// The load runs first, so the process's high-water mark of resident memory
// before it is the baseline and after its first iteration the peak.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "alerts/load.h"
#include "clickhouse/client.h"
#include "util/context.h"
#include "util/time.h"

// Makes sure the generated rows exist, then times the in-process load and the external client over
// them, and prints the ratios of their best times. main checks the address, lets the benchmark
// library take its flags, calls fill and only then runs the benchmarks, which expect the full
// table. Each benchmark passes its own wall times to the library and also to keepBest, whose
// file-level results main reads after the run. The order of the benchmarks matters, because the
// peak memory of a process never falls again. Setup and query failures end the process through
// die, so no ratio is printed from a partial run.
extern char** environ;

namespace {

constexpr char kDatabase[] = "velder_bench";
// Must equal what fillStatement yields for kTraces: 3 * 600,000 rows that always fail plus 600,000
// / 3 failing dependency spans make 2,000,000. Both fill and the load benchmark compare against
// it, so change the two constants together.
constexpr size_t kEvents = 2000000;
constexpr size_t kTraces = 600000;                        // 4 rows each, 3 1/3 of them errors
// The same day is written as a literal in fillStatement; if the two differ, the load's time range
// misses the generated rows.
const util::Time kStart = util::FromUnix(1714521600, 0);  // 2024-05-01T00:00:00Z
const util::Time kEnd = util::Add(kStart, 24 * util::kHour);

std::string addr() {
  const char* a = std::getenv("VELDER_CLICKHOUSE_ADDR");
  return a ? a : "";
}

// Being noreturn lets callers use a result right after testing it, with no further error path.
[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "load_bench: %s\n", msg.c_str());
  std::exit(1);
}

void check(const util::Status& st, const char* what) {
  if (!st) die(std::string(what) + ": " + st.error().text);
}

// Hands the caller sole ownership of a working connection, or ends the process. The 30 seconds
// cover only the opening; statements run under the context passed with them.
std::unique_ptr<clickhouse::Conn> open(const std::string& database) {
  auto c = clickhouse::Open(util::Context::WithTimeout(30 * util::kSecond),
                            {addr(), database, "default", ""});
  if (!c) die("connect: " + c.error().text);
  return std::move(*c);
}

// The generated rows: role 0 is the edge span, 1 the service span, 2 its log
// record (same span id), 3 the dependency span.
std::string fillStatement() {
  // Four consecutive numbers form one trace t, with role as the remainder. Timestamps spread
  // evenly over the day: the last trace, 599,999, gets second 86,399, still before kEnd.
  // ClickHouse arrays count from 1, hence every 1 + t % n. Span ids hash "t-role", with role 2
  // mapped to 1 so that the log shares the service span's id, and the parents "t-0" and "t-1" link
  // edge, service and dependency into a chain. Everything derives from t, so a refill gives the
  // same rows.
  return R"(INSERT INTO velder_bench.normalized_events
SELECT
  toDateTime('2024-05-01 00:00:00', 'UTC') + intDiv(t * 86400, )" +
         std::to_string(kTraces) + R"() AS timestamp,
  multiIf(role = 0, ['envoy', 'nginx', 'gateway'][1 + t % 3],
          role = 3, ['postgres', 'redis', 'payments-api'][1 + t % 3],
          concat('svc-', toString(t % 40))) AS service,
  concat('v1.', toString(t % 24)) AS release,
  if(role = 2, 'log', 'span') AS kind,
  'otel-collector' AS source,
  toUInt8(role != 3 OR t % 3 = 0) AS is_error,
  toUInt16(multiIf(role = 0, 502 + t % 3, role = 1, [500, 503][1 + t % 2],
                   role = 3, if(t % 3 = 0, 503, 200), 0)) AS status_code,
  concat(['GET', 'POST', 'PUT'][1 + t % 3], ' /api/v1/',
         ['orders', 'users', 'carts', 'items', 'search'][1 + t % 5], '/{id}') AS span_name,
  concat('/api/v1/', ['orders', 'users', 'carts', 'items', 'search'][1 + t % 5], '/',
         toString(t % 3000)) AS route,
  ['', 'TimeoutError', 'ConnectionResetError', 'ValueError', 'KeyError', 'RuntimeError',
   'SQLException', 'IOException'][1 + t % 8] AS exception_type,
  concat(['upstream connect error or disconnect/reset before headers',
          'database query failed: deadlock detected on relation',
          'context deadline exceeded while calling', 'null pointer dereference in handler'][1 + t % 4],
         ' #', toString(t % 2000)) AS message_normalized,
  substring(lower(hex(sipHash128(toString(t % 2500)))), 1, 16) AS pattern_signature,
  toUInt8(t % 11 = 0) AS is_timeout,
  toUInt8(t % 29 = 0) AS is_cancellation,
  toUInt8(t % 13 = 0) AS is_retry,
  substring(lower(hex(sipHash128(concat(toString(t), '-', toString(if(role = 2, 1, role)))))), 1, 16) AS span_id,
  multiIf(role = 1, substring(lower(hex(sipHash128(concat(toString(t), '-0')))), 1, 16),
          role = 3, substring(lower(hex(sipHash128(concat(toString(t), '-1')))), 1, 16),
          '') AS parent_span_id,
  if(role = 0, IPv4NumToString(toUInt32(184549376 + intDiv(t, 2))),
     concat('10.0.', toString(t % 7), '.', toString(t % 250))) AS peer_ip,
  if(t % 10 = 0, '', ['browser', 'search_crawler', 'library', 'ai_crawler'][1 + t % 4]) AS ua_class,
  ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36',
   'Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)', 'curl/8.4.0',
   'python-requests/2.31.0', 'Mozilla/5.0 (compatible; GPTBot/1.2; +https://openai.com/gptbot)',
   ''][1 + t % 6] AS user_agent,
  lower(hex(sipHash128(toString(t)))) AS trace_id
FROM (SELECT intDiv(number, 4) AS t, number % 4 AS role FROM system.numbers LIMIT )" +
         std::to_string(4 * kTraces) + ")";
}

// Reads the table definition from the source tree, so the benchmark uses the schema kept there.
// Trailing newlines and semicolons are cut to leave one bare statement for Exec.
std::string tableDDL() {
  std::ifstream f(VELDER_SOURCE_DIR "/scripts/normalized_events.sql");
  if (!f) die("cannot read scripts/normalized_events.sql");
  std::stringstream ss;
  ss << f.rdbuf();
  std::string ddl = ss.str();
  while (!ddl.empty() && (ddl.back() == '\n' || ddl.back() == ';')) ddl.pop_back();
  return ddl;
}

// Creates and fills the table unless it already holds the rows.
void fill() {
  auto ctx = util::Context::WithTimeout(10 * util::kMinute);
  // Connects to the default database because velder_bench may not exist yet, and is dropped below
  // when it is stale.
  auto c = open("default");
  uint64_t tables = 0, errors = 0;
  check(c->QueryRow(ctx,
                    "SELECT count() FROM system.tables WHERE database = ? AND name = "
                    "'normalized_events'",
                    {kDatabase}, &tables),
        "probe");
  // The count runs only once the table is known to exist, since a failed query would end the
  // process in check.
  if (tables == 1) {
    check(c->QueryRow(ctx, "SELECT countIf(is_error = 1) FROM velder_bench.normalized_events", {},
                      &errors),
          "count");
    // The number of error rows is the only test of completeness. It catches an interrupted fill,
    // but an edit to fillStatement that keeps the count needs the database dropped by hand.
    if (errors == kEvents) return;
  }
  std::fprintf(stderr, "load_bench: generating %zu error rows in %s\n", kEvents, kDatabase);
  check(c->Exec(ctx, "DROP DATABASE IF EXISTS velder_bench"), "drop");
  check(c->Exec(ctx, "CREATE DATABASE velder_bench"), "create database");
  // Uses a second connection with velder_bench as its current database, which is possible only
  // after the statement above has created it.
  check(open(kDatabase)->Exec(ctx, tableDDL()), "create table");
  check(c->Exec(ctx, fillStatement()), "fill");
}

// Memory figures of this process, unrelated to the util::Status that check takes.
struct Status {
  long rss = 0, hwm = 0;  // KiB
};

Status readStatus() {
  Status s;
  std::ifstream f("/proc/self/status");
  std::string key;
  long v;
  // Reads word by word; values and units of other lines pass through as keys that match nothing. A
  // figure that is not found stays 0.
  while (f >> key) {
    if (key == "VmRSS:" && f >> v) s.rss = v;
    if (key == "VmHWM:" && f >> v) s.hwm = v;
  }
  return s;
}

// Runs clickhouse-client with one query, its rows in Native format going to
// /dev/null, and returns the wall time in seconds.
double clientFetch(const std::string& sql) {
  // The address must have the form host:port; the split is at the last colon.
  std::string a = addr();
  std::string host = a.substr(0, a.rfind(':')), port = a.substr(a.rfind(':') + 1);
  std::vector<std::string> args = {"clickhouse-client", "--host", host,       "--port", port,
                                   "--query",           sql,      "--format", "Native"};
  std::vector<char*> argv;
  // The pointers refer into args, which must stay unchanged until the spawn. The null entry ends
  // the list, as posix_spawnp requires.
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only the child's standard output is redirected, so its error messages still reach the
  // terminal.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    die("cannot run clickhouse-client");
  }
  int status = 0;
  // The clock stops after the child has exited, so the time includes process start, connecting and
  // formatting as well as the fetch.
  waitpid(pid, &status, 0);
  auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("clickhouse-client failed");
  return std::chrono::duration<double>(t1 - t0).count();
}

// User plus system time of all threads of this process, without child processes. Only the
// difference between two calls is of use.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Zero means not measured yet, for keepBest, for the one-time memory figure and for the summary in
// main.
double bestLoad = 0, bestMain = 0, bestBoth = 0, bytesPerEvent = 0;

void keepBest(double* best, double t) {
  if (*best == 0 || t < *best) *best = t;
}

void BM_LoadErrorEvents(benchmark::State& state) {
  auto conn = open(kDatabase);
  Status before = readStatus();
  size_t events = 0;
  double cpu = 0;
  for (auto _ : state) {
    auto ctx = util::Context::WithTimeout(10 * util::kMinute);
    double c0 = cpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    auto evs = alerts::LoadErrorEvents(ctx, *conn, kDatabase, kStart, kEnd);
    // Taken before the result is checked or freed, so neither counts towards the load time.
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = cpuSeconds() - c0;
    if (!evs) die("load: " + evs.error().text);
    events = evs->size();
    if (events != kEvents) die("load returned " + std::to_string(events) + " events");
    // Only the first iteration can be measured, as later ones reuse memory under a peak already
    // reached. The growth is the peak minus the resident size before the loop, in KiB: 400,000 KiB
    // over 2,000,000 events would be 204.8 bytes each.
    if (bytesPerEvent == 0) {
      bytesPerEvent = (readStatus().hwm - before.rss) * 1024.0 / static_cast<double>(events);
    }
    keepBest(&bestLoad, t);
    state.SetIterationTime(t);
  }
  state.counters["events"] = static_cast<double>(events);
  state.counters["peak_rss_B_per_event"] = bytesPerEvent;
  // Holds the CPU time of the last iteration, not a sum or a best value.
  state.counters["cpu_s"] = cpu;
}

void BM_ClickHouseClientMainStatement(benchmark::State& state) {
  auto conn = open(kDatabase);
  // The connection serves only to learn the server version, so that the client gets the statement
  // form that fits this server.
  std::string sql = alerts::internal::eventStatement(
      kDatabase, true, kStart, kEnd, alerts::internal::legacyServer(conn->server()));
  for (auto _ : state) {
    double t = clientFetch(sql);
    keepBest(&bestMain, t);
    state.SetIterationTime(t);
  }
}

void BM_ClickHouseClientMainAndSpanStatements(benchmark::State& state) {
  auto conn = open(kDatabase);
  bool legacy = alerts::internal::legacyServer(conn->server());
  std::string main = alerts::internal::eventStatement(kDatabase, true, kStart, kEnd, legacy);
  std::string spans = alerts::internal::spanStatement(kDatabase, kStart, kEnd, legacy);
  for (auto _ : state) {
    // The two fetches run one after the other in separate processes, so the sum includes two
    // client starts.
    double t = clientFetch(main) + clientFetch(spans);
    keepBest(&bestBoth, t);
    state.SetIterationTime(t);
  }
}

// Registered first because benchmarks run in this order and the memory figure needs a process that
// has not loaded events before. The fixed 3 iterations match the "best of 3" text in main, and
// manual time makes the library report what SetIterationTime receives.
BENCHMARK(BM_LoadErrorEvents)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickHouseClientMainStatement)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickHouseClientMainAndSpanStatements)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (addr().empty()) die("VELDER_CLICKHOUSE_ADDR is not set (bench/load/run starts a server)");
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so a mistyped one stops here, before any rows are
  // generated.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fill();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A filter that leaves out one of the benchmarks keeps its best at 0; the summary is then
  // skipped, which also avoids dividing by zero. A ratio below 1 means the load was faster: 1.5 s
  // against 2.0 s gives 0.75.
  if (bestLoad > 0 && bestMain > 0 && bestBoth > 0) {
    std::printf(
        "best of 3: LoadErrorEvents %.2f s; clickhouse-client main statement %.2f s (ratio "
        "%.2f), main and span statements %.2f s (ratio %.2f); peak RSS %.0f B per event\n",
        bestLoad, bestMain, bestLoad / bestMain, bestBoth, bestLoad / bestBoth, bytesPerEvent);
  }
  return 0;
}
