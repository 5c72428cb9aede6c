/*
 * Checks how command line arguments and environment variables become an Options, or an error with
 * an exit code. Parse runs ParseOptions with two in-memory streams and returns its result together
 * with what was printed to each. The OptionsTest fixture clears the ClickHouse variables first, so
 * that the surroundings of the test run can't change the defaults. Tests that need a variable set
 * it in a nested ScopedEnv, which is undone before the fixture restores the original values.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/time.h"

namespace velder {
namespace {

// Sets (or, with nullptr, unsets) an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* key, const char* value) : key_(key) {
    // The old value is copied into a string because the pointer from getenv may not survive the
    // setenv or unsetenv below.
    if (const char* old = std::getenv(key)) old_ = old, had_ = true;
    if (value) {
      // The last argument, 1, makes setenv replace a value that already exists.
      setenv(key, value, 1);
    } else {
      unsetenv(key);
    }
  }
  ~ScopedEnv() {
    // A variable that was set but empty is put back as empty, and one that was absent is removed
    // again; old_ alone couldn't tell the two apart.
    if (had_) {
      setenv(key_, old_.c_str(), 1);
    } else {
      unsetenv(key_);
    }
  }

 private:
  // Just the pointer is kept, so the key has to outlive this object. The tests pass string
  // literals.
  const char* key_;
  std::string old_;
  bool had_ = false;
};

// A FILE* whose contents can be read back as a string.
class Capture {
 public:
  // The stream keeps the addresses of buf_ and len_ and updates them on flush and close, so a
  // Capture must stay where it was built.
  Capture() : f_(open_memstream(&buf_, &len_)) {}
  ~Capture() {
    // Closing comes first because the stream still uses the buffer until then. The buffer belongs
    // to the caller afterwards and has to be freed separately.
    if (f_) std::fclose(f_);
    std::free(buf_);
  }
  std::FILE* file() { return f_; }
  std::string text() {
    // Without the flush, buf_ and len_ may not yet reflect the latest output.
    std::fflush(f_);
    // The explicit length keeps any NUL bytes in the output.
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  // Declared after buf_ and len_ on purpose: members are initialized in this order, and a later
  // initializer would overwrite what open_memstream stored there.
  std::FILE* f_;
};

struct Parsed {
  ParseResult result;
  std::string out, err;
};

// The captured text is copied into the result before out and err are destroyed on return.
Parsed Parse(std::vector<std::string> args) {
  Capture out, err;
  ParseResult r = ParseOptions(args, out.file(), err.file());
  return {std::move(r), out.text(), err.text()};
}

// A valid six-hour range, since parsing can't succeed without both ends.
const std::vector<std::string> kRange = {"-since", "2024-05-01T00:00:00Z", "-until",
                                         "2024-05-01T06:00:00Z"};

// The range goes in front, because a non-option among args would otherwise stop parsing before
// -since and -until were read.
std::vector<std::string> WithRange(std::vector<std::string> args) {
  args.insert(args.begin(), kRange.begin(), kRange.end());
  return args;
}

// The four members are built before each test body and destroyed after it, so the caller's
// environment comes back even when an ASSERT leaves the test early.
class OptionsTest : public ::testing::Test {
 protected:
  // The tests start from a clean environment for the fallbacks.
  ScopedEnv addr_{"OTEL_CLICKHOUSE_ADDR", nullptr};
  ScopedEnv db_{"OTEL_CLICKHOUSE_DB", nullptr};
  ScopedEnv user_{"OTEL_CLICKHOUSE_USER", nullptr};
  ScopedEnv password_{"OTEL_CLICKHOUSE_PASSWORD", nullptr};
};

TEST_F(OptionsTest, DefaultsAndSpikeConfig) {
  Parsed p = Parse(kRange);
  ASSERT_TRUE(p.result.has_value()) << p.result.error().message << p.err;
  const Options& o = *p.result;
  EXPECT_EQ(o.addr, "127.0.0.1:9000");
  EXPECT_EQ(o.database, "otel");
  EXPECT_EQ(o.user, "default");
  EXPECT_EQ(o.password, "");
  EXPECT_EQ(o.window, 5 * util::kMinute);
  EXPECT_EQ(o.step, 5 * util::kMinute);
  EXPECT_EQ(o.baseline_windows, 36);
  EXPECT_EQ(o.min_excess, 5);
  EXPECT_EQ(o.multiple, 3);
  EXPECT_EQ(o.cooldown, 30 * util::kMinute);
  EXPECT_EQ(o.ostrevin, "");
  EXPECT_FALSE(o.show_muted);
  EXPECT_FALSE(o.json);
  EXPECT_EQ(util::FormatRFC3339(o.start), "2024-05-01T00:00:00Z");
  EXPECT_EQ(util::FormatRFC3339(o.end), "2024-05-01T06:00:00Z");
  // The window, baseline, multiple and excess settings must also arrive in the nested cfg, while
  // its remaining checked fields stay at zero.
  EXPECT_EQ(o.cfg.Window, 5 * util::kMinute);
  EXPECT_EQ(o.cfg.BaselineWindows, 36);
  EXPECT_EQ(o.cfg.Multiple, 3);
  EXPECT_EQ(o.cfg.MinExcess, 5);
  EXPECT_EQ(o.cfg.TopPatterns, 0);
  EXPECT_EQ(o.cfg.WarmupWindows, 0);
  EXPECT_TRUE(o.cfg.DataSince.IsZero());
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "");
}

// The values differ from the defaults, so an option wired to the wrong field shows up. Both dash
// styles and both ways of giving a value are mixed in.
TEST_F(OptionsTest, EveryOptionReachesItsField) {
  Parsed p = Parse(WithRange({"-addr",
                              "db:9440",
                              "-database=ev",
                              "-user",
                              "u",
                              "-password",
                              "pw",
                              "-window",
                              "1m",
                              "-step=30s",
                              "-baseline-windows",
                              "12",
                              "-min-excess",
                              "-2",
                              "-multiple",
                              "2.5",
                              "-cooldown",
                              "1h30m",
                              "-ostrevin",
                              "http://x/",
                              "-show-muted",
                              "--json"}));
  ASSERT_TRUE(p.result.has_value()) << p.result.error().message << p.err;
  const Options& o = *p.result;
  EXPECT_EQ(o.addr, "db:9440");
  EXPECT_EQ(o.database, "ev");
  EXPECT_EQ(o.user, "u");
  EXPECT_EQ(o.password, "pw");
  EXPECT_EQ(o.window, util::kMinute);
  EXPECT_EQ(o.step, 30 * util::kSecond);
  EXPECT_EQ(o.cooldown, 90 * util::kMinute);
  EXPECT_EQ(o.ostrevin, "http://x/");
  EXPECT_TRUE(o.show_muted);
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.cfg.Window, util::kMinute);
  EXPECT_EQ(o.cfg.BaselineWindows, 12);
  EXPECT_EQ(o.cfg.MinExcess, -2);  // the detector substitutes its default
  EXPECT_EQ(o.cfg.Multiple, 2.5);
}

TEST_F(OptionsTest, EnvironmentGivesDefaultsThatTheCommandLineOverrides) {
  {
    // A variable that is set but empty counts as absent, so the built-in address stays.
    ScopedEnv empty("OTEL_CLICKHOUSE_ADDR", "");
    Parsed p = Parse(kRange);
    ASSERT_TRUE(p.result.has_value());
    EXPECT_EQ(p.result->addr, "127.0.0.1:9000");
  }
  ScopedEnv addr("OTEL_CLICKHOUSE_ADDR", "ch.internal:9000");
  ScopedEnv db("OTEL_CLICKHOUSE_DB", "events");
  ScopedEnv user("OTEL_CLICKHOUSE_USER", "reader");
  ScopedEnv password("OTEL_CLICKHOUSE_PASSWORD", "s3cret");
  Parsed p = Parse(kRange);
  ASSERT_TRUE(p.result.has_value());
  EXPECT_EQ(p.result->addr, "ch.internal:9000");
  EXPECT_EQ(p.result->database, "events");
  EXPECT_EQ(p.result->user, "reader");
  EXPECT_EQ(p.result->password, "s3cret");

  // OTEL_CLICKHOUSE_ADDR is still set here, which shows that the command line wins over it.
  Parsed over = Parse(WithRange({"-addr", "10.0.0.9:9000"}));
  ASSERT_TRUE(over.result.has_value());
  EXPECT_EQ(over.result->addr, "10.0.0.9:9000");
}

TEST_F(OptionsTest, JsonAloneOrWithFalse) {
  Parsed on = Parse(WithRange({"-json"}));
  ASSERT_TRUE(on.result.has_value());
  EXPECT_TRUE(on.result->json);
  Parsed off = Parse(WithRange({"-json=false"}));
  ASSERT_TRUE(off.result.has_value());
  EXPECT_FALSE(off.result->json);
}

TEST_F(OptionsTest, ANonOptionStopsParsing) {
  // Success shows that -nope was never examined; as an option it would have failed the parse.
  Parsed p = Parse(WithRange({"report", "-json", "-nope"}));
  ASSERT_TRUE(p.result.has_value()) << p.err;
  EXPECT_FALSE(p.result->json);
  // Options after it are not read, also -since and -until.
  Parsed q = Parse({"now", "-since", "2024-05-01T00:00:00Z"});
  ASSERT_FALSE(q.result.has_value());
  EXPECT_EQ(q.result.error().exit_code, 1);
  EXPECT_EQ(q.result.error().message, "-since and -until are required");
}

TEST_F(OptionsTest, RangeErrorsAreFatal) {
  // The expected text is taken from the time parser itself, so the test requires its message to be
  // passed on unchanged without repeating the wording here.
  std::string bad_since = util::ParseRFC3339("yesterday").error().text;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The order of checks shows in the messages. Missing ends are reported first, then a bad -since,
  // even if -until is bad as well. A bad -until gives the same "invalid range" as an end that is
  // not after the start.
  for (const Case& c : std::vector<Case>{
           {{}, "-since and -until are required"},
           {{"-since", "2024-05-01T00:00:00Z"}, "-since and -until are required"},
           {{"-until", "2024-05-01T00:00:00Z"}, "-since and -until are required"},
           {{"-since", "yesterday", "-until", "2024-05-01T00:00:00Z"}, bad_since},
           {{"-since", "yesterday", "-until", "today"}, bad_since},
           {{"-since", "2024-05-01T00:00:00Z", "-until", "today"}, "invalid range"},
           {{"-since", "2024-05-01T00:00:00Z", "-until", "2024-05-01T00:00:00Z"}, "invalid range"},
           // The same instant written in two offsets is still an empty range.
           {{"-since", "2024-05-01T02:00:00+02:00", "-until", "2024-05-01T00:00:00Z"},
            "invalid range"},
           {{"-since", "2024-05-01T01:00:00Z", "-until", "2024-05-01T00:00:00Z"}, "invalid range"},
       }) {
    Parsed p = Parse(c.args);
    ASSERT_FALSE(p.result.has_value()) << c.message;
    EXPECT_EQ(p.result.error().exit_code, 1);
    EXPECT_EQ(p.result.error().message, c.message);
    EXPECT_EQ(p.err, "");  // main logs the message
  }
}

TEST_F(OptionsTest, RangeKeepsTheGivenOffsets) {
  // By the clock the start looks later than the end, but 12:00:00.5+02:00 is 10:00:00.5Z, before
  // 11:00Z. The range is compared by instant, while each end keeps its own offset for printing.
  Parsed p = Parse({"-since", "2024-05-01T12:00:00.5+02:00", "-until", "2024-05-01T11:00:00Z"});
  ASSERT_TRUE(p.result.has_value());
  EXPECT_EQ(util::FormatRFC3339Nano(p.result->start), "2024-05-01T12:00:00.5+02:00");
  EXPECT_EQ(util::FormatRFC3339Nano(p.result->end), "2024-05-01T11:00:00Z");
}

// Exit code 2 marks options that can't be used, unlike the 1 for a bad range. Here the message and
// usage are printed to err directly. A step that parses but isn't positive is treated the same
// way, and its value is formatted anew: -1m comes back as -1m0s.
TEST_F(OptionsTest, UnusableOptionsPrintErrorAndUsageAndExit2) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  for (const Case& c : std::vector<Case>{
           {{"-nope"}, "flag provided but not defined: -nope"},
           {{"-window", "5"},
            "invalid value \"5\" for flag -window: want a duration such as 90s, "
            "5m or 1h30m"},
           {{"-baseline-windows", "x"},
            "invalid value \"x\" for flag -baseline-windows: want a decimal integer"},
           {{"-step", "0s"}, "invalid value \"0s\" for flag -step: must be greater than zero"},
           {{"-step=-1m"}, "invalid value \"-1m0s\" for flag -step: must be greater than zero"},
       }) {
    // Unusable options win over a missing range.
    Parsed p = Parse(c.args);
    ASSERT_FALSE(p.result.has_value()) << c.first_line;
    EXPECT_EQ(p.result.error().exit_code, 2);
    EXPECT_EQ(p.err, c.first_line + "\n" + Usage());
    EXPECT_EQ(p.out, "");
  }
}

TEST_F(OptionsTest, HelpPrintsUsageWithoutThePassword) {
  ScopedEnv password("OTEL_CLICKHOUSE_PASSWORD", "s3cret");
  ScopedEnv addr("OTEL_CLICKHOUSE_ADDR", "ch.internal:9000");
  // Asking for help ends without an Options too, but with exit code 0 and the usage on out instead
  // of err. No range is needed for it.
  for (const char* h : {"-h", "-help"}) {
    Parsed p = Parse({h});
    ASSERT_FALSE(p.result.has_value());
    EXPECT_EQ(p.result.error().exit_code, 0);
    EXPECT_EQ(p.out, Usage());
    EXPECT_EQ(p.err, "");
  }
  // Usage reads the environment as well: the address from the variable appears as a default, but
  // the password must not.
  std::string usage = Usage();
  EXPECT_EQ(usage.find("s3cret"), std::string::npos);
  EXPECT_NE(usage.find("  -password string\n        ClickHouse password\n"), std::string::npos);
  EXPECT_NE(usage.find("  -addr string\n        ClickHouse host:port (default "
                       "\"ch.internal:9000\")\n"),
            std::string::npos);
  // Declaration order.
  size_t last = 0;
  // The trailing space or newline is part of each name, so that a longer option can't match by its
  // prefix. Options with a value are followed by a type word, the two boolean ones by the line
  // end.
  for (const char* name : {"-addr ", "-database ", "-user ", "-password ", "-since ", "-until ",
                           "-window ", "-step ", "-baseline-windows ", "-min-excess ", "-multiple ",
                           "-cooldown ", "-ostrevin ", "-show-muted\n", "-json\n"}) {
    size_t at = usage.find(std::string("  ") + name);
    ASSERT_NE(at, std::string::npos) << name;
    // Each match has to lie beyond the previous one. With last starting at 0, the first option
    // must also have some text before it.
    EXPECT_GT(at, last) << name;
    last = at;
  }
}

}  // namespace
}  // namespace velder
