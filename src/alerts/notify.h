// Alerts and their delivery: the alert record built from one spike, its
// plain-text message and JSON form, and the notification channels (Telegram
// bot chat, webhook) that deliver it with one HTTP POST each.
//
// A channel's error text never holds its secrets (bot token, webhook URL,
// webhook secret): they are replaced by "<redacted>", and a transport failure
// is reported by its cause alone.
#ifndef VELDER_ALERTS_NOTIFY_H_
#define VELDER_ALERTS_NOTIFY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "features/features.h"
#include "http/client.h"
#include "util/context.h"
#include "util/error.h"
#include "util/json.h"
#include "util/time.h"

namespace alerts {

// One pattern of an alert's spike, as people read it.
struct PatternReport {
  std::string Category = {};  // triage category of the pattern's example event
  std::string Rule = {};      // the triage rule that decided it
  bool New = false;           // the pattern's Novel flag
  int64_t Count = 0;
  double Baseline = 0;  // the pattern's baseline mean per window
  int64_t Clients = 0;
  std::string UAClass = {};  // the example's user-agent class, only when a bot class
  std::string What = {};     // one-line description of the example event
};

struct Alert {
  std::string ID;  // base-36 Unix second of At, "-", service with blanks as "_"
  util::Time At;
  features::Spike Spike;
  std::vector<PatternReport> Patterns;  // one per spike pattern, in order
  bool Test = false;                    // a synthetic alert

  // The message every channel sends: a header line, one block per pattern
  // and, when baseURL is not empty, a link to baseURL's /issues. Plain text.
  std::string Text(std::string_view baseURL) const;
};

// The alert for spike, raised at `at`; Test is false. Pure.
Alert NewAlert(const features::Spike& spike, util::Time at);

// JSON forms: members in declaration order under the keys "category",
// "rule", "new", "count", "baseline", "clients" (left out when 0), "uaClass"
// (left out when empty), "what"; and "id", "at", "spike", "patterns" (null
// when empty), "test" (only when true).
void WriteJson(util::JsonWriter* w, const PatternReport& p);
void WriteJson(util::JsonWriter* w, const Alert& a);

// A notification channel. Implementations hold settings only, so one may be
// used from several threads when its HTTP client allows it.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Fixed channel name for reports to the operator.
  virtual std::string Name() const = 0;
  // Delivers a; ctx carries the caller's deadline and cancellation. Never
  // retries and never writes to any output.
  virtual util::Status Send(const util::Context& ctx, const Alert& a) const = 0;
};

// Posts the alert text (cut to 4000 code points) to a chat through the Bot
// API method sendMessage.
struct Telegram : Notifier {
  std::string Token;     // bot token; part of the request path; secret
  std::string ChatID;    // sent as a JSON string, exactly as configured
  std::string ThreadID;  // forum topic; sent only when it reads as an int64
  std::string BaseURL;   // base of the issues link in the text
  std::string API;       // Bot API base before "/bot"; empty: the public one
  // Empty: a fresh client with a 15-second limit for each send.
  std::shared_ptr<const http::Client> Client;

  std::string Name() const override { return "telegram"; }
  util::Status Send(const util::Context& ctx, const Alert& a) const override;
};

// Posts {"alert": <the alert's JSON>, "text": <its text>} to URL, with the
// header "X-Alert-Secret" when Secret is set.
struct Webhook : Notifier {
  std::string URL;      // secret as a whole
  std::string Secret;   // shared secret; empty: no header
  std::string BaseURL;  // base of the issues link in the text
  // Empty: a fresh client with a 15-second limit for each send.
  std::shared_ptr<const http::Client> Client;

  std::string Name() const override { return "webhook"; }
  util::Status Send(const util::Context& ctx, const Alert& a) const override;
};

// The public Bot API endpoint, used when Telegram::API is empty.
inline constexpr std::string_view kTelegramAPI = "https://api.telegram.org";

}  // namespace alerts

#endif  // VELDER_ALERTS_NOTIFY_H_
