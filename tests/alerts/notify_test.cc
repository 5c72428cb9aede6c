/*
 * Checks how a spike becomes an alert, how the alert reads as text and as JSON, and how it is
 * delivered over HTTP. The first half needs no network: NewAlert derives the identifier and one
 * report per pattern from a features::Spike, and Text and WriteJson render the result. The second
 * half sends alerts through Telegram and Webhook to a LoopbackServer, which records each request
 * and gives the answer a test has set. Bodies are compared with the same Text and WriteJson
 * output, so the exact format is pinned in the first half. Failure tests compare whole error
 * texts, which shows that token, secret and target URL stay out of them.
 */
#include "alerts/notify.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "alerts/filter.h"
#include "http/loopback_server.h"
#include "util/text.h"

namespace alerts {
namespace {

using http_test::LoopbackServer;
using util::Context;

constexpr char kToken[] = "123456:AAE-secret_token";
constexpr char kSecret[] = "hook-s3cret";

// For values that can be encoded: the result of Finish is dereferenced unchecked, and a NaN makes
// it an error instead of a string.
std::string Json(const auto &v) {
  util::JsonWriter w;
  WriteJson(&w, v);
  return *std::move(w).Finish();
}

std::string SpikeJson(const features::Spike &s) {
  util::JsonWriter w;
  features::WriteJson(&w, s);
  return *std::move(w).Finish();
}

// The end is fixed at 2024-01-01T00:00:00Z and the start is derived from it, so a negative len
// puts the start after the end. Counts stay at their defaults for the caller to fill in.
features::Spike Window(util::Duration len) {
  features::Spike s;
  s.Service = "checkout";
  s.WindowEnd = util::FromUnix(1704067200, 0);
  s.WindowStart = util::Add(s.WindowEnd, -len);
  return s;
}

// The two-pattern checkout alert the message format is documented with.
Alert Checkout() {
  Alert a;
  a.Spike = Window(5 * util::kMinute);
  a.Spike.ErrorCount = 57;
  a.Spike.BaselineMean = 3.2;
  a.Spike.Excess = 53.8;
  a.Patterns = {
      {.Category = "dependency_unreachable",
       .Rule = "dependency-text",
       .New = true,
       .Count = 40,
       .Baseline = 0,
       .Clients = 12,
       .What = "HTTP 502 | /api/cart | upstream connect error"},
      {.Category = "service_defect",
       .Rule = "defect-text",
       .Count = 17,
       .Baseline = 3,
       .Clients = 1,
       .UAClass = "ai_crawler",
       .What = "HTTP 500 | /api/orders | KeyError | order not found in cache"},
  };
  return a;
}

// Excess 53.8 is rounded to 54 while baselines keep one decimal, so 0 prints as 0.0. New picks the
// word NEW over rising, and the last line of a block joins the client count and the bot class.
constexpr char kCheckoutText[] =
    "ALERT checkout: 57 errors in 5m0s (baseline 3.2/window, excess 54)\n"
    "\n"
    "NEW x40 (base 0.0) [dependency_unreachable]\n"
    "HTTP 502 | /api/cart | upstream connect error\n"
    "(12 clients)\n"
    "\n"
    "rising x17 (base 3.0) [service_defect]\n"
    "HTTP 500 | /api/orders | KeyError | order not found in cache\n"
    "(1 client, ai_crawler)";

TEST(AlertText, DocumentedExample) { EXPECT_EQ(Checkout().Text(""), kCheckoutText); }

// The check for an empty base URL has to come before the slashes are cut. "/" is cut down to
// nothing and still yields a link line, "/issues", while "" yields no link at all.
TEST(AlertText, IssuesLinkWithoutTrailingSlashes) {
  const Alert a = Checkout();
  EXPECT_EQ(a.Text("https://errors.example.com/app///"),
            std::string(kCheckoutText) + "\n\nhttps://errors.example.com/app/issues");
  EXPECT_EQ(a.Text("/"), std::string(kCheckoutText) + "\n\n/issues");
}

TEST(AlertText, HeaderOnlyWithoutPatternsAndTestPrefix) {
  Alert a;
  a.Spike = Window(5 * util::kMinute);
  a.Spike.ErrorCount = 1;
  a.Spike.BaselineMean = 0.25;  // ties go to the even digit
  a.Spike.Excess = 2.5;
  // 0.25 and 2.5 are exact in binary, so both are true ties: 0.2 at one decimal and 2 at none. The
  // header has no singular form; one error still reads "1 errors", unlike "(1 client)" in a block.
  EXPECT_EQ(a.Text(""), "ALERT checkout: 1 errors in 5m0s (baseline 0.2/window, excess 2)");
  a.Test = true;
  EXPECT_EQ(a.Text("https://x.example"),
            "TEST checkout: 1 errors in 5m0s (baseline 0.2/window, excess 2)\n\n"
            "https://x.example/issues");
}

// Halves round away from zero on both sides: 2m30s becomes 3m0s and its negative -3m0s, while
// 2m29s falls back to 2m0s. An empty window prints as "0s", without a minutes part.
TEST(AlertText, WindowRoundedToTheMinute) {
  const struct {
    util::Duration len;
    const char *want;
  } cases[] = {
      {2 * util::kMinute + 29 * util::kSecond, "2m0s"},
      {2 * util::kMinute + 30 * util::kSecond, "3m0s"},
      {61 * util::kMinute, "1h1m0s"},
      {90 * util::kMinute, "1h30m0s"},
      {0, "0s"},
      {-(2 * util::kMinute + 30 * util::kSecond), "-3m0s"},
  };
  for (const auto &c : cases) {
    Alert a;
    a.Spike = Window(c.len);
    EXPECT_EQ(a.Text(""), std::string("ALERT checkout: 0 errors in ") + c.want +
                              " (baseline 0.0/window, excess 0)");
  }
}

// A count of zero or less is left out like an empty class, and when both are missing the
// parenthesised line is dropped, so the block ends with What itself.
TEST(AlertText, ClientsAndBotClassLine) {
  const struct {
    int64_t clients;
    const char *ua;
    const char *want;  // the block's last line
  } cases[] = {
      {0, "", "what"},  {1, "", "(1 client)"},        {0, "library", "(library)"},
      {-2, "", "what"}, {-2, "monitor", "(monitor)"}, {2, "ai_agent", "(2 clients, ai_agent)"},
  };
  for (const auto &c : cases) {
    Alert a;
    a.Spike = Window(5 * util::kMinute);
    a.Patterns = {{.Category = "needs_review",
                   .Count = 3,
                   .Clients = c.clients,
                   .UAClass = c.ua,
                   .What = "what"}};
    const std::string text = a.Text("");
    // rfind gives the position of the last line break, and the text after it is the block's last
    // line. No base URL is passed, because a link would otherwise come last.
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.want) << c.clients << " " << c.ua;
    EXPECT_NE(text.find("\n\nrising x3 (base 0.0) [needs_review]\nwhat"), std::string::npos);
  }
}

TEST(AlertJson, MembersInOrderTestOnlyWhenTrue) {
  Alert a = Checkout();
  a.ID = "s6k2o0-checkout";
  a.At = util::FromUnix(1704067200, 500000000);
  a.Test = true;
  // The spike part is spliced in from its own writer, so this string fixes only the alert's
  // members. Half a second prints as .5 with no trailing zeros. The first pattern has no class and
  // therefore no uaClass key, while a false "new" is written out.
  EXPECT_EQ(Json(a),
            R"({"id":"s6k2o0-checkout","at":"2024-01-01T00:00:00.5Z","spike":)" +
                SpikeJson(a.Spike) +
                R"(,"patterns":[{"category":"dependency_unreachable","rule":"dependency-text",)"
                R"("new":true,"count":40,"baseline":0,"clients":12,)"
                R"("what":"HTTP 502 | /api/cart | upstream connect error"},)"
                R"({"category":"service_defect","rule":"defect-text","new":false,"count":17,)"
                R"("baseline":3,"clients":1,"uaClass":"ai_crawler",)"
                R"("what":"HTTP 500 | /api/orders | KeyError | order not found in cache"}],)"
                R"("test":true})");
}

TEST(AlertJson, NoPatternsIsNullAndNoTestKey) {
  Alert a;
  a.ID = "x";
  a.At = util::FromUnix(0, 0);
  a.Spike = Window(util::kMinute);
  EXPECT_EQ(Json(a), R"({"id":"x","at":"1970-01-01T00:00:00Z","spike":)" + SpikeJson(a.Spike) +
                         R"(,"patterns":null})");
  // Empty rule, false new and zero count are still written; a zero client count and an empty class
  // drop their keys.
  EXPECT_EQ(Json(PatternReport{.Category = "c", .Baseline = 0.5, .What = "w"}),
            R"({"category":"c","rule":"","new":false,"count":0,"baseline":0.5,"what":"w"})");
}

// Only the example event is meaningful here; counts and baseline stay at their defaults. That
// suits tests of values derived from the example, such as What and UAClass.
features::Spike OnePattern(features::Event example) {
  features::Spike s = Window(5 * util::kMinute);
  features::PatternDelta p;
  p.Signature = "sig";
  p.Example = std::move(example);
  s.Patterns.push_back(std::move(p));
  return s;
}

// The identifier is the whole second in base 36, a hyphen and the service with each space turned
// into an underscore. A tab stays as it is, and two spaces give two underscores. For -37 the
// digits are 1 and 1, since 37 = 1 * 36 + 1, hence "-11-x".
TEST(NewAlert, IdentifierFromTheSecondAndTheService) {
  const struct {
    int64_t sec;
    int32_t nsec;
    const char *service;
    const char *want;
  } cases[] = {
      {1704067200, 0, "checkout api", "s6k2o0-checkout_api"},
      {1704067200, 999999999, "checkout api", "s6k2o0-checkout_api"},  // same second, same id
      {0, 0, "a\tb  c", "0-a\tb__c"},
      {-1, 500000000, "x", "-1-x"},  // rounded down
      {-37, 0, "x", "-11-x"},
  };
  for (const auto &c : cases) {
    features::Spike s = Window(5 * util::kMinute);
    s.Service = c.service;
    EXPECT_EQ(NewAlert(s, util::FromUnix(c.sec, c.nsec)).ID, c.want) << c.sec;
  }
}

TEST(NewAlert, OneReportPerPatternInOrder) {
  features::Spike s = Window(5 * util::kMinute);
  s.ErrorCount = 42;
  features::PatternDelta p;
  p.Count = 42;
  p.BaselineMean = 1;
  p.Excess = 41;
  p.Novel = true;
  p.Clients = 3;
  p.Example.Kind = "span";
  p.Example.StatusCode = 500;
  p.Example.Route = "/api/example";
  p.Example.Message = "this is a test alert from harvelin";
  p.Example.UAClass = "browser";
  s.Patterns.push_back(p);
  // push_back copied p, so it can be edited in place for the second pattern. Excess keeps its 41,
  // which no report member shows.
  p.Novel = false;
  p.Count = 7;
  p.BaselineMean = 2.5;
  p.Clients = 0;
  // Starts from an empty event, so that status, route and message of the first example cannot leak
  // into the second description. With those gone, What falls back to the span name.
  p.Example = features::Event{};
  p.Example.Kind = "log";
  p.Example.SpanName = "GET /health";
  p.Example.UAClass = "monitor";
  s.Patterns.push_back(p);

  const util::Time at = util::FromUnix(1704067230, 5);
  const Alert a = NewAlert(s, at);
  EXPECT_EQ(a.At, at);
  EXPECT_FALSE(a.Test);
  EXPECT_EQ(SpikeJson(a.Spike), SpikeJson(s));
  ASSERT_EQ(a.Patterns.size(), 2u);
  // The class "browser" is set on the example but missing here, because it is not one of the bot
  // classes.
  EXPECT_EQ(Json(a.Patterns[0]),
            R"({"category":"service_defect","rule":"status-5xx","new":true,"count":42,)"
            R"("baseline":1,"clients":3,)"
            R"("what":"HTTP 500 | /api/example | this is a test alert from harvelin"})");
  // Asks the classifier for the expected outcome instead of naming a category, so this part checks
  // the copying and stays valid when the triage rules change.
  const triage::Result second = TriageOf(s.Patterns[1].Example);
  EXPECT_EQ(a.Patterns[1].Category, second.Category);
  EXPECT_EQ(a.Patterns[1].Rule, second.Rule);
  EXPECT_FALSE(a.Patterns[1].New);
  EXPECT_EQ(a.Patterns[1].Count, 7);
  EXPECT_EQ(a.Patterns[1].Baseline, 2.5);
  EXPECT_EQ(a.Patterns[1].Clients, 0);
  EXPECT_EQ(a.Patterns[1].UAClass, "monitor");
  EXPECT_EQ(a.Patterns[1].What, "GET /health");
}

TEST(NewAlert, BotClassesOnly) {
  for (const char *bot : {"ai_agent", "ai_crawler", "search_crawler", "seo_crawler", "other_bot",
                          "scan_tool", "library", "monitor"}) {
    features::Event e;
    e.UAClass = bot;
    EXPECT_EQ(NewAlert(OnePattern(e), util::Time{}).Patterns[0].UAClass, bot);
  }
  // Classes outside the bot list are blanked in the report, which in turn removes the key from the
  // JSON.
  for (const char *other : {"browser", "unknown", "none", ""}) {
    features::Event e;
    e.UAClass = other;
    const Alert a = NewAlert(OnePattern(e), util::Time{});
    EXPECT_EQ(a.Patterns[0].UAClass, "") << other;
    EXPECT_EQ(Json(a.Patterns[0]).find("uaClass"), std::string::npos) << other;
  }
}

TEST(NewAlert, NoPatternsNoReports) {
  const Alert a = NewAlert(Window(5 * util::kMinute), util::FromUnix(0, 0));
  EXPECT_TRUE(a.Patterns.empty());
  EXPECT_NE(Json(a).find(R"("patterns":null)"), std::string::npos);
}

// What joins the non-empty parts with " | ": the status unless it is 0, the route or else the span
// name, the exception type, and the message. A message equal to the span name is dropped even when
// the route was shown instead, as in "/r", "S", "S". The limit is 120 code points: 120 letters
// pass whole, 121 become 119 and an ellipsis. A stray \xff counts as one; it survives in an uncut
// text but turns into U+FFFD once the text is cut.
TEST(NewAlert, DescribesTheExample) {
  const std::string a120(120, 'a');
  const struct {
    int64_t status;
    const char *route, *span, *exception;
    std::string message;
    std::string want;
  } cases[] = {
      {0, "", "", "", "", "(no detail)"},
      {0, "/a", "GET /a", "", "GET /a", "/a"},
      {0, "/r", "S", "", "S", "/r"},
      {0, "/r", "", "", "m", "/r | m"},
      {0, "", "GET /x", "", "boom", "GET /x | boom"},
      {404, "", "", "NotFound", "", "HTTP 404 | NotFound"},
      {503, "/q", "span", "Timeout", "slow", "HTTP 503 | /q | Timeout | slow"},
      {0, "", "", "", a120, a120},
      {0, "", "", "", a120 + "b", std::string(119, 'a') + "…"},
      {0, "", "", "", "\xff" + std::string(119, 'a'), "\xff" + std::string(119, 'a')},
      {0, "", "", "", "\xff" + a120, "\xEF\xBF\xBD" + std::string(118, 'a') + "…"},
      {0, "", "", "", std::string(200, 'e') + "é", std::string(119, 'e') + "…"},
  };
  for (const auto &c : cases) {
    features::Event e;
    e.StatusCode = c.status;
    e.Route = c.route;
    e.SpanName = c.span;
    e.ExceptionType = c.exception;
    e.Message = c.message;
    EXPECT_EQ(NewAlert(OnePattern(e), util::Time{}).Patterns[0].What, c.want) << c.message;
  }
}

// Channels. Each stand-in is a real HTTP server on loopback; the notifiers
// get a client with a short limit unless the default client is the point.

std::shared_ptr<const http::Client> ShortClient() {
  // Half a second keeps the test with a silent server quick, and it lies far below the 20 seconds
  // that test allows through its context.
  return std::make_shared<http::Client>(http::ClientOptions{.timeout = 500 * util::kMillisecond});
}

Telegram TelegramTo(const LoopbackServer &srv) {
  Telegram t;
  t.Token = kToken;
  t.ChatID = "-1001234";
  t.API = srv.URL();
  t.Client = ShortClient();
  return t;
}

Webhook WebhookTo(const LoopbackServer &srv) {
  Webhook w;
  // The path matters beyond routing: a server may echo it without the host, and the scrubbing test
  // expects the path alone to be replaced as well.
  w.URL = srv.URL() + "/hooks/T0/B0";
  w.Secret = kSecret;
  w.Client = ShortClient();
  return w;
}

// The value of a recorded request's header, or "<absent>".
std::string Header(const http_test::Recorded &r, const std::string &name) {
  // A missing header has to differ from an empty one, since an empty secret must send no header at
  // all.
  auto it = r.headers.find(name);
  return it == r.headers.end() ? "<absent>" : it->second;
}

std::string JsonString(std::string_view s) {
  std::string out;
  util::AppendJsonString(&out, s);
  return out;
}

TEST(TelegramSend, PostsTheTextToSendMessage) {
  LoopbackServer srv;
  Telegram t = TelegramTo(srv);
  t.BaseURL = "https://errors.example.com/";
  const Alert a = Checkout();
  ASSERT_TRUE(t.Send(Context::Background(), a).has_value());
  auto got = srv.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, std::string("/bot") + kToken + "/sendMessage");
  EXPECT_EQ(Header(got[0], "Content-Type"), "application/json");
  // The members stand in alphabetical order, with chat_id as a string even though it looks like a
  // number. The text includes the issues link, because BaseURL is passed on to Text.
  EXPECT_EQ(got[0].body, R"({"chat_id":"-1001234","disable_web_page_preview":true,"text":)" +
                             JsonString(a.Text(t.BaseURL)) + "}");
  EXPECT_EQ(t.Name(), "telegram");
}

// The whole string has to parse as a signed 64-bit number, with at most one sign. "+7" is sent as
// 7, while spaces, fractions and 9223372036854775808, one above the maximum, drop the member. The
// message still goes out in those cases, so a bad thread setting does not lose an alert.
TEST(TelegramSend, ThreadIDOnlyWhenItIsAnInt64) {
  const struct {
    const char *thread;
    const char *member;  // what precedes "text"; empty: none
  } cases[] = {
      {"42", R"("message_thread_id":42,)"},
      {"0", R"("message_thread_id":0,)"},
      {"-5", R"("message_thread_id":-5,)"},
      {"+7", R"("message_thread_id":7,)"},
      {"9223372036854775807", R"("message_thread_id":9223372036854775807,)"},
      {"abc", ""},
      {"4.2", ""},
      {" 12", ""},
      {"12 ", ""},
      {"9223372036854775808", ""},
      {"+-1", ""},
      {"", ""},
  };
  LoopbackServer srv;
  Telegram t = TelegramTo(srv);
  t.ChatID = "12345";
  Alert a;
  a.Spike = Window(5 * util::kMinute);
  for (const auto &c : cases) {
    t.ThreadID = c.thread;
    ASSERT_TRUE(t.Send(Context::Background(), a).has_value()) << c.thread;
    EXPECT_EQ(srv.Requests().back().body,
              std::string(R"({"chat_id":"12345","disable_web_page_preview":true,)") + c.member +
                  R"("text":)" + JsonString(a.Text("")) + "}")
        << c.thread;
  }
}

// "/bot" is appended to the API base as it stands, so a trailing slash gives "//bot". This differs
// from BaseURL, whose trailing slashes are cut.
TEST(TelegramSend, ApiBaseIsUsedUnchanged) {
  LoopbackServer srv;
  Telegram t = TelegramTo(srv);
  t.API = srv.URL() + "/";
  ASSERT_TRUE(t.Send(Context::Background(), Checkout()).has_value());
  EXPECT_EQ(srv.Requests()[0].path, std::string("//bot") + kToken + "/sendMessage");
}

// An alert whose text is exactly n code points long, most of them two-byte.
Alert TextOfLength(size_t n) {
  Alert a;
  a.Spike = Window(5 * util::kMinute);
  a.Spike.Service = "";
  // Measures the text around an empty service name; what is missing up to n is then filled through
  // the service, which the header shows once.
  const size_t fixed = util::CodePoints(a.Text(""));
  std::string service;
  // Written as i + fixed < n because n - fixed would wrap around for a small n. Mixing one-byte
  // and two-byte letters makes the byte length differ from the code point count, so a limit
  // counted in bytes would fail the tests.
  for (size_t i = 0; i + fixed < n; ++i) service += i % 2 ? "é" : "x";
  a.Spike.Service = service;
  EXPECT_EQ(util::CodePoints(a.Text("")), n);
  return a;
}

// Relies on "text" being the last member: the result runs to the end of the body and includes the
// closing brace, which callers add to their expected string.
std::string SentText(const LoopbackServer &srv) {
  const std::string body = srv.Requests().back().body;
  const std::string key = R"("text":)";
  return body.substr(body.find(key) + key.size());
}

TEST(TelegramSend, TextCutTo4000CodePoints) {
  LoopbackServer srv;
  Telegram t = TelegramTo(srv);
  const Alert whole = TextOfLength(4000);
  ASSERT_TRUE(t.Send(Context::Background(), whole).has_value());
  EXPECT_EQ(SentText(srv), JsonString(whole.Text("")) + "}");

  const Alert longer = TextOfLength(4001);
  ASSERT_TRUE(t.Send(Context::Background(), longer).has_value());
  const std::string text = longer.Text("");
  size_t cut = 0;
  // Walks 3999 code points and adds up their byte lengths, giving the byte offset to cut at. With
  // the ellipsis the sent text is again exactly 4000 code points.
  for (int i = 0; i < 3999; ++i) cut += util::DecodeRune(text, cut).len;
  EXPECT_EQ(SentText(srv), JsonString(text.substr(0, cut) + "…") + "}");
}

TEST(WebhookSend, PostsAlertAndTextWithTheSecretHeader) {
  LoopbackServer srv;
  Webhook w = WebhookTo(srv);
  w.BaseURL = "https://errors.example.com";
  Alert a = Checkout();
  a.Test = true;
  ASSERT_TRUE(w.Send(Context::Background(), a).has_value());
  auto got = srv.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/hooks/T0/B0");
  EXPECT_EQ(Header(got[0], "Content-Type"), "application/json");
  EXPECT_EQ(Header(got[0], "X-Alert-Secret"), kSecret);
  EXPECT_EQ(got[0].body,
            R"({"alert":)" + Json(a) + R"(,"text":)" + JsonString(a.Text(w.BaseURL)) + "}");
  EXPECT_EQ(w.Name(), "webhook");
}

TEST(WebhookSend, NoSecretNoHeader) {
  LoopbackServer srv;
  Webhook w = WebhookTo(srv);
  w.Secret = "";
  // A rejecting answer is needed here: its body passes through the scrubbing with an empty secret,
  // and "oops" must come out whole.
  srv.Answer(500, "oops");
  auto err = w.Send(Context::Background(), Checkout());
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text,
            "HTTP 500: oops");  // and the empty secret replaced nothing
  EXPECT_EQ(Header(srv.Requests()[0], "X-Alert-Secret"), "<absent>");
}

TEST(WebhookSend, StatusOutcomes) {
  // Two blanks and 298 letters fill the 300 characters that are quoted. The expected text has no
  // b, so the cut comes before the trimming; the other way round two of them would show.
  const std::string long_body = "  " + std::string(298, 'a') + std::string(100, 'b');
  const struct {
    int status;
    std::string body;
    bool ok;
    std::string want;  // error text; empty: any
  } cases[] = {
      {200, "fine", true, ""},
      {204, "", true, ""},
      {299, "", true, ""},
      {404, "not here\n", false, "HTTP 404: not here"},
      {500, " \n\t ", false, "HTTP 500: "},
      {500, long_body, false, "HTTP 500: " + std::string(298, 'a')},
      {302, "moved", false, "HTTP 302: moved"},
      // 1xx answers are interim in HTTP/1.1; a lone 199 never ends the exchange
      // well.
      {199, "early", false, ""},
  };
  LoopbackServer srv;
  const Webhook w = WebhookTo(srv);
  for (const auto &c : cases) {
    srv.Answer(c.status, c.body);
    auto r = w.Send(Context::Background(), Checkout());
    EXPECT_EQ(r.has_value(), c.ok) << c.status;
    if (!r && !c.want.empty()) {
      EXPECT_EQ(r.error().text, c.want) << c.status;
    }
  }
  // One request per case: neither the failures nor the 302 led to a second one.
  EXPECT_EQ(srv.Requests().size(), std::size(cases));
}

// The secret, the full URL and the bare path each become one marker. The full URL has to be
// replaced before its path; otherwise the path match would break it up and leave the host standing
// in front of the marker.
TEST(WebhookSend, RejectedAnswerEchoingSecretsIsScrubbed) {
  LoopbackServer srv;
  const Webhook w = WebhookTo(srv);
  srv.Answer(
      403, "bad secret " + std::string(kSecret) + " for " + w.URL + " (Cannot POST /hooks/T0/B0)");
  auto r = w.Send(Context::Background(), Checkout());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text,
            "HTTP 403: bad secret <redacted> for <redacted> "
            "(Cannot POST <redacted>)");
}

// After 295 dots the limit of 300 falls inside the eleven-character secret. Cutting first would
// leave five of its characters, which no longer match the secret. The marker is kept whole
// although it ends at 305, and the rest of the answer is dropped.
TEST(WebhookSend, SecretAcrossTheQuoteLimitLeavesNoPart) {
  LoopbackServer srv;
  const Webhook w = WebhookTo(srv);
  srv.Answer(400, std::string(295, '.') + kSecret + " and more");
  auto r = w.Send(Context::Background(), Checkout());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "HTTP 400: " + std::string(295, '.') + "<redacted>");
}

TEST(TelegramSend, RejectedAnswerEchoingTheTokenIsScrubbed) {
  LoopbackServer srv;
  srv.Answer(401, std::string(R"({"ok":false,"description":"Unauthorized: bot)") + kToken + "\"}");
  auto r = TelegramTo(srv).Send(Context::Background(), Checkout());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text,
            R"(HTTP 401: {"ok":false,"description":"Unauthorized: bot<redacted>"})");
}

TEST(ChannelSend, TransportFailureIsTheCauseAlone) {
  const std::string refusing = http_test::RefusingURL();
  Telegram t;
  t.Token = kToken;
  t.ChatID = "1";
  t.API = refusing;
  Webhook w;
  w.URL = refusing + "/hooks/" + kToken;
  w.Secret = kSecret;
  // The list type is spelled out because &t and &w have different pointer types, from which a
  // plain braced list could not deduce an element type.
  for (const Notifier *n : std::initializer_list<const Notifier *>{&t, &w}) {
    auto r = n->Send(Context::Background(), Checkout());
    ASSERT_FALSE(r.has_value()) << n->Name();
    // The text is curl's fixed message for the error code, which has no place for a URL, so the
    // token inside both targets cannot appear in it.
    EXPECT_EQ(r.error().text, curl_easy_strerror(CURLE_COULDNT_CONNECT)) << n->Name();
  }
}

// Three ways to a bad target: a line break inside the path, no scheme, and a blank in the path.
// The error is a fixed phrase, since quoting the target would reveal the token in it.
TEST(ChannelSend, TargetThatIsNoURLIsAnInvalidRequest) {
  Telegram t;
  t.Token = std::string(kToken) + "\n";  // a token read with its newline
  t.ChatID = "1";
  Webhook w;
  w.URL = std::string("hooks.example.com/") + kToken;
  w.Secret = kSecret;
  Webhook spaced;
  spaced.URL = std::string("http://hooks.example.com/a b/") + kToken;
  for (const Notifier *n : std::initializer_list<const Notifier *>{&t, &w, &spaced}) {
    auto r = n->Send(Context::Background(), Checkout());
    ASSERT_FALSE(r.has_value()) << n->Name();
    EXPECT_EQ(r.error().text, "invalid request") << n->Name();
  }
}

TEST(ChannelSend, SilentReceiverEndsAtTheClientLimit) {
  LoopbackServer srv;
  srv.Hang();
  auto r = WebhookTo(srv).Send(Context::WithTimeout(20 * util::kSecond), Checkout());
  ASSERT_FALSE(r.has_value());
  // The client's 500 ms end the exchange long before the context's 20 seconds, so the message is
  // curl's timeout and not the context's deadline text.
  EXPECT_EQ(r.error().text, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
  auto t = TelegramTo(srv).Send(Context::WithTimeout(20 * util::kSecond), Checkout());
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().text, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
}

TEST(ChannelSend, PastDeadlineFailsWithoutSending) {
  LoopbackServer srv;
  const Telegram t = TelegramTo(srv);
  const Webhook w = WebhookTo(srv);
  for (const Notifier *n : std::initializer_list<const Notifier *>{&t, &w}) {
    // A negative timeout puts the deadline one second in the past. The context's own error is
    // reported, and the empty request list below shows that it was checked before anything was
    // sent.
    auto r = n->Send(Context::WithTimeout(-util::kSecond), Checkout());
    ASSERT_FALSE(r.has_value()) << n->Name();
    EXPECT_EQ(r.error().text, "context deadline exceeded") << n->Name();
  }
  EXPECT_TRUE(srv.Requests().empty());
}

TEST(WebhookSend, UnencodableAlertIsNotSent) {
  LoopbackServer srv;
  Alert a = Checkout();
  a.Patterns[0].Baseline = std::numeric_limits<double>::quiet_NaN();
  // Encodes the same NaN directly to obtain the expected error, so the wording is not repeated
  // here. This concerns the webhook, whose body carries the alert as JSON; the Telegram body holds
  // the text alone.
  util::JsonWriter nan;
  nan.Double(a.Patterns[0].Baseline);
  auto r = WebhookTo(srv).Send(Context::Background(), a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, std::move(nan).Finish().error().text);
  EXPECT_TRUE(srv.Requests().empty());
}

}  // namespace
}  // namespace alerts
