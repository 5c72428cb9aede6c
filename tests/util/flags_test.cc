/*
 * Checks the option parser from declaration through parsing to the usage text. Declare binds the
 * fields of a Values to a Flags, which gives them their defaults at once, and Parse later writes
 * the given values through the same pointers. The result of Parse carries a status, an error text
 * and the arguments left after the options. The table tests build a new Flags and Values for each
 * case, so a value set by one case can't satisfy the next.
 */
#include "util/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace util {
namespace {

// Targets for the bound options. The numbers start at 0, unlike the declared defaults of 5m, 36
// and 3, so a test can tell that a default was really written.
struct Values {
  std::string addr, password;
  util::Duration window = 0;
  int64_t count = 0;
  double multiple = 0;
  bool json = false;
};

// Declares one option of each type, the password with its default hidden.
void Declare(Flags* f, Values* v) {
  // Parse gets no Values of its own and stores through these pointers, so v has to stay alive and
  // in place as long as f parses.
  f->String(&v->addr, "addr", "127.0.0.1:9000", "server host:port");
  f->String(&v->password, "password", "hunter2", "server password", /*hide_default=*/true);
  f->Duration(&v->window, "window", 5 * kMinute, "observation window");
  f->Int64(&v->count, "count", 36, "windows");
  f->Double(&v->multiple, "multiple", 3, "factor");
  f->Bool(&v->json, "json", false, "emit JSON");
}

// Parse is not called here: the declarations alone must fill the variables.
TEST(Flags, DeclarationSetsDefaults) {
  Flags f("");
  Values v;
  Declare(&f, &v);
  EXPECT_EQ(v.addr, "127.0.0.1:9000");
  EXPECT_EQ(v.password, "hunter2");
  EXPECT_EQ(v.window, 5 * kMinute);
  EXPECT_EQ(v.count, 36);
  EXPECT_EQ(v.multiple, 3);
  EXPECT_FALSE(v.json);
}

TEST(Flags, ValueForms) {
  Flags f("");
  Values v;
  Declare(&f, &v);
  // One or two dashes are equal, and a value may follow as the next argument or after "=". A
  // negative number such as -4 is still a value.
  FlagsResult r = f.Parse({"-addr", "db:9000", "--window=90s", "-count=-4", "--multiple", "2.5",
                           "-json", "-password="});
  ASSERT_EQ(r.status, FlagsStatus::kOk) << r.error;
  EXPECT_TRUE(r.rest.empty());
  EXPECT_EQ(v.addr, "db:9000");
  EXPECT_EQ(v.window, 90 * kSecond);
  EXPECT_EQ(v.count, -4);
  EXPECT_EQ(v.multiple, 2.5);
  EXPECT_TRUE(v.json);
  // An "=" with nothing after it is an explicit empty value, which replaces "hunter2". It differs
  // from a bare "-addr" at the end, which is an error.
  EXPECT_EQ(v.password, "");
}

TEST(Flags, BoolTakesItsValueOnlyAfterEquals) {
  struct Case {
    std::vector<std::string> args;
    bool json;
    std::vector<std::string> rest;
  };
  for (const Case& c : std::vector<Case>{
           {{"-json"}, true, {}},
           {{"-json=false"}, false, {}},
           {{"--json=true"}, true, {}},
           {{"-json=0"}, false, {}},
           {{"-json", "false"}, true, {"false"}},  // "false" is an argument, not a value
       }) {
    Flags f("");
    Values v;
    Declare(&f, &v);
    FlagsResult r = f.Parse(c.args);
    ASSERT_EQ(r.status, FlagsStatus::kOk) << c.args[0] << ": " << r.error;
    EXPECT_EQ(v.json, c.json) << c.args[0];
    EXPECT_EQ(r.rest, c.rest) << c.args[0];
  }
}

TEST(Flags, ParsingStopsAtTheFirstNonOption) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> rest;
  };
  // The "--" terminator is consumed, while a plain word or a lone "-" stays as the first leftover
  // argument.
  for (const Case& c : std::vector<Case>{
           {{"extra", "-json"}, {"extra", "-json"}},
           {{"--", "-json"}, {"-json"}},
           {{"-", "-json"}, {"-", "-json"}},
       }) {
    Flags f("");
    Values v;
    Declare(&f, &v);
    FlagsResult r = f.Parse(c.args);
    ASSERT_EQ(r.status, FlagsStatus::kOk) << r.error;
    // The -json after the stopping point must stay unread and be handed back in rest.
    EXPECT_FALSE(v.json) << c.args[0];
    EXPECT_EQ(r.rest, c.rest) << c.args[0];
  }
}

TEST(Flags, LaterOptionsOverrideEarlierOnes) {
  Flags f("");
  Values v;
  Declare(&f, &v);
  ASSERT_EQ(f.Parse({"-addr", "a:1", "-addr=b:2"}).status, FlagsStatus::kOk);
  EXPECT_EQ(v.addr, "b:2");
}

TEST(Flags, HelpIsReportedNotHandled) {
  for (const char* h : {"-h", "-help", "--help", "--h"}) {
    Flags f("");
    Values v;
    Declare(&f, &v);
    // The -json before the help option parses normally, and -unknown after it is never reached, or
    // the status would be kError.
    EXPECT_EQ(f.Parse({"-json", h, "-unknown"}).status, FlagsStatus::kHelp) << h;
  }
}

TEST(Flags, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Messages name the option with a single dash however it was typed, so --nope=1 is reported as
  // -nope. Syntax errors quote the whole argument instead.
  for (const Case& c : std::vector<Case>{
           {{"-nope"}, "flag provided but not defined: -nope"},
           {{"--nope=1"}, "flag provided but not defined: -nope"},
           {{"-addr"}, "flag needs an argument: -addr"},
           {{"-window", "5"},
            "invalid value \"5\" for flag -window: want a duration such as 90s, 5m or 1h30m"},
           {{"-count=1.5"}, "invalid value \"1.5\" for flag -count: want a decimal integer"},
           {{"-count", "99999999999999999999"},
            "invalid value \"99999999999999999999\" for flag -count: want a decimal integer"},
           {{"-multiple=nan"}, "invalid value \"nan\" for flag -multiple: want a finite number"},
           {{"-multiple="}, "invalid value \"\" for flag -multiple: want a finite number"},
           {{"-json=maybe"}, "invalid boolean value \"maybe\" for -json"},
           {{"---json"}, "bad flag syntax: ---json"},
           {{"-=x"}, "bad flag syntax: -=x"},
       }) {
    Flags f("");
    Values v;
    Declare(&f, &v);
    FlagsResult r = f.Parse(c.args);
    EXPECT_EQ(r.status, FlagsStatus::kError) << c.args[0];
    EXPECT_EQ(r.error, c.error) << c.args[0];
  }
}

TEST(Flags, UsageListsOptionsInOrderAndHidesTheSecret) {
  Flags f("Usage: tool [options]\n");
  Values v;
  Declare(&f, &v);
  f.String(&v.addr, "empty", "", "no default shown");
  EXPECT_EQ(f.Usage(),
            "Usage: tool [options]\n"
            "  -addr string\n"
            "        server host:port (default \"127.0.0.1:9000\")\n"
            "  -password string\n"
            "        server password\n"
            "  -window duration\n"
            "        observation window (default 5m0s)\n"
            "  -count int\n"
            "        windows (default 36)\n"
            "  -multiple float\n"
            "        factor (default 3)\n"
            "  -json\n"
            "        emit JSON\n"
            "  -empty string\n"
            "        no default shown\n");
}

}  // namespace
}  // namespace util
