// Alerting settings, read once from the environment.
//
// A variable set to the empty string counts as unset; values are taken as
// they stand (no trimming, no change of case). Unusable numbers and
// durations fall back to their defaults in silence.
#ifndef VELDER_ALERTS_CONFIG_H_
#define VELDER_ALERTS_CONFIG_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "alerts/notify.h"
#include "util/time.h"

namespace alerts {

struct Config {
  bool DryRun = false;           // OTEL_ALERT_DRY_RUN is exactly "true"
  util::Duration Interval = 0;   // OTEL_ALERT_INTERVAL, 1m
  util::Duration Window = 0;     // OTEL_ALERT_WINDOW, 5m
  int64_t BaselineWindows = 0;   // OTEL_ALERT_BASELINE_WINDOWS, 36
  util::Duration Cooldown = 0;   // OTEL_ALERT_COOLDOWN, 30m
  int64_t MinExcess = 0;         // OTEL_ALERT_MIN_EXCESS, 10
  double Multiple = 3;           // fixed
  util::Duration Lag = 0;        // OTEL_ALERT_LAG, 30s
  std::string BaseURL;           // OTEL_ALERT_BASE_URL
  std::string TelegramToken;     // OTEL_ALERT_TELEGRAM_TOKEN, else TELEGRAM_KEY; secret
  std::string TelegramChatID;    // OTEL_ALERT_TELEGRAM_CHAT_ID, else TELEGRAM_CHATID
  std::string TelegramThreadID;  // OTEL_ALERT_TELEGRAM_THREAD_ID
  std::string TelegramAPI;       // OTEL_ALERT_TELEGRAM_API: a self-hosted Bot API base
  std::string WebhookURL;        // OTEL_ALERT_WEBHOOK_URL; secret
  std::string WebhookSecret;     // OTEL_ALERT_WEBHOOK_SECRET; secret

  // The configured channels: Telegram (token and chat both set), then the
  // webhook (URL set). Each gets the 15-second default HTTP client.
  std::vector<std::unique_ptr<Notifier>> Notifiers() const;
};

// Reads every variable once; later changes of the environment do not reach
// the record. Never fails.
Config ConfigFromEnv();

}  // namespace alerts

#endif  // VELDER_ALERTS_CONFIG_H_
