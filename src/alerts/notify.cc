#include "alerts/notify.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>

#include "alerts/filter.h"
#include "uaclass/uaclass.h"
#include "util/number.h"
#include "util/text.h"

namespace alerts {
namespace {

// Longest Telegram message, in code points.
constexpr size_t kTelegramMax = 4000;
// Overall limit of the client a notifier makes when it was given none.
constexpr util::Duration kDefaultTimeout = 15 * util::kSecond;
// Bytes of a rejected answer quoted in the error.
constexpr size_t kQuoteBytes = 300;
constexpr std::string_view kRedacted = "<redacted>";

// Base 36 of the Unix second of `at`, "-", and the service with every blank
// as "_". Depends only on the second and the service: not a unique key.
std::string alertID(const features::Spike& s, util::Time at) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  const bool neg = at.unix_sec < 0;
  uint64_t u = neg ? -static_cast<uint64_t>(at.unix_sec) : static_cast<uint64_t>(at.unix_sec);
  char buf[16];
  int w = sizeof buf;
  do {
    buf[--w] = kDigits[u % 36];
    u /= 36;
  } while (u > 0);
  if (neg) buf[--w] = '-';
  std::string id(buf + w, sizeof buf - w);
  id += '-';
  for (char c : s.Service.view()) id += c == ' ' ? '_' : c;
  return id;
}

// s when it holds at most n code points (each byte of an invalid sequence
// counting as one); otherwise its first n-1 code points, invalid bytes as
// U+FFFD, and "…". Requires n >= 1.
std::string truncate(std::string_view s, size_t n) {
  if (util::CodePoints(s) <= n) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  for (size_t kept = 0; kept + 1 < n; ++kept) {
    const util::Rune r = util::DecodeRune(s, i);
    if (r.valid) {
      out.append(s.data() + i, r.len);
    } else {
      util::AppendRune(&out, util::kReplacementChar);
    }
    i += r.len;
  }
  out += "…";
  return out;
}

std::string_view plural(int64_t n) { return n == 1 ? "" : "s"; }

// "HTTP <status> | <route or span name> | <exception type> | <message>",
// leaving out what is empty, and the message also when it merely repeats
// the span name.
std::string describe(const features::Event& e) {
  std::string out;
  auto part = [&out](std::string_view p) {
    if (!out.empty()) out += " | ";
    out += p;
  };
  if (e.StatusCode != 0) part("HTTP " + std::to_string(e.StatusCode));
  if (!e.Route.empty()) {
    part(e.Route);
  } else if (!e.SpanName.empty()) {
    part(e.SpanName);
  }
  if (!e.ExceptionType.empty()) part(e.ExceptionType);
  if (!e.Message.empty() && e.Message != e.SpanName) part(truncate(e.Message, 120));
  return out.empty() ? "(no detail)" : out;
}

// d rounded to the nearest minute, halves away from zero, saturating at the
// ends of the Duration range.
util::Duration roundToMinute(util::Duration d) {
  const util::Duration m = util::kMinute;
  util::Duration r = d % m;
  util::Duration out;
  if (d < 0) {
    r = -r;
    if (r + r < m) return d + r;
    return __builtin_sub_overflow(d, m - r, &out) ? INT64_MIN : out;
  }
  if (r + r < m) return d - r;
  return __builtin_add_overflow(d, m - r, &out) ? INT64_MAX : out;
}

// printf's %.<prec>f (ties to even), but NaN and the infinities written as
// NaN, +Inf and -Inf rather than printf's "nan" and "inf".
std::string fixed(double v, int prec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return util::StrFormat("%.*f", prec, v);
}

// s with every occurrence of each non-empty secret replaced by "<redacted>".
std::string scrub(std::string_view s, std::initializer_list<std::string_view> secrets) {
  std::string out(s);
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (size_t pos = out.find(secret); pos != std::string::npos;
         pos = out.find(secret, pos + kRedacted.size())) {
      out.replace(pos, secret.size(), kRedacted);
    }
  }
  return out;
}

// The first kQuoteBytes of a rejected answer, trimmed and scrubbed. A secret
// that begins inside the quote and runs past its end is cut off whole, so
// that its first bytes cannot slip through the scrubbing.
std::string quote(std::string_view body, std::initializer_list<std::string_view> secrets) {
  size_t end = std::min(body.size(), kQuoteBytes);
  bool cut = false;
  for (bool again = true; again;) {
    again = false;
    for (std::string_view secret : secrets) {
      if (secret.empty() || end == 0) continue;
      const size_t from = end > secret.size() ? end - secret.size() + 1 : 0;
      const size_t pos = body.find(secret, from);
      if (pos != std::string_view::npos && pos < end) {
        end = pos;
        cut = again = true;
      }
    }
  }
  std::string q(body.substr(0, end));
  if (cut) q += kRedacted;
  return scrub(util::TrimSpace(q), secrets);
}

// "content-type" -> "Content-Type": the first letter and each letter after
// a hyphen in upper case, the rest in lower case.
std::string canonicalHeader(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

// One POST of body as JSON to target. Errors: the encoder's own message;
// "invalid request" for a target that is no URL; the transport failure's
// cause; or "HTTP <status>: <quote of the answer>" for a status outside
// 200-299. Every text but the encoder's passes through scrub.
util::Status postJSON(const util::Context& ctx, const http::Client& client,
                      const std::string& target, const std::map<std::string, std::string>* headers,
                      util::JsonWriter body, std::initializer_list<std::string_view> secrets) {
  auto encoded = std::move(body).Finish();
  if (!encoded) return std::unexpected(std::move(encoded.error()));

  std::map<std::string, std::string> merged = {{"Content-Type", "application/json"}};
  if (headers != nullptr) {
    for (const auto& [name, value] : *headers) merged[canonicalHeader(name)] = value;
  }
  const http::Headers sent(merged.begin(), merged.end());

  auto resp = client.Post(ctx, target, sent, *encoded);
  if (!resp) return util::Fail(scrub(resp.error().text, secrets));
  if (resp->status / 100 == 2) return {};
  return util::Fail("HTTP " + std::to_string(resp->status) + ": " + quote(resp->body, secrets));
}

// The part of a URL from its path on (without a fragment, which is never
// sent), when it is more than "/": a receiver that echoes the path it was
// asked for would otherwise show the token many webhook URLs carry there.
std::string_view urlPath(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const size_t start = url.find_first_of("/?#", scheme + 3);
  if (start == std::string_view::npos) return {};
  std::string_view rest = url.substr(start);
  rest = rest.substr(0, rest.find('#'));
  return rest.size() > 1 ? rest : std::string_view();
}

http::Client defaultClient() {
  return http::Client(http::ClientOptions{.timeout = kDefaultTimeout});
}

}  // namespace

Alert NewAlert(const features::Spike& spike, util::Time at) {
  Alert a;
  a.ID = alertID(spike, at);
  a.At = at;
  a.Spike = spike;
  a.Patterns.reserve(spike.Patterns.size());
  for (const features::PatternDelta& p : spike.Patterns) {
    const triage::Result t = TriageOf(p.Example);
    PatternReport r;
    r.Category = t.Category;
    r.Rule = std::string(t.Rule);
    r.New = p.Novel;
    r.Count = p.Count;
    r.Baseline = p.BaselineMean;
    r.Clients = p.Clients;
    if (uaclass::IsBot(p.Example.UAClass)) r.UAClass = p.Example.UAClass.str();
    r.What = describe(p.Example);
    a.Patterns.push_back(std::move(r));
  }
  return a;
}

std::string Alert::Text(std::string_view baseURL) const {
  std::string out = Test ? "TEST " : "ALERT ";
  out += Spike.Service;
  out += ": " + std::to_string(Spike.ErrorCount) + " errors in ";
  out += util::FormatDuration(roundToMinute(util::Sub(Spike.WindowEnd, Spike.WindowStart)));
  out += " (baseline " + fixed(Spike.BaselineMean, 1) + "/window, excess " +
         fixed(Spike.Excess, 0) + ")\n";
  for (const PatternReport& p : Patterns) {
    out += p.New ? "\nNEW x" : "\nrising x";
    out += std::to_string(p.Count) + " (base " + fixed(p.Baseline, 1) + ") [" + p.Category + "]\n" +
           p.What;
    std::string extra;
    if (p.Clients > 0)
      extra = std::to_string(p.Clients) + " client" + std::string(plural(p.Clients));
    if (!p.UAClass.empty()) extra += (extra.empty() ? "" : ", ") + p.UAClass;
    if (!extra.empty()) out += "\n(" + extra + ")";
    out += '\n';
  }
  if (!baseURL.empty()) {
    out += '\n';
    out += util::TrimRight(baseURL, '/');
    out += "/issues";
  }
  return std::string(util::TrimSpace(out));
}

void WriteJson(util::JsonWriter* w, const PatternReport& p) {
  w->BeginObject();
  w->Key("category"), w->String(p.Category);
  w->Key("rule"), w->String(p.Rule);
  w->Key("new"), w->Bool(p.New);
  w->Key("count"), w->Int(p.Count);
  w->Key("baseline"), w->Double(p.Baseline);
  if (p.Clients != 0) w->Key("clients"), w->Int(p.Clients);
  if (!p.UAClass.empty()) w->Key("uaClass"), w->String(p.UAClass);
  w->Key("what"), w->String(p.What);
  w->EndObject();
}

void WriteJson(util::JsonWriter* w, const Alert& a) {
  w->BeginObject();
  w->Key("id"), w->String(a.ID);
  w->Key("at"), w->Time(a.At);
  w->Key("spike");
  features::WriteJson(w, a.Spike);
  w->Key("patterns");
  if (a.Patterns.empty()) {
    w->Null();
  } else {
    w->BeginArray();
    for (const PatternReport& p : a.Patterns) WriteJson(w, p);
    w->EndArray();
  }
  if (a.Test) w->Key("test"), w->Bool(true);
  w->EndObject();
}

util::Status Telegram::Send(const util::Context& ctx, const Alert& a) const {
  util::JsonWriter body;
  body.BeginObject();
  body.Key("chat_id"), body.String(ChatID);
  body.Key("disable_web_page_preview"), body.Bool(true);
  // A topic that is no integer is dropped: the message still goes out.
  if (auto thread = util::ParseInt64(ThreadID)) body.Key("message_thread_id"), body.Int(*thread);
  body.Key("text"), body.String(truncate(a.Text(BaseURL), kTelegramMax));
  body.EndObject();

  const std::string target = std::string(API.empty() ? kTelegramAPI : std::string_view(API)) +
                             "/bot" + Token + "/sendMessage";
  if (Client) return postJSON(ctx, *Client, target, nullptr, std::move(body), {Token});
  return postJSON(ctx, defaultClient(), target, nullptr, std::move(body), {Token});
}

util::Status Webhook::Send(const util::Context& ctx, const Alert& a) const {
  std::map<std::string, std::string> headers;
  if (!Secret.empty()) headers["X-Alert-Secret"] = Secret;

  util::JsonWriter body;
  body.BeginObject();
  body.Key("alert");
  WriteJson(&body, a);
  body.Key("text"), body.String(a.Text(BaseURL));
  body.EndObject();

  const std::initializer_list<std::string_view> secrets = {URL, Secret, urlPath(URL)};
  if (Client) return postJSON(ctx, *Client, URL, &headers, std::move(body), secrets);
  return postJSON(ctx, defaultClient(), URL, &headers, std::move(body), secrets);
}

}  // namespace alerts
