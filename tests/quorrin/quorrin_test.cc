// quorrin end to end: the built program runs with a controlled environment
// against a Bot API stand-in and a webhook receiver on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http/loopback_server.h"
#include "testing/program.h"
#include "util/time.h"

namespace {

using http_test::LoopbackServer;

// The token and the secret are distinctive strings, so finding either in the output can only mean
// that it leaked there.
constexpr char kToken[] = "987654:QUORRIN-bot-token";
constexpr char kSecret[] = "webhook-shared-secret";

// Compared with the whole of stderr, so nothing else may be printed in that case.
constexpr char kNoChannel[] =
    "no channel configured (TELEGRAM_KEY + TELEGRAM_CHATID, or OTEL_ALERT_WEBHOOK_URL)\n";

// The test alert's text, as JSON string content.
constexpr char kTextJson[] =
    R"(TEST quorrin: 42 errors in 5m0s (baseline 1.0/window, excess 41)\n\n)"
    R"(NEW x42 (base 1.0) [service_defect]\n)"
    R"(HTTP 500 | /api/example | this is a test alert from harvelin\n)"
    R"((3 clients))";

using testing_program::Outcome;

// Runs quorrin with exactly the environment env and waits for it.
Outcome Quorrin(const std::map<std::string, std::string>& env) {
  // A missing binary is reported here with its path, before the checks on the outcome fail for a
  // less obvious reason.
  const std::filesystem::path bin = testing_program::BuiltProgram("cmd/quorrin/quorrin");
  EXPECT_TRUE(std::filesystem::exists(bin)) << bin;
  return testing_program::Run(bin, {}, env);
}

class QuorrinTest : public testing::Test {
 protected:
  // Returns a new map on each call, so a test can change or remove entries without affecting a
  // later call.
  std::map<std::string, std::string> BothChannels() const {
    return {
        {"TELEGRAM_KEY", kToken},
        {"TELEGRAM_CHATID", "-1009876"},
        {"OTEL_ALERT_TELEGRAM_API", bot_.URL()},
        {"OTEL_ALERT_WEBHOOK_URL", hook_.URL() + "/hooks/quorrin"},
        {"OTEL_ALERT_WEBHOOK_SECRET", kSecret},
    };
  }
  // No output of the program holds a secret.
  void ExpectNoSecrets(const Outcome& r) const {
    // The webhook's address counts as a secret too, because its path may hold a key; its common
    // beginning is searched for.
    for (const std::string& s :
         {std::string(kToken), std::string(kSecret), hook_.URL() + "/hooks"}) {
      EXPECT_EQ(r.out.find(s), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(s), std::string::npos) << r.err;
    }
  }

  // googletest builds a new fixture for each test, so the recorded requests start empty and a set
  // answer does not carry over.
  LoopbackServer bot_, hook_;
};

TEST_F(QuorrinTest, NoChannelConfigured) {
  // Half a channel is no channel: a token without a chat id or a secret without a URL is not
  // enough. A variable set to an empty string counts as unset.
  for (const auto& env : std::vector<std::map<std::string, std::string>>{
           {},
           {{"TELEGRAM_KEY", kToken}},
           {{"OTEL_ALERT_TELEGRAM_CHAT_ID", "1"}, {"OTEL_ALERT_WEBHOOK_SECRET", kSecret}},
           {{"OTEL_ALERT_WEBHOOK_URL", ""}, {"TELEGRAM_KEY", kToken}, {"TELEGRAM_CHATID", ""}},
       }) {
    const Outcome r = Quorrin(env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kNoChannel);
  }
}

TEST_F(QuorrinTest, BothChannelsSent) {
  const Outcome r = Quorrin(BothChannels());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "telegram: sent\nwebhook: sent\n");
  EXPECT_EQ(r.err, "");

  const auto bot = bot_.Requests();
  ASSERT_EQ(bot.size(), 1u);
  // The token is part of the request path, which is why an error message that quotes the URL would
  // expose it.
  EXPECT_EQ(bot[0].path, std::string("/bot") + kToken + "/sendMessage");
  // kTextJson is a raw string, so its \n is a backslash and a letter, already escaped as in the
  // body; it can be inserted without encoding.
  EXPECT_EQ(bot[0].body, std::string(R"({"chat_id":"-1009876","disable_web_page_preview":true,)") +
                             R"("text":")" + kTextJson + R"("})");

  const auto hook = hook_.Requests();
  ASSERT_EQ(hook.size(), 1u);
  EXPECT_EQ(hook[0].path, "/hooks/quorrin");
  // The count is asserted first because the next line dereferences the iterator that find returns.
  ASSERT_EQ(hook[0].headers.count("X-Alert-Secret"), 1u);
  EXPECT_EQ(hook[0].headers.find("X-Alert-Secret")->second, kSecret);
  EXPECT_EQ(hook[0].headers.find("Content-Type")->second, "application/json");

  const std::string& body = hook[0].body;
  // The id and the time differ from run to run, so only the start and the end of the body are
  // compared as text; the parsed fields cover the middle.
  EXPECT_EQ(body.rfind(R"({"alert":{"id":")", 0), 0u) << body;
  EXPECT_NE(body.find(R"(,"patterns":[{"category":"service_defect","rule":"status-5xx",)"
                      R"("new":true,"count":42,"baseline":1,"clients":3,)"
                      R"("what":"HTTP 500 | /api/example | this is a test alert from harvelin"}],)"
                      R"("test":true},"text":")" +
                      std::string(kTextJson) + R"("})"),
            std::string::npos)
      << body;

  const auto j = nlohmann::json::parse(body);
  const std::string at = j["alert"]["at"];
  const auto when = util::ParseRFC3339(at);
  ASSERT_TRUE(when.has_value()) << at;
  EXPECT_EQ(at.back(), 'Z');
  std::string base36;
  // The remainder gives the lowest digit first, so each digit is put in front. For 71: 71 % 36 =
  // 35 gives "z", then 71 / 36 = 1 gives "1", so the result is "1z".
  for (int64_t s = when->unix_sec; s > 0; s /= 36)
    base36.insert(base36.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[s % 36]);
  EXPECT_EQ(j["alert"]["id"], base36 + "-quorrin");
  const auto& spike = j["alert"]["spike"];
  EXPECT_EQ(spike["service"], "quorrin");
  EXPECT_EQ(spike["windowEnd"], at);
  // The window is the five minutes that end at the alert's time, matching the "5m0s" of the text.
  EXPECT_EQ(spike["windowStart"], util::FormatRFC3339Nano(util::Add(*when, -5 * util::kMinute)));
  EXPECT_EQ(spike["errorCount"], 42);
  EXPECT_EQ(spike["baselineMean"], 1);
  EXPECT_EQ(spike["excess"], 41);
  ASSERT_EQ(spike["patterns"].size(), 1u);
  const auto& p = spike["patterns"][0];
  EXPECT_EQ(p["signature"], "test");
  EXPECT_EQ(p["novel"], true);
  EXPECT_EQ(p["clients"], 3);
  EXPECT_EQ(p["example"]["Service"], "quorrin");
  EXPECT_EQ(p["example"]["Kind"], "span");
  EXPECT_EQ(p["example"]["StatusCode"], 500);
  EXPECT_EQ(p["example"]["Route"], "/api/example");
  // The example is made up and not a stored event: its time stays at the zero value, and IsError
  // stays false although the status is 500.
  EXPECT_EQ(p["example"]["Timestamp"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(p["example"]["IsError"], false);
}

TEST_F(QuorrinTest, BaseURLAddsTheIssuesLink) {
  auto env = BothChannels();
  // Both trailing slashes must go before "/issues" is added, or the link would contain a triple
  // slash.
  env["OTEL_ALERT_BASE_URL"] = "https://errors.example.com//";
  const Outcome r = Quorrin(env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(bot_.Requests().at(0).body,
            std::string(R"({"chat_id":"-1009876","disable_web_page_preview":true,)") +
                R"("text":")" + kTextJson + R"(\n\nhttps://errors.example.com/issues"})");
}

TEST_F(QuorrinTest, OneChannelFailingStillTriesTheOthers) {
  // The reply repeats the token, as a service might in its error text. The token has to be
  // replaced and the final newline trimmed before the line is printed.
  bot_.Answer(401, std::string(R"({"ok":false,"error_code":401,"description":"Unauthorized bot)") +
                       kToken + "\"}\n");
  const Outcome r = Quorrin(BothChannels());
  // One failed channel is enough for status 1, even though the other one sent.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "telegram: FAILED: HTTP 401: "
            R"({"ok":false,"error_code":401,"description":"Unauthorized bot<redacted>"})"
            "\nwebhook: sent\n");
  EXPECT_EQ(hook_.Requests().size(), 1u);
  ExpectNoSecrets(r);
}

TEST_F(QuorrinTest, FailuresNeverShowSecrets) {
  auto env = BothChannels();
  env["OTEL_ALERT_TELEGRAM_API"] = http_test::RefusingURL();  // token in the path of a dead target
  env["OTEL_ALERT_WEBHOOK_URL"] = hook_.URL() + "/hooks/" + kSecret + " x";  // not a valid URL
  // One target refuses the connection and the other URL is rejected before any request because of
  // the space. Neither message may quote its URL.
  const Outcome r = Quorrin(env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "telegram: FAILED: Couldn't connect to server\nwebhook: FAILED: invalid request\n");
  ExpectNoSecrets(r);

  env = BothChannels();
  // The answer quotes the webhook path and the secret separately, so each needs its own
  // replacement. Telegram works again here because the map was built anew.
  hook_.Answer(404, "Cannot POST /hooks/quorrin (secret " + std::string(kSecret) + ")");
  const Outcome echoed = Quorrin(env);
  EXPECT_EQ(echoed.status, 1);
  EXPECT_EQ(
      echoed.out,
      "telegram: sent\nwebhook: FAILED: HTTP 404: Cannot POST <redacted> (secret <redacted>)\n");
  ExpectNoSecrets(echoed);
}

TEST_F(QuorrinTest, DryRunStillSends) {
  auto env = BothChannels();
  // The variable has no effect on this program: the test alert is sent although it is set.
  env["OTEL_ALERT_DRY_RUN"] = "true";
  const Outcome r = Quorrin(env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "telegram: sent\nwebhook: sent\n");
  EXPECT_EQ(bot_.Requests().size(), 1u);
  EXPECT_EQ(hook_.Requests().size(), 1u);
}

// Runs into the default client's 15-second limit, well inside the 20-second
// deadline of the send: the cause is the client's time limit.
TEST_F(QuorrinTest, SilentWebhookEndsAtTheDefaultClientLimit) {
  hook_.Hang();
  auto env = BothChannels();
  // The chat id alone does not make a channel, so the webhook is the only one left and the output
  // has a single line.
  env.erase("TELEGRAM_KEY");
  const Outcome r = Quorrin(env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "webhook: FAILED: Timeout was reached\n");
  EXPECT_TRUE(bot_.Requests().empty());
}

}  // namespace
