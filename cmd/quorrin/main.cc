// quorrin sends one synthetic test alert through every notification channel
// configured in the environment and reports, per channel, whether delivery
// worked. It reads no event store: only the channels are real.
//
// Exit status: 0 when every channel accepted the alert, 1 when at least one
// failed (all are tried), 2 when no channel is configured.
#include <cstdio>
#include <string>

#include "alerts/config.h"
#include "alerts/notify.h"
#include "features/features.h"
#include "util/context.h"
#include "util/time.h"

namespace {

// Each channel gets its own deadline; the default HTTP client's 15-second
// limit usually ends a hanging exchange first.
constexpr util::Duration kSendDeadline = 20 * util::kSecond;

// A made-up spike of the service "quorrin": 42 errors in the five minutes
// before now against a baseline of 1, all of one new pattern.
features::Spike SyntheticSpike(util::Time now) {
  features::Event example;
  example.Service = "quorrin";
  example.Kind = "span";
  example.StatusCode = 500;
  example.Route = "/api/example";
  example.Message = "this is a test alert from harvelin";

  features::PatternDelta p;
  p.Signature = "test";
  p.Count = 42;
  p.BaselineMean = 1;
  p.Excess = 41;
  p.Novel = true;
  p.Clients = 3;
  p.Example = example;

  features::Spike s;
  s.Service = "quorrin";
  s.WindowStart = util::Add(now, -5 * util::kMinute);
  s.WindowEnd = now;
  s.ErrorCount = 42;
  s.BaselineMean = 1;
  s.Excess = 41;
  s.Patterns.push_back(std::move(p));
  return s;
}

}  // namespace

int main() {
  const alerts::Config cfg = alerts::ConfigFromEnv();
  const auto notifiers = cfg.Notifiers();
  if (notifiers.empty()) {
    std::fputs(
        "no channel configured (TELEGRAM_KEY + TELEGRAM_CHATID, or OTEL_ALERT_WEBHOOK_URL)\n",
        stderr);
    return 2;
  }

  const util::Time now = util::Now().UTC();
  alerts::Alert a = alerts::NewAlert(SyntheticSpike(now), now);
  a.Test = true;

  bool failed = false;
  for (const auto& n : notifiers) {
    const util::Context ctx = util::Context::WithTimeout(kSendDeadline);
    const util::Status sent = n->Send(ctx, a);
    ctx.Cancel();
    // Written whole, since an answer quoted in the error may hold any byte.
    std::string line = n->Name();
    line += sent ? ": sent\n" : ": FAILED: " + sent.error().text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    failed = failed || !sent;
  }
  return failed ? 1 : 0;
}
