#include "alerts/config.h"

#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "util/number.h"

namespace alerts {
namespace {

// The variable's value; unset reads as empty.
std::string env(const char* key) {
  const char* v = std::getenv(key);
  return v == nullptr ? std::string() : std::string(v);
}

// The value of the first variable that is not empty, or "".
std::string firstEnv(std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (std::string v = env(k); !v.empty()) return v;
  }
  return {};
}

// A duration such as 90s, 1h30m, 1.5h or 300ms; def when it does not parse
// or is not positive.
util::Duration envDuration(const char* key, util::Duration def) {
  const auto d = util::ParseDuration(env(key));
  return d && *d > 0 ? *d : def;
}

// A decimal integer; def when it does not parse or is not positive.
int64_t envInt(const char* key, int64_t def) {
  const auto n = util::ParseInt64(env(key));
  return n && *n > 0 ? *n : def;
}

}  // namespace

Config ConfigFromEnv() {
  Config c;
  c.DryRun = env("OTEL_ALERT_DRY_RUN") == "true";
  c.Interval = envDuration("OTEL_ALERT_INTERVAL", util::kMinute);
  c.Window = envDuration("OTEL_ALERT_WINDOW", 5 * util::kMinute);
  c.BaselineWindows = envInt("OTEL_ALERT_BASELINE_WINDOWS", 36);
  c.Cooldown = envDuration("OTEL_ALERT_COOLDOWN", 30 * util::kMinute);
  c.MinExcess = envInt("OTEL_ALERT_MIN_EXCESS", 10);
  c.Lag = envDuration("OTEL_ALERT_LAG", 30 * util::kSecond);
  c.BaseURL = env("OTEL_ALERT_BASE_URL");
  c.TelegramToken = firstEnv({"OTEL_ALERT_TELEGRAM_TOKEN", "TELEGRAM_KEY"});
  c.TelegramChatID = firstEnv({"OTEL_ALERT_TELEGRAM_CHAT_ID", "TELEGRAM_CHATID"});
  c.TelegramThreadID = env("OTEL_ALERT_TELEGRAM_THREAD_ID");
  c.TelegramAPI = env("OTEL_ALERT_TELEGRAM_API");
  c.WebhookURL = env("OTEL_ALERT_WEBHOOK_URL");
  c.WebhookSecret = env("OTEL_ALERT_WEBHOOK_SECRET");
  return c;
}

std::vector<std::unique_ptr<Notifier>> Config::Notifiers() const {
  std::vector<std::unique_ptr<Notifier>> out;
  if (!TelegramToken.empty() && !TelegramChatID.empty()) {
    auto t = std::make_unique<Telegram>();
    t->Token = TelegramToken;
    t->ChatID = TelegramChatID;
    t->ThreadID = TelegramThreadID;
    t->BaseURL = BaseURL;
    t->API = TelegramAPI;
    out.push_back(std::move(t));
  }
  if (!WebhookURL.empty()) {
    auto w = std::make_unique<Webhook>();
    w->URL = WebhookURL;
    w->Secret = WebhookSecret;
    w->BaseURL = BaseURL;
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace alerts
