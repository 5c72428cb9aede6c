// The command line of velder: its options with their environment fallbacks,
// the checks of the replay range, and the detector settings handed to the run.
#ifndef VELDER_CMD_VELDER_OPTIONS_H_
#define VELDER_CMD_VELDER_OPTIONS_H_

#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>
#include <vector>

#include "features/features.h"
#include "util/time.h"

namespace velder {

// The option values, the parsed range and the detector settings.
struct Options {
  std::string addr;
  std::string database;
  std::string user;
  std::string password;
  std::string since;
  std::string until;
  util::Duration window = 0;
  util::Duration step = 0;
  int64_t baseline_windows = 0;
  int64_t min_excess = 0;
  double multiple = 0;
  util::Duration cooldown = 0;
  std::string ostrevin;
  bool show_muted = false;
  bool json = false;

  // since and until as parsed, each keeping the offset it was written with.
  util::Time start;
  util::Time end;
  // Window, BaselineWindows, Multiple and MinExcess from the options; every
  // other field zero (DataSince is the run's to fill).
  features::SpikeConfig cfg;
};

// Why the command ends without running.
struct Stop {
  // 0 after -h (usage written to `out`), 2 for unusable options (error and
  // usage written to `err`), 1 for a fatal error: main passes `message` to
  // util::Fatal.
  int exit_code = 0;
  std::string message;
};

using ParseResult = std::expected<Options, Stop>;

// The value of the environment variable `key` when it is set and not empty,
// else `fallback`.
std::string envOr(const char* key, const std::string& fallback);

// The usage text: what velder does, then the options with their defaults (the
// password's never shown).
std::string Usage();

// Parses the arguments after the program name. Defaults of addr, database,
// user and password come from OTEL_CLICKHOUSE_ADDR, OTEL_CLICKHOUSE_DB,
// OTEL_CLICKHOUSE_USER and OTEL_CLICKHOUSE_PASSWORD. Fatal messages:
// "-since and -until are required", the time parser's text for a bad -since,
// and "invalid range" for a bad -until or a start not before the end.
ParseResult ParseOptions(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// The same over main's arguments, with standard output and standard error.
ParseResult ParseOptions(int argc, char** argv);

}  // namespace velder

#endif  // VELDER_CMD_VELDER_OPTIONS_H_
