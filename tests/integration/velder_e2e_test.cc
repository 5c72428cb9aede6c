// velder end to end: the built program against the test ClickHouse server
// and, for the classifier, a sidecar stand-in on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ch_testing.h"
#include "http/loopback_server.h"
#include "testing/program.h"

namespace {

using testing_program::LogMessages;
using testing_program::Outcome;

const util::Time kStart = util::FromUnix(1714521600, 0);  // 2024-05-01T00:00:00Z

// The last argument is the program's environment, empty here, so the options alone steer the run.
Outcome Velder(std::vector<std::string> args) {
  return testing_program::Run(testing_program::BuiltProgram("cmd/velder/velder"), args, {});
}

TEST(VelderOptions, FatalMessagesAndStatuses) {
  // Status 1 goes with a single fatal log line, status 2 with usage text. In the case with the
  // +02:00 offset, 02:00 local is 00:00 UTC, so the end equals the start and the range is empty.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // the last log line, empty for usage errors
  } cases[] = {
      {{}, 1, "-since and -until are required"},
      {{"-since", "2024-05-01T00:00:00Z"}, 1, "-since and -until are required"},
      {{"-since", "yesterday", "-until", "2024-05-01T00:00:00Z"}, 1, "parsing time \"yesterday\""},
      {{"-since", "2024-05-01T00:00:00Z", "-until", "tomorrow"}, 1, "invalid range"},
      {{"-since", "2024-05-01T00:00:00Z", "-until", "2024-05-01T02:00:00+02:00"},
       1,
       "invalid range"},
      {{"-since", "2024-05-01T00:00:00Z", "-until", "2024-05-02T00:00:00Z", "-step", "0s"}, 2, ""},
      {{"-no-such-option"}, 2, ""},
  };
  for (const Case& c : cases) {
    Outcome r = Velder(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.message.empty()) {
      std::vector<std::string> lines = LogMessages(r.err);
      ASSERT_EQ(lines.size(), 1u) << r.err;
      // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
      // the message is left open.
      EXPECT_EQ(lines[0].rfind(c.message, 0), 0u) << lines[0];
    } else {
      EXPECT_NE(r.err.find("-since"), std::string::npos) << "usage text expected: " << r.err;
    }
  }
}

TEST(VelderOptions, UnreachableStoreIsFatal) {
  std::string addr = http_test::RefusingURL().substr(std::string("http://").size());
  Outcome r =
      Velder({"-addr", addr, "-since", "2024-05-01T00:00:00Z", "-until", "2024-05-01T04:00:00Z"});
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(LogMessages(r.err).size(), 1u) << r.err;
  // Only the presence of one message is checked, not its wording.
  EXPECT_FALSE(LogMessages(r.err)[0].empty());
}

// A small stored day whose report is known: at 03:05 checkout shows a new
// defect (8 panics from three clients); payments retries (muted as expected
// lifecycle); a scanner probes three secret paths (labelled, not counted).
// The store holds data from 00:00 on, so the warm-up guard lets 03:05 pass.
class VelderRun : public chtest::ServerTest {
 protected:
  void SetUp() override {
    chtest::ServerTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function only. Without this
    // check the inserts below would run with no server behind them.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(chtest::CreateEventsTable(addr(), db()));
    std::vector<chtest::EventRow> rows;
    for (int i = 0; i < 8; ++i) {
      chtest::EventRow e;
      // 181 minutes is 03:01, so the eight errors lie 20 s apart from 03:01:00 to 03:03:20, all
      // inside the window from 03:00 to 03:05.
      e.timestamp = util::Add(kStart, 181 * util::kMinute + i * 20 * util::kSecond);
      e.service = "checkout";
      e.kind = "span";
      e.is_error = 1;
      e.status_code = 500;
      e.span_name = "POST /api/checkout";
      e.route = "/api/checkout";
      // The angle brackets, ampersand and tab are there because the JSON output escapes them while
      // the text report prints them as they are.
      e.message_normalized = "panic: nil <pointer> & more\ttab";
      e.pattern_signature = "checkout-nil";
      e.trace_id = "trace-c" + std::to_string(i);
      e.span_id = "span-c" + std::to_string(i);
      // i % 3 + 1 cycles through 1, 2 and 3, which gives the three clients of the report.
      e.peer_ip = "198.51.100." + std::to_string(i % 3 + 1);
      e.user_agent = "Mozilla/5.0 (X11; Linux x86_64) Firefox/125.0";
      rows.push_back(e);
    }
    for (int i = 0; i < 6; ++i) {
      chtest::EventRow e;
      e.timestamp = util::Add(kStart, 182 * util::kMinute);
      e.service = "payments";
      e.kind = "span";
      e.is_error = 1;
      e.status_code = 503;
      e.route = "/api/pay";
      e.message_normalized = "charge failed";
      e.pattern_signature = "pay-retry";
      // The retry flag is what puts this pattern under expected_lifecycle, which the report leaves
      // out unless -show-muted is given.
      e.is_retry = 1;
      e.trace_id = "trace-p" + std::to_string(i);
      e.span_id = "span-p" + std::to_string(i);
      // A private address is not counted as a client, so the payments line ends without a client
      // count.
      e.peer_ip = "10.0.0.5";
      rows.push_back(e);
    }
    const char* probes[] = {"/.env", "/.git/config", "/wp-login.php"};
    for (int i = 0; i < 3; ++i) {
      chtest::EventRow e;
      e.timestamp = util::Add(kStart, 183 * util::kMinute);
      e.service = "web";
      e.kind = "span";
      e.is_error = 1;
      e.status_code = 404;
      e.route = probes[i];
      e.pattern_signature = "probe";
      e.trace_id = "trace-s" + std::to_string(i);
      e.span_id = "span-s" + std::to_string(i);
      e.peer_ip = "203.0.113.66";
      e.ua_class = "scan_tool";
      rows.push_back(e);
    }
    // The store's earliest row, a success, opens the warm-up guard.
    chtest::EventRow first;
    first.timestamp = kStart;
    first.service = "checkout";
    first.kind = "span";
    rows.push_back(first);
    ASSERT_TRUE(chtest::InsertEvents(addr(), db(), rows));
  }

  // The default end is the single instant 03:05. The start is three hours before 03:00, the time
  // from which the log reports alerts. Options in extra follow the fixed ones.
  Outcome Run(std::vector<std::string> extra, const std::string& until = "2024-05-01T03:05:00Z") {
    std::vector<std::string> args = {
        "-addr", addr(), "-database", db(), "-since", "2024-05-01T00:00:00Z", "-until", until};
    args.insert(args.end(), extra.begin(), extra.end());
    return Velder(args);
  }
};

// The block holds three newlines, including the one in front; the step test counts blocks by that.
constexpr char kCheckoutBlock[] =
    "\n05-01 03:05  checkout  errors=8 (baseline 0.0/window, excess 8)\n"
    "  NEW    x8    base 0.0    service_defect           Service: checkout | Kind: span | "
    "Title: POST /api/checkout | Message: panic: nil <pointer> & more\ttab | Status: 500 | "
    "Route: /api/checkout [3 clients]\n";

TEST_F(VelderRun, TextReportAndLogLines) {
  Outcome r = Run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kCheckoutBlock);
  // The whole log is compared, order included. The 17 events are 8 from checkout, 6 from payments
  // and 3 from the scanner.
  EXPECT_EQ(LogMessages(r.err),
            (std::vector<std::string>{
                "bad-actor events (ignored for alerts, kept as data): map[probe-scanner:3] of 17",
                "loaded 17 error events",
                "muted 1 pattern-window(s) as expected_lifecycle",
                "1 alert(s) between 2024-05-01T03:00:00Z and 2024-05-01T03:05:00Z",
            }));
}

TEST_F(VelderRun, ShowMutedReportsEveryCategory) {
  Outcome r = Run({"-show-muted"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kCheckoutBlock) +
                       "\n05-01 03:05  payments  errors=6 (baseline 0.0/window, excess 6)\n"
                       "  NEW    x6    base 0.0    expected_lifecycle       Service: payments | "
                       "Kind: span | Message: charge failed | Status: 503 | Route: /api/pay\n");
  std::vector<std::string> lines = LogMessages(r.err);
  // One line fewer than in the plain run: with muted patterns shown, the line that counts them is
  // not logged. The scanner's events still do not appear in the report.
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[2], "2 alert(s) between 2024-05-01T03:00:00Z and 2024-05-01T03:05:00Z");
}

TEST_F(VelderRun, JsonLine) {
  Outcome r = Run({"-json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The tab in the message is escaped, and the one newline ends the object, so each report takes
  // one line.
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  // Only the beginning is fixed here. Without a sidecar the classification is still present, with
  // an empty action.
  EXPECT_EQ(r.out.rfind(R"({"classifications":[{"action":"","confidence":0,"cached":false}],)"
                        R"("spike":{"service":"checkout","windowStart":"2024-05-01T03:00:00Z",)"
                        R"("windowEnd":"2024-05-01T03:05:00Z","errorCount":8,"baselineMean":0,)"
                        R"("excess":8,"patterns":[{"signature":"checkout-nil","count":8,)"
                        R"("baselineMean":0,"excess":8,"novel":true,"clients":3,"example":{)",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find(R"("Message":"panic: nil \u003cpointer\u003e \u0026 more\ttab")"),
            std::string::npos);
  // The address ends in 2, so the example is one of the events i = 1, 4 or 7, each of which gives
  // i % 3 + 1 = 2.
  EXPECT_NE(r.out.find(R"("ClientIP":"198.51.100.2","UAClass":"browser","IsDuplicate":false,)"
                       R"("IsRootCause":true,"HasUpstream":false,"BadActor":""}}]}})"
                       "\n"),
            std::string::npos)
      << r.out;
}

TEST_F(VelderRun, StepOfOneMinuteWithTheSuppressor) {
  // Instants 03:05 to 03:10: the defect spikes at 03:05, 03:06 and 03:07.
  Outcome held = Run({"-step", "1m"}, "2024-05-01T03:10:00Z");
  EXPECT_EQ(held.status, 0) << held.err;
  // The suppressor holds back the repeats at 03:06 and 03:07, so the output equals that of a
  // single instant.
  EXPECT_EQ(held.out, kCheckoutBlock);
  Outcome repeated = Run({"-step", "1m", "-cooldown", "1ns"}, "2024-05-01T03:10:00Z");
  // A cooldown of 1 ns has passed by the next step, so nothing is suppressed: three blocks of
  // three newlines give 9.
  EXPECT_EQ(std::count(repeated.out.begin(), repeated.out.end(), '\n'), 9) << repeated.out;
  // At 03:07 the window starts at 03:02:00, which leaves i = 3 to 7, five errors. At 03:08 only
  // two remain and no alert follows.
  EXPECT_NE(repeated.out.find("05-01 03:07  checkout  errors=5"), std::string::npos);
  EXPECT_EQ(LogMessages(repeated.err).back(),
            "3 alert(s) between 2024-05-01T03:00:00Z and 2024-05-01T03:10:00Z");
}

TEST_F(VelderRun, SidecarAskedOncePerSignature) {
  http_test::LoopbackServer sidecar;
  // 0.875 is exact in binary and lies halfway between two decimals; it prints as 0.88. The unknown
  // field "extra" must not disturb the parsing.
  sidecar.Answer(200, R"({"action":"page","confidence":0.875,"cached":true,"extra":1})");
  // The trailing slashes must be dropped before the path is added, as the request has to arrive at
  // "/classify".
  Outcome r = Run({"-step", "1m", "-cooldown", "1ns", "-ostrevin", sidecar.URL() + "///"},
                  "2024-05-01T03:10:00Z");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<http_test::Recorded> got = sidecar.Requests();
  // Three instants report the same signature, but the answer to the first request is reused for
  // the other two.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/classify");
  // The text sent is the pattern's description without the client count, with the same JSON
  // escapes as in the report.
  EXPECT_EQ(got[0].body,
            R"({"text":"Service: checkout | Kind: span | Title: POST /api/checkout | )"
            R"(Message: panic: nil \u003cpointer\u003e \u0026 more\ttab | Status: 500 | )"
            R"(Route: /api/checkout"})");
  const std::string tag = "service_defect [ostrevin:page 0.88] Service:";
  size_t tags = 0;
  for (size_t p = r.out.find(tag); p != std::string::npos; p = r.out.find(tag, p + 1)) ++tags;
  EXPECT_EQ(tags, 3u) << r.out;
}

TEST_F(VelderRun, FailingSidecarShownAsQuestionMarkAndCached) {
  http_test::LoopbackServer sidecar;
  sidecar.Answer(500, "upstream trouble");
  Outcome text =
      Run({"-step", "1m", "-cooldown", "1ns", "-ostrevin", sidecar.URL()}, "2024-05-01T03:10:00Z");
  EXPECT_EQ(text.status, 0) << text.err;
  // The failure is remembered like an answer, so the three alerts cause one request and the
  // sidecar is not asked again within the run.
  EXPECT_EQ(sidecar.Requests().size(), 1u);
  EXPECT_NE(text.out.find("  NEW    x8    base 0.0    service_defect [ostrevin:? 0.00] Service:"),
            std::string::npos)
      << text.out;

  // In JSON a failed classification carries an "error" field, which the run without a sidecar does
  // not show. Its text is left open.
  Outcome json = Run({"-json", "-ostrevin", sidecar.URL()});
  EXPECT_EQ(json.out.rfind(R"({"classifications":[{"action":"?","confidence":0,"cached":false,)"
                           R"("error":")",
                           0),
            0u)
      << json.out;
}

TEST_F(VelderRun, UnknownDatabaseIsFatal) {
  // Velder is called directly because Run would add the fixture's own -database.
  Outcome r = Velder({"-addr", addr(), "-database", "velder_no_such_db", "-since",
                      "2024-05-01T00:00:00Z", "-until", "2024-05-01T04:00:00Z"});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines = LogMessages(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_NE(lines[0].find("velder_no_such_db"), std::string::npos) << lines[0];
  EXPECT_EQ(r.out, "");
}

}  // namespace
