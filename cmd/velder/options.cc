/*
 * Turns the command line into an Options value, or into a Stop that tells the caller which status
 * to exit with. Declare binds each flag to a field of an Options object, with defaults partly from
 * the environment, and serves both the parser and the usage text so that the two agree. After
 * parsing, ParseOptions checks the step, then the presence, syntax and order of the range, and
 * last copies the detector settings into cfg. Nothing here ends the process: even a fatal error is
 * returned for the caller to act on.
 */
#include "options.h"

#include <cstdlib>

#include "util/flags.h"

namespace velder {
namespace {

// The environment names, range rules and exit statuses in this text restate what Declare,
// ParseOptions and Stop do, so change them together.
constexpr const char* kUsageHeader =
    "velder replays the error events stored in the ClickHouse table normalized_events\n"
    "over a past UTC range. It steps an evaluation instant across the range and, at\n"
    "every step, reports the services whose errors spiked above their baseline, the\n"
    "patterns behind each spike and their triage category, as text blocks or, with\n"
    "-json, as JSON lines on standard output. Log lines go to standard error.\n"
    "\n"
    "Usage: velder -since TIME -until TIME [options]\n"
    "\n"
    "TIME is an RFC 3339 instant such as 2024-05-01T00:00:00Z; the range includes\n"
    "-since and excludes -until. -addr, -database, -user and -password default to\n"
    "OTEL_CLICKHOUSE_ADDR, OTEL_CLICKHOUSE_DB, OTEL_CLICKHOUSE_USER and\n"
    "OTEL_CLICKHOUSE_PASSWORD when those are set and not empty. -step must be\n"
    "greater than zero. Arguments after the first non-option are ignored.\n"
    "\n"
    "Standard error gets the bad-actor tally, the number of loaded events, then\n"
    "(without -show-muted) one line per triage category counting the\n"
    "pattern-windows muted as not actionable, in ascending order of category,\n"
    "and last the number of alerts.\n"
    "\n"
    "Exit status: 0 after a run (also when no spike was found), 1 after a fatal\n"
    "error, 2 for unusable options.\n"
    "\n"
    "Options:\n";

// The flags keep pointers into `o`, so `o` must outlive the parse. The environment is read on each
// call, not once at startup.
void Declare(util::Flags* f, Options* o) {
  f->String(&o->addr, "addr", envOr("OTEL_CLICKHOUSE_ADDR", "127.0.0.1:9000"),
            "ClickHouse host:port");
  f->String(&o->database, "database", envOr("OTEL_CLICKHOUSE_DB", "otel"), "ClickHouse database");
  f->String(&o->user, "user", envOr("OTEL_CLICKHOUSE_USER", "default"), "ClickHouse user");
  // The default may be a real password from the environment; hiding it keeps it out of the help
  // text and of the usage printed after an error.
  f->String(&o->password, "password", envOr("OTEL_CLICKHOUSE_PASSWORD", ""), "ClickHouse password",
            /*hide_default=*/true);
  f->String(&o->since, "since", "", "inclusive UTC RFC3339 start of the range to replay");
  f->String(&o->until, "until", "", "exclusive UTC RFC3339 end of the range");
  f->Duration(&o->window, "window", 5 * util::kMinute, "observation window");
  f->Duration(&o->step, "step", 5 * util::kMinute, "replay step");
  // With the defaults the baseline spans 36 * 5 min = 3 hours, and the replay first evaluates at
  // -since plus 3 h 5 min. A shorter range parses but has no instant to evaluate.
  f->Int64(&o->baseline_windows, "baseline-windows", 36, "preceding windows used as baseline");
  f->Int64(&o->min_excess, "min-excess", 5, "minimum excess errors to alert");
  f->Double(&o->multiple, "multiple", 3, "pattern must be novel or >= multiple * its baseline");
  f->Duration(&o->cooldown, "cooldown", 30 * util::kMinute,
              "suppress repeats of a pattern for this long unless its count doubles");
  f->String(&o->ostrevin, "ostrevin", "",
            "Ostrevin sidecar URL (dormant: it is not accurate enough to gate alerts); empty "
            "skips it");
  f->Bool(&o->show_muted, "show-muted", false,
          "also report non-actionable categories (probes, stale references, expected lifecycle)");
  f->Bool(&o->json, "json", false, "emit JSON lines instead of text");
}

void Write(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

// The message is already written here, so Stop carries an empty one and the caller only has to
// exit with 2.
std::unexpected<Stop> Unusable(std::FILE* err, const std::string& error, const util::Flags& f) {
  Write(err, error + "\n" + f.Usage());
  return std::unexpected(Stop{2, ""});
}

// Only builds the result; main passes the message to util::Fatal when it sees exit code 1.
std::unexpected<Stop> Fatal(std::string message) {
  return std::unexpected(Stop{1, std::move(message)});
}

}  // namespace

std::string envOr(const char* key, const std::string& fallback) {
  const char* v = std::getenv(key);
  // A variable set to the empty string counts as unset. The null test must come first, as getenv
  // returns null for an unknown name.
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

std::string Usage() {
  util::Flags f(kUsageHeader);
  // A scratch object: it only gives the flags somewhere to store their defaults.
  Options o;
  Declare(&f, &o);
  return f.Usage();
}

ParseResult ParseOptions(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  util::Flags f(kUsageHeader);
  Options o;
  Declare(&f, &o);
  util::FlagsResult r = f.Parse(args);
  switch (r.status) {
    case util::FlagsStatus::kHelp:
      Write(out, f.Usage());
      // Help also travels as an unexpected value, so callers must look at exit_code before
      // treating a missing Options as a failure.
      return std::unexpected(Stop{0, ""});
    case util::FlagsStatus::kError:
      return Unusable(err, r.error, f);
    case util::FlagsStatus::kOk:
      break;
  }
  // A step that does not move the evaluation instant forward would replay
  // the same instant for ever.
  if (o.step <= 0) {
    return Unusable(err,
                    "invalid value \"" + util::FormatDuration(o.step) +
                        "\" for flag -step: must be greater than zero",
                    f);
  }

  // Range errors are fatal (status 1, no usage text), unlike the flag errors above, which give
  // status 2.
  if (o.since.empty() || o.until.empty()) return Fatal("-since and -until are required");
  util::Result<util::Time> start = util::ParseRFC3339(o.since);
  if (!start) return Fatal(start.error().text);
  util::Result<util::Time> end = util::ParseRFC3339(o.until);
  // `end` is tested before it is dereferenced. Equal bounds are rejected too, since the end must
  // lie strictly after the start.
  if (!end || !(*start < *end)) return Fatal("invalid range");
  o.start = *start;
  o.end = *end;

  // Step and cooldown stay outside cfg; the replay reads them from Options. A -min-excess of zero
  // or less is accepted here, and Replay then uses 5 as its own threshold.
  o.cfg = features::SpikeConfig{};
  o.cfg.Window = o.window;
  o.cfg.BaselineWindows = o.baseline_windows;
  o.cfg.Multiple = o.multiple;
  o.cfg.MinExcess = o.min_excess;
  return o;
}

ParseResult ParseOptions(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return ParseOptions(args, stdout, stderr);
}

}  // namespace velder
