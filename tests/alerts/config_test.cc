/*
 * Tests how ConfigFromEnv turns environment variables into a Config and how Config::Notifiers
 * builds notification channels from it. The fixture clears the listed variables before a test and
 * restores them afterwards, so the tests do not depend on the caller's environment or on each
 * other. Within a test, Set changes the process environment and a fresh ConfigFromEnv call picks
 * the change up. Unusable numbers and durations are expected to give the default instead of an
 * error.
 */
#include "alerts/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace alerts {
namespace {

// A variable that a test sets must be listed here, or its value would leak into later tests.
constexpr const char* kVars[] = {
    "OTEL_ALERT_DRY_RUN",
    "OTEL_ALERT_INTERVAL",
    "OTEL_ALERT_WINDOW",
    "OTEL_ALERT_BASELINE_WINDOWS",
    "OTEL_ALERT_COOLDOWN",
    "OTEL_ALERT_MIN_EXCESS",
    "OTEL_ALERT_LAG",
    "OTEL_ALERT_BASE_URL",
    "OTEL_ALERT_TELEGRAM_TOKEN",
    "TELEGRAM_KEY",
    "OTEL_ALERT_TELEGRAM_CHAT_ID",
    "TELEGRAM_CHATID",
    "OTEL_ALERT_TELEGRAM_THREAD_ID",
    "OTEL_ALERT_TELEGRAM_API",
    "OTEL_ALERT_WEBHOOK_URL",
    "OTEL_ALERT_WEBHOOK_SECRET",
};

// Every test starts from an environment without the alerting variables and
// leaves the process environment as it found it.
class ConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* k : kVars) {
      const char* v = std::getenv(k);
      // The value is copied into a string before unsetenv, as the pointer from getenv may not
      // survive a change of the environment. Nullopt records a variable that was unset, as
      // distinct from one set to empty.
      saved_.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(k);
    }
  }
  void TearDown() override {
    for (const auto& [k, v] : saved_) {
      if (v) {
        setenv(k, v->c_str(), 1);
      } else {
        // Removes what the test may have set, since this variable did not exist before.
        unsetenv(k);
      }
    }
  }
  static void Set(const char* k, const std::string& v) { setenv(k, v.c_str(), 1); }

 private:
  // The names may be kept as bare pointers because they point to string literals in kVars.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(ConfigTest, Defaults) {
  const Config c = ConfigFromEnv();
  EXPECT_FALSE(c.DryRun);
  EXPECT_EQ(c.Interval, util::kMinute);
  EXPECT_EQ(c.Window, 5 * util::kMinute);
  EXPECT_EQ(c.BaselineWindows, 36);
  EXPECT_EQ(c.Cooldown, 30 * util::kMinute);
  EXPECT_EQ(c.MinExcess, 10);
  EXPECT_EQ(c.Multiple, 3);
  EXPECT_EQ(c.Lag, 30 * util::kSecond);
  EXPECT_EQ(c.BaseURL, "");
  EXPECT_EQ(c.TelegramToken, "");
  EXPECT_EQ(c.WebhookURL, "");
  // With no variables set, neither channel has its settings, so no notifier is built.
  EXPECT_TRUE(c.Notifiers().empty());
}

TEST_F(ConfigTest, Durations) {
  // The default of five minutes marks a refused value. Values that parse but are not positive are
  // refused as well, so zero cannot be used to switch the window off. 3000000h would be 1.08e19
  // ns, above the int64 limit of about 9.22e18.
  const struct {
    const char* value;
    util::Duration want;
  } cases[] = {
      {"10", 5 * util::kMinute},  // no unit
      {"10m", 10 * util::kMinute},
      {"-1m", 5 * util::kMinute},  // not positive
      {"0s", 5 * util::kMinute},
      {"0", 5 * util::kMinute},
      {"", 5 * util::kMinute},
      {" 10m", 5 * util::kMinute},  // taken as it stands: no trimming
      {"10M", 5 * util::kMinute},
      {"1h30m", 90 * util::kMinute},
      {"1.5h", 90 * util::kMinute},
      {"300ms", 300 * util::kMillisecond},
      {"2\u00b5s", 2 * util::kMicrosecond},
      {"+.5s", 500 * util::kMillisecond},
      {"3000000h", 5 * util::kMinute},  // beyond the nanosecond range
  };
  for (const auto& c : cases) {
    Set("OTEL_ALERT_WINDOW", c.value);
    EXPECT_EQ(ConfigFromEnv().Window, c.want) << "'" << c.value << "'";
  }
  // The other duration settings are given values unlike their defaults and unlike each other, so a
  // mixed-up variable would show.
  Set("OTEL_ALERT_INTERVAL", "90s");
  Set("OTEL_ALERT_COOLDOWN", "1h");
  Set("OTEL_ALERT_LAG", "45s");
  const Config c = ConfigFromEnv();
  EXPECT_EQ(c.Interval, 90 * util::kSecond);
  EXPECT_EQ(c.Cooldown, util::kHour);
  EXPECT_EQ(c.Lag, 45 * util::kSecond);
}

TEST_F(ConfigTest, Integers) {
  // Here 10 is the default and marks a refused value: zero, negatives, fractions, stray blanks and
  // a lone sign. The two long numbers sit on either side of the int64 limit, the first being
  // accepted and the next one refused rather than clamped.
  const struct {
    const char* value;
    int64_t want;
  } cases[] = {
      {"0", 10},
      {"-3", 10},
      {"abc", 10},
      {"7.5", 10},
      {"7 ", 10},
      {"", 10},
      {"+7", 7},
      {"7", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 10},
      {"+", 10},
  };
  for (const auto& c : cases) {
    Set("OTEL_ALERT_MIN_EXCESS", c.value);
    EXPECT_EQ(ConfigFromEnv().MinExcess, c.want) << "'" << c.value << "'";
  }
  Set("OTEL_ALERT_BASELINE_WINDOWS", "12");
  EXPECT_EQ(ConfigFromEnv().BaselineWindows, 12);
}

// The comparison is exact in case and blanks, so any other spelling leaves dry run off.
TEST_F(ConfigTest, DryRunOnlyForExactlyTrue) {
  for (const char* v : {"True", "TRUE", "1", "yes", " true"}) {
    Set("OTEL_ALERT_DRY_RUN", v);
    EXPECT_FALSE(ConfigFromEnv().DryRun) << v;
  }
  Set("OTEL_ALERT_DRY_RUN", "true");
  EXPECT_TRUE(ConfigFromEnv().DryRun);
}

TEST_F(ConfigTest, TelegramSettingsFallBackToTheShortNames) {
  Set("TELEGRAM_KEY", "key");
  Set("TELEGRAM_CHATID", "chat");
  // An empty value counts as unset and must not hide the short name.
  Set("OTEL_ALERT_TELEGRAM_TOKEN", "");
  EXPECT_EQ(ConfigFromEnv().TelegramToken, "key");
  EXPECT_EQ(ConfigFromEnv().TelegramChatID, "chat");
  Set("OTEL_ALERT_TELEGRAM_TOKEN", "token\n");  // taken with its newline
  // Both names are now set for both settings, and the long one wins.
  Set("OTEL_ALERT_TELEGRAM_CHAT_ID", "-100");
  EXPECT_EQ(ConfigFromEnv().TelegramToken, "token\n");
  EXPECT_EQ(ConfigFromEnv().TelegramChatID, "-100");
}

// A Config keeps its own values, so changing the environment after ConfigFromEnv has returned does
// not reach it.
TEST_F(ConfigTest, ValuesAreReadOnce) {
  Set("OTEL_ALERT_BASE_URL", "https://a.example");
  const Config c = ConfigFromEnv();
  Set("OTEL_ALERT_BASE_URL", "https://b.example");
  EXPECT_EQ(c.BaseURL, "https://a.example");
}

// Telegram needs both a token and a chat, and a webhook needs a URL; a secret alone does not make
// one. The secret stays set for the second half, where the chat is present without the token.
TEST_F(ConfigTest, HalfConfiguredChannelsAreIgnored) {
  Set("TELEGRAM_KEY", "key");
  Set("OTEL_ALERT_WEBHOOK_SECRET", "s");
  EXPECT_TRUE(ConfigFromEnv().Notifiers().empty());
  unsetenv("TELEGRAM_KEY");
  Set("TELEGRAM_CHATID", "chat");
  EXPECT_TRUE(ConfigFromEnv().Notifiers().empty());
}

TEST_F(ConfigTest, NotifiersTelegramFirstWithTheSettings) {
  Set("TELEGRAM_KEY", "key");
  Set("TELEGRAM_CHATID", "chat");
  Set("OTEL_ALERT_TELEGRAM_THREAD_ID", "not a number");
  Set("OTEL_ALERT_WEBHOOK_URL", "https://hooks.example/x");
  Set("OTEL_ALERT_WEBHOOK_SECRET", "s");
  Set("OTEL_ALERT_BASE_URL", "https://errors.example");
  const Config c = ConfigFromEnv();
  EXPECT_EQ(c.Multiple, 3);
  auto ns = c.Notifiers();
  // This must be an ASSERT: the lines below index both elements.
  ASSERT_EQ(ns.size(), 2u);
  // t and w only borrow from ns, which owns the notifiers. A pointer cast gives null for the wrong
  // type, and the ASSERTs then stop the test before it is dereferenced.
  const auto* t = dynamic_cast<const Telegram*>(ns[0].get());
  const auto* w = dynamic_cast<const Webhook*>(ns[1].get());
  ASSERT_NE(t, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(t->Token, "key");
  EXPECT_EQ(t->ChatID, "chat");
  EXPECT_EQ(t->ThreadID, "not a number");  // judged only when sending
  EXPECT_EQ(t->BaseURL, "https://errors.example");
  EXPECT_EQ(t->API, "");
  EXPECT_EQ(t->Client, nullptr);
  EXPECT_EQ(w->URL, "https://hooks.example/x");
  EXPECT_EQ(w->Secret, "s");
  EXPECT_EQ(w->BaseURL, "https://errors.example");
  EXPECT_EQ(w->Client, nullptr);
}

TEST_F(ConfigTest, SelfHostedBotAPI) {
  Set("TELEGRAM_KEY", "key");
  Set("TELEGRAM_CHATID", "chat");
  Set("OTEL_ALERT_TELEGRAM_API", "http://127.0.0.1:8081");
  // The Config is a temporary that is gone after this statement, so the notifiers must not depend
  // on it.
  auto ns = ConfigFromEnv().Notifiers();
  ASSERT_EQ(ns.size(), 1u);
  // Casting to a reference throws on a wrong type, which also fails the test.
  EXPECT_EQ(dynamic_cast<const Telegram&>(*ns[0]).API, "http://127.0.0.1:8081");
}

}  // namespace
}  // namespace alerts
