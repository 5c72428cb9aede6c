// velder_gen: writes a realistic stretch of telemetry (a day by default) as
// rows of the normalized_events table, TabSeparated on standard output, in
// the column order of scripts/normalized_events.sql:
//
//   velder_gen --events 200000 | clickhouse-client --port P --database D
//       --query "INSERT INTO normalized_events FORMAT TabSeparated"
//
// Every request is a trace: an edge proxy span ("envoy" in front of the web
// site and its API, "ingress-nginx" in front of the mobile API) whose
// peer_ip is the client's public address and which carries the user agent,
// then the spans of the services the request crosses, each with the private
// pod address of its caller as peer_ip. Only traces with a failure are
// written, but with all their spans: the failing one, the callers that pass
// the failure on (502 or 504 towards the client), and the calls that went
// well (is_error=0). Some failures also leave a log record in the trace;
// background jobs log errors in traces without spans.
//
// About 38 services make a steady baseline of routine errors that follows
// the time of day (quietest near 03:00 UTC, busiest near 15:00): missing
// products, expired sessions, card declines, timeouts of optional calls,
// client cancellations and so on. On top of that come these incidents,
// as offsets from --start (2024-05-01T00:00:00Z by default):
//
//   06:10-07:25  Defect released: checkout@1.43.0 replaces checkout@1.42.0 and
//                POST /api/checkout panics with "runtime error: invalid memory
//                address or nil pointer dereference" (500, plus a panic log
//                record); web-bff answers 502 "upstream checkout returned 500".
//                Fixed by checkout@1.43.1 at 07:25.
//   09:40-10:20  Dependency outage: the payment provider answers 503; payments
//                retries twice (is_retry, stays quiet) and fails the charge,
//                checkout and web-bff pass 502 on.
//   11:00-11:40  Quiet on purpose: mobile clients abort requests during an app
//                rollout (499, is_cancellation) and inventory retries
//                deadlocked transactions (is_retry). Non-actionable.
//   13:15-13:45  Timeout storm: search's calls to its search cluster time out
//                (is_timeout, "context deadline exceeded"), rising over the
//                half hour; search and web-bff answer 504.
//   16:20-16:35  Scanner: 203.0.113.66 (user agent zgrab) probes the web site
//                for /.env, /.git/config, /wp-login.php, /phpinfo.php and ~40
//                more paths, all answered 404, marked "probe-scanner".
//   19:00-20:30  Crawler: GPTBot from three addresses in 198.51.100.0/24 walks
//                old blog and product pages that no longer exist: a steady
//                trickle of 404s on distinct paths, marked "enumerator".
//
// With velder's default settings over the default day (and --events of
// 100000 or more, so that rare routine errors do not come and go), the report
// holds exactly these spikes, reported again after each 30-minute cool-down
// or when a pattern doubles:
// checkout (service_defect) and web-bff from 06:15, payments and web-bff
// (dependency_unreachable) from 09:45, search, web-bff and mobile-bff
// (capacity_saturation) from 13:20. The cancellations and retries are muted
// (see them with -show-muted); the scanner's and the crawler's events are
// set aside as bad actors and appear only in the tally of the log line
// "bad-actor events ...: map[enumerator:... probe-scanner:...]". The incident
// actors use documentation addresses; the other clients are random addresses
// from public unicast blocks (about 12% IPv6).
//
// --events is the target number of error rows (is_error=1); every rate,
// incidents included, scales with it, and the result lands within a few
// tenths of a percent of it. The same --seed gives the same rows byte for
// byte: all randomness comes from one xoshiro256** stream seeded through
// splitmix64.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/flags.h"
#include "util/time.h"

namespace {

// ---- randomness -----------------------------------------------------------

uint64_t SplitMix64(uint64_t* s) {
  uint64_t z = (*s += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

class Rng {
 public:
  explicit Rng(uint64_t seed) {
    for (uint64_t& w : s_) w = SplitMix64(&seed);
  }
  uint64_t Next() {
    uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // Uniform in [0, n); the tiny bias of the multiply-shift does not matter here.
  uint64_t Below(uint64_t n) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(Next()) * n) >> 64);
  }
  bool Chance(double p) { return Unit() < p; }

 private:
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

// ---- output ---------------------------------------------------------------

// Buffers rows and writes them in large blocks.
class TsvWriter {
 public:
  TsvWriter() : buf_(new char[kSize]) {}
  ~TsvWriter() { Flush(); }

  // A text field: backslash, tab and line feed escaped as TabSeparated wants.
  void Text(std::string_view s) {
    Reserve(2 * s.size() + 1);
    bool special = false;
    for (char c : s) special |= (c == '\\') | (c == '\t') | (c == '\n');
    if (!special) {
      n_ = std::copy(s.begin(), s.end(), buf_.get() + n_) - buf_.get();
    } else {
      for (char c : s) {
        if (c == '\\' || c == '\t' || c == '\n') {
          buf_[n_++] = '\\';
          c = c == '\t' ? 't' : c == '\n' ? 'n' : '\\';
        }
        buf_[n_++] = c;
      }
    }
    buf_[n_++] = '\t';
  }
  // A field known to hold no backslash, tab or line feed (names, ids,
  // addresses).
  void Raw(std::string_view s) {
    Reserve(s.size() + 1);
    n_ = std::copy(s.begin(), s.end(), buf_.get() + n_) - buf_.get();
    buf_[n_++] = '\t';
  }
  void Uint(uint64_t v) {
    Reserve(21);
    char tmp[20];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) buf_[n_++] = tmp[--n];
    buf_[n_++] = '\t';
  }
  // Ends the row: replaces the last field's tab by a line feed.
  void EndRow() { buf_[n_ - 1] = '\n'; }
  void Flush() {
    if (n_ > 0) std::fwrite(buf_.get(), 1, n_, stdout);
    n_ = 0;
  }

 private:
  static constexpr size_t kSize = 4 << 20;
  void Reserve(size_t n) {
    if (n_ + n > kSize) Flush();
  }
  std::unique_ptr<char[]> buf_;
  size_t n_ = 0;
};

// ---- the fleet ------------------------------------------------------------

enum Svc {
  kEnvoy,
  kIngressNginx,
  kWeb,
  kWebBff,
  kMobileBff,
  kAuth,
  kUsers,
  kSessions,
  kAudit,
  kCatalog,
  kSearch,
  kReviews,
  kRecommendations,
  kMedia,
  kImageResizer,
  kCart,
  kInventory,
  kPricing,
  kCurrency,
  kCoupons,
  kCheckout,
  kPayments,
  kLedger,
  kFraud,
  kTax,
  kOrders,
  kShipping,
  kNotifications,
  kEmail,
  kSms,
  kLoyalty,
  kWishlist,
  kFeatureFlags,
  kGeo,
  kAnalyticsIngest,
  kScheduler,
  kWorkerBilling,
  kReporting,
  kServiceCount
};

struct ServiceInfo {
  const char* name;
  const char* release;
};

constexpr ServiceInfo kServices[kServiceCount] = {
    {"envoy", "envoy@1.29.4"},
    {"ingress-nginx", "ingress-nginx@1.10.1"},
    {"web", "web@2024.04.29.2"},
    {"web-bff", "web-bff@3.8.1"},
    {"mobile-bff", "mobile-bff@2.14.0"},
    {"auth", "auth@5.2.3"},
    {"users", "users@4.0.9"},
    {"sessions", "sessions@1.7.2"},
    {"audit", "audit@0.9.4"},
    {"catalog", "catalog@7.3.0"},
    {"search", "search@2.21.5"},
    {"reviews", "reviews@1.4.8"},
    {"recommendations", "recommendations@0.33.1"},
    {"media", "media@3.1.0"},
    {"image-resizer", "image-resizer@1.2.6"},
    {"cart", "cart@6.0.2"},
    {"inventory", "inventory@4.5.1"},
    {"pricing", "pricing@2.9.0"},
    {"currency", "currency@1.1.4"},
    {"coupons", "coupons@1.8.3"},
    {"checkout", "checkout@1.42.0"},
    {"payments", "payments@8.2.2"},
    {"ledger", "ledger@3.3.7"},
    {"fraud", "fraud@2.0.11"},
    {"tax", "tax@1.5.0"},
    {"orders", "orders@5.9.4"},
    {"shipping", "shipping@2.2.8"},
    {"notifications", "notifications@3.0.5"},
    {"email", "email@1.9.2"},
    {"sms", "sms@1.3.0"},
    {"loyalty", "loyalty@0.12.3"},
    {"wishlist", "wishlist@1.0.7"},
    {"feature-flags", "feature-flags@2.6.0"},
    {"geo", "geo@1.4.1"},
    {"analytics-ingest", "analytics-ingest@0.8.9"},
    {"scheduler", "scheduler@1.1.0"},
    {"worker-billing", "worker-billing@2.3.4"},
    {"reporting", "reporting@0.6.2"},
};

// The defect of the day lives in one checkout release.
constexpr int kDefectFrom = 6 * 60 + 10, kDefectTo = 7 * 60 + 25;

const char* ReleaseOf(int svc, int minute) {
  if (svc == kCheckout && minute >= kDefectFrom) {
    return minute < kDefectTo ? "checkout@1.43.0" : "checkout@1.43.1";
  }
  return kServices[svc].release;
}

// A pod address of the service: private, so that trace resolution looks
// further up the chain for the client.
struct PodIps {
  std::string ip[kServiceCount][3];
  PodIps() {
    for (int s = 0; s < kServiceCount; ++s) {
      for (int p = 0; p < 3; ++p) {
        ip[s][p] = "10.42." + std::to_string(s) + "." + std::to_string(11 + p);
      }
    }
  }
};

// One span of a request path: the service and the operation it serves.
struct Hop {
  int svc;
  const char* span;   // span name
  const char* route;  // route of the span; for the front hop an HTTP route
};

// How a request enters: the proxy, the client's path as a pattern, and the
// chain of services it crosses, front first. Side calls are made by the front
// service and succeed.
struct Family {
  int edge;
  const char* method;
  const char* path;  // "{id}" and "{slug}" are filled per request
  std::vector<Hop> chain;
  std::vector<Hop> side;
};

// ---- clients --------------------------------------------------------------

enum class Clients { kPool, kMobile, kScanner, kCrawler };

const char* const kBrowserAgents[] = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.4.1 Safari/605.1.15",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/17.4.1 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.6367.82 Mobile Safari/537.36",
    "Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36 Edg/124.0.2478.67",
};
const char* const kMobileAgents[] = {
    "ShopApp/5.12.0 (iPhone15,2; iOS 17.4.1) CFNetwork/1494.0.7 Darwin/23.4.0",
    "ShopApp/5.12.0 (Android 14; SM-S918B) okhttp/4.12.0",
    "ShopApp/5.11.3 (iPhone13,1; iOS 16.7.7) CFNetwork/1410.1 Darwin/22.6.0",
};
constexpr const char* kScriptAgent = "python-requests/2.31.0";
constexpr const char* kScannerAgent = "Mozilla/5.0 zgrab/0.x";
constexpr const char* kScannerIp = "203.0.113.66";
constexpr const char* kCrawlerAgent =
    "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko); compatible; GPTBot/1.2; "
    "+https://openai.com/gptbot";
const char* const kCrawlerIps[] = {"198.51.100.23", "198.51.100.87", "198.51.100.142"};

// First octets of large public unicast blocks: no private, shared, loopback,
// link-local, multicast, benchmarking or documentation space among them.
constexpr int kPublicOctets[] = {23,  24,  31,  37,  45,  46,  62,  66,  67,  68,  71,
                                 73,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,
                                 87,  88,  89,  90,  91,  92,  93,  94,  95,  98,  99,
                                 108, 109, 151, 176, 178, 185, 188, 195, 212, 213, 217};

struct Client {
  std::string ip;
  const char* agent;
};

// The everyday clients: mostly IPv4, some IPv6, a few scripts. Low indexes
// are picked more often, so some clients are much busier than others.
std::vector<Client> MakePool(Rng& rng, size_t n) {
  std::vector<Client> pool;
  pool.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Client c;
    char buf[64];
    if (rng.Chance(0.12)) {
      std::snprintf(buf, sizeof buf, "2a02:%x:%x:%x::%x",
                    0x1000 + static_cast<int>(rng.Below(0xe000)),
                    static_cast<int>(rng.Below(0x10000)), static_cast<int>(rng.Below(0x10000)),
                    1 + static_cast<int>(rng.Below(0xfffe)));
    } else {
      int a = kPublicOctets[rng.Below(std::size(kPublicOctets))];
      std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", a, static_cast<int>(rng.Below(256)),
                    static_cast<int>(rng.Below(256)), 1 + static_cast<int>(rng.Below(254)));
    }
    c.ip = buf;
    c.agent =
        rng.Chance(0.015) ? kScriptAgent : kBrowserAgents[rng.Below(std::size(kBrowserAgents))];
    pool.push_back(std::move(c));
  }
  return pool;
}

// ---- failures -------------------------------------------------------------

// A call the failing service makes itself (to a database, a cluster or a
// provider), recorded as a span of that service without a peer address.
struct ClientCall {
  const char* span;
  const char* route;
  int status;
  const char* message;
  const char* exception;
  bool timeout;
  int retries;                // further failed attempts, each a span with is_retry
  const char* retry_message;  // their message: retries are a pattern of their own
};

// What goes wrong in one trace and how it travels up.
struct Failure {
  int hop;  // index in the family's chain of the service that fails
  int status;
  const char* message;  // empty with `call`: the service reports its call's failure
  const char* exception = "";
  // When set, every caller above the failing service fails too: with the
  // failure's own message when caller_status is its status, else with
  // "upstream <service> returned <status>". Unset: the caller copes.
  int caller_status = 0;
  const ClientCall* call = nullptr;
  bool timeout = false;
  bool cancellation = false;
  bool retry = false;
  const char* log = nullptr;  // message of a log record, written with probability log_p
  double log_p = 0;
};

enum class Shape {
  kDiurnal,  // follows the day's traffic
  kFlat,     // the same at every hour
  kRamp,     // rises linearly from a fifth to the full rate over its window
};

struct Source {
  const Family* family;  // nullptr: a background job's log record
  Failure failure;
  double rate;  // traces (or log records) per minute before scaling
  Shape shape = Shape::kDiurnal;
  int from = 0, to = 1 << 30;  // active minutes, offsets from the start
  Clients clients = Clients::kPool;
  int svc = -1;                              // background records: the service
  std::vector<std::string_view> paths = {};  // raw client paths; empty: fill the family's
};

// Traffic of the time of day, 0.3 near 03:00 UTC to 1.0 near 15:00 UTC.
double Diurnal(int minute_of_day) {
  constexpr double kPi = 3.14159265358979323846;
  return 0.65 + 0.35 * std::cos(2 * kPi * (minute_of_day - 15 * 60) / (24.0 * 60));
}

double RateAt(const Source& s, int minute) {
  if (minute < s.from || minute >= s.to) return 0;
  switch (s.shape) {
    case Shape::kFlat:
      return s.rate;
    case Shape::kRamp:
      return s.rate * (0.2 + 0.8 * (minute - s.from) / static_cast<double>(s.to - s.from));
    case Shape::kDiurnal:
      break;
  }
  return s.rate * Diurnal(minute % (24 * 60));
}

// Expected error rows of one trace of the source.
double ErrorRowsPerTrace(const Source& s) {
  const Failure& f = s.failure;
  double rows = 1 + f.log_p;
  if (f.call) rows += 1 + f.call->retries;
  if (f.caller_status != 0) rows += f.hop;
  return rows;
}

// 64-bit FNV-1a, the pattern signature of a (service, operation, message).
std::string Signature(std::string_view service, std::string_view span, std::string_view message) {
  uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
    h = (h ^ 0x1f) * 0x100000001b3ULL;
  };
  mix(service), mix(span), mix(message);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// ---- the day --------------------------------------------------------------

const std::vector<std::string_view> kProbePaths = {
    "/.env",
    "/.env.production",
    "/.env.local",
    "/.git/config",
    "/.git/HEAD",
    "/wp-login.php",
    "/wp-admin/setup-config.php",
    "/xmlrpc.php",
    "/phpinfo.php",
    "/phpmyadmin/index.php",
    "/.aws/credentials",
    "/.ssh/id_rsa",
    "/.htpasswd",
    "/config.php",
    "/config.json",
    "/backup.sql",
    "/db.sql",
    "/dump.sql.gz",
    "/.DS_Store",
    "/server-status",
    "/actuator/env",
    "/actuator/health",
    "/debug/pprof/",
    "/.vscode/sftp.json",
    "/.docker/config.json",
    "/admin/.env",
    "/api/.env",
    "/laravel/.env",
    "/vendor/phpunit/phpunit/src/Util/PHP/eval-stdin.php",
    "/cgi-bin/luci",
    "/.kube/config",
    "/settings.json",
    "/secrets.yml",
    "/site.tar.gz",
    "/backup.zip",
    "/.npmrc",
    "/graphql/console",
    "/_debugbar/open",
    "/.git/index",
    "/wp-content/debug.log",
    "/old/wp-login.php",
    "/.bash_history",
    "/etc/passwd",
};

// Pages that existed once: old blog posts and retired products.
std::vector<std::string> MakeCrawlerPaths() {
  const char* const topics[] = {"kettles",   "grinders", "espresso", "french-press", "tea",
                                "cold-brew", "filters",  "mugs",     "descaling",    "gift-guide"};
  std::vector<std::string> paths;
  for (int year = 2017; year <= 2021; ++year) {
    for (const char* t : topics) {
      for (int part = 1; part <= 4; ++part) {
        paths.push_back("/blog/" + std::to_string(year) + "/" + t + "-part-" +
                        std::to_string(part));
      }
    }
  }
  for (int sku = 1000; sku < 1400; sku += 3) {
    paths.push_back("/products/retired-sku-" + std::to_string(sku));
  }
  return paths;
}

struct World {
  std::deque<Family> families;  // deques: sources point into them as they grow
  std::deque<ClientCall> calls;
  std::vector<Source> sources;
  std::vector<std::string> crawler_paths;
};

// Sources refer to families, calls and crawler paths by address; World is
// built once and never moved afterwards.
void MakeWorld(World& w) {
  w.crawler_paths = MakeCrawlerPaths();
  auto family = [&w](Family f) { return &w.families.emplace_back(std::move(f)); };
  auto call = [&w](ClientCall c) { return &w.calls.emplace_back(c); };

  const Hop flags{kFeatureFlags, "flags.v1.Flags/Evaluate", "/flags.v1.Flags/Evaluate"};
  const Hop verify{kAuth, "auth.v1.Auth/Verify", "/auth.v1.Auth/Verify"};
  const Hop geo{kGeo, "geo.v1.Geo/Locate", "/geo.v1.Geo/Locate"};

  const Family* product =
      family({kEnvoy,
              "GET",
              "/product/{slug}",
              {{kWeb, "GET /product/{slug}", "/product/{slug}"},
               {kCatalog, "catalog.v1.Catalog/GetProduct", "/catalog.v1.Catalog/GetProduct"},
               {kPricing, "pricing.v1.Pricing/Quote", "/pricing.v1.Pricing/Quote"},
               {kCurrency, "currency.v1.Currency/Convert", "/currency.v1.Currency/Convert"}},
              {flags, geo}});
  const Family* unmatched = family({kEnvoy, "GET", "", {{kWeb, "GET", ""}}, {}});
  const Family* reviews =
      family({kEnvoy,
              "GET",
              "/product/{slug}/reviews",
              {{kWeb, "GET /product/{slug}/reviews", "/product/{slug}/reviews"},
               {kReviews, "reviews.v1.Reviews/List", "/reviews.v1.Reviews/List"}},
              {flags}});
  const Family* home =
      family({kEnvoy,
              "GET",
              "/",
              {{kWeb, "GET /", "/"},
               {kRecommendations, "recs.v1.Recs/ForVisitor", "/recs.v1.Recs/ForVisitor"},
               {kCatalog, "catalog.v1.Catalog/BatchGet", "/catalog.v1.Catalog/BatchGet"}},
              {flags, geo}});
  const Family* image =
      family({kEnvoy,
              "GET",
              "/media/{id}",
              {{kMedia, "GET /media/{id}", "/media/{id}"},
               {kImageResizer, "resizer.v1.Resizer/Resize", "/resizer.v1.Resizer/Resize"}},
              {}});
  const Family* login =
      family({kEnvoy,
              "POST",
              "/api/auth/login",
              {{kWebBff, "POST /api/auth/login", "/api/auth/login"},
               {kAuth, "auth.v1.Auth/Login", "/auth.v1.Auth/Login"},
               {kSessions, "sessions.v1.Sessions/Create", "/sessions.v1.Sessions/Create"}},
              {flags}});
  const Family* account =
      family({kEnvoy,
              "GET",
              "/api/account",
              {{kWebBff, "GET /api/account", "/api/account"},
               {kUsers, "users.v1.Users/Get", "/users.v1.Users/Get"},
               {kLoyalty, "loyalty.v1.Loyalty/Balance", "/loyalty.v1.Loyalty/Balance"}},
              {verify}});
  const Family* wishlist =
      family({kEnvoy,
              "GET",
              "/api/wishlist",
              {{kWebBff, "GET /api/wishlist", "/api/wishlist"},
               {kWishlist, "wishlist.v1.Wishlist/Get", "/wishlist.v1.Wishlist/Get"}},
              {verify}});
  const Family* cart =
      family({kEnvoy,
              "POST",
              "/api/cart/items",
              {{kWebBff, "POST /api/cart/items", "/api/cart/items"},
               {kCart, "cart.v1.Cart/AddItem", "/cart.v1.Cart/AddItem"},
               {kInventory, "inventory.v1.Inventory/Reserve", "/inventory.v1.Inventory/Reserve"}},
              {verify, flags}});
  const Family* checkout =
      family({kEnvoy,
              "POST",
              "/api/checkout",
              {{kWebBff, "POST /api/checkout", "/api/checkout"},
               {kCheckout, "checkout.v1.Checkout/PlaceOrder", "/checkout.v1.Checkout/PlaceOrder"},
               {kPayments, "payments.v1.Payments/Charge", "/payments.v1.Payments/Charge"},
               {kLedger, "ledger.v1.Ledger/Record", "/ledger.v1.Ledger/Record"}},
              {verify, flags}});
  const Family* checkout_tax =
      family({kEnvoy,
              "POST",
              "/api/checkout",
              {{kWebBff, "POST /api/checkout", "/api/checkout"},
               {kCheckout, "checkout.v1.Checkout/PlaceOrder", "/checkout.v1.Checkout/PlaceOrder"},
               {kTax, "tax.v1.Tax/Calculate", "/tax.v1.Tax/Calculate"}},
              {verify}});
  const Family* checkout_fraud =
      family({kEnvoy,
              "POST",
              "/api/checkout",
              {{kWebBff, "POST /api/checkout", "/api/checkout"},
               {kCheckout, "checkout.v1.Checkout/PlaceOrder", "/checkout.v1.Checkout/PlaceOrder"},
               {kFraud, "fraud.v1.Fraud/Score", "/fraud.v1.Fraud/Score"}},
              {verify}});
  const Family* coupon =
      family({kEnvoy,
              "POST",
              "/api/cart/coupon",
              {{kWebBff, "POST /api/cart/coupon", "/api/cart/coupon"},
               {kCoupons, "coupons.v1.Coupons/Redeem", "/coupons.v1.Coupons/Redeem"}},
              {verify}});
  const Family* order =
      family({kEnvoy,
              "GET",
              "/api/orders/{id}",
              {{kWebBff, "GET /api/orders/{id}", "/api/orders/{id}"},
               {kOrders, "orders.v1.Orders/Get", "/orders.v1.Orders/Get"},
               {kShipping, "shipping.v1.Shipping/Track", "/shipping.v1.Shipping/Track"}},
              {verify}});
  const Family* order_notify = family(
      {kEnvoy,
       "POST",
       "/api/orders/{id}/confirm",
       {{kWebBff, "POST /api/orders/{id}/confirm", "/api/orders/{id}/confirm"},
        {kOrders, "orders.v1.Orders/Confirm", "/orders.v1.Orders/Confirm"},
        {kNotifications, "notify.v1.Notify/OrderConfirmed", "/notify.v1.Notify/OrderConfirmed"},
        {kEmail, "email.v1.Email/Send", "/email.v1.Email/Send"}},
       {verify}});
  const Family* search = family({kEnvoy,
                                 "GET",
                                 "/api/search",
                                 {{kWebBff, "GET /api/search", "/api/search"},
                                  {kSearch, "search.v1.Search/Query", "/search.v1.Search/Query"}},
                                 {flags}});
  const Family* mobile_home =
      family({kIngressNginx,
              "GET",
              "/v2/home",
              {{kMobileBff, "GET /v2/home", "/v2/home"},
               {kRecommendations, "recs.v1.Recs/ForUser", "/recs.v1.Recs/ForUser"},
               {kFeatureFlags, "flags.v1.Flags/Evaluate", "/flags.v1.Flags/Evaluate"}},
              {verify}});
  const Family* mobile_cart = family({kIngressNginx,
                                      "GET",
                                      "/v2/cart",
                                      {{kMobileBff, "GET /v2/cart", "/v2/cart"},
                                       {kCart, "cart.v1.Cart/Get", "/cart.v1.Cart/Get"},
                                       {kInventory, "inventory.v1.Inventory/Availability",
                                        "/inventory.v1.Inventory/Availability"}},
                                      {verify}});
  const Family* mobile_sms = family({kIngressNginx,
                                     "POST",
                                     "/v2/auth/otp",
                                     {{kMobileBff, "POST /v2/auth/otp", "/v2/auth/otp"},
                                      {kAuth, "auth.v1.Auth/SendOtp", "/auth.v1.Auth/SendOtp"},
                                      {kSms, "sms.v1.Sms/Send", "/sms.v1.Sms/Send"}},
                                     {}});
  const Family* mobile_search =
      family({kIngressNginx,
              "GET",
              "/v2/search",
              {{kMobileBff, "GET /v2/search", "/v2/search"},
               {kSearch, "search.v1.Search/Query", "/search.v1.Search/Query"}},
              {verify}});
  const Family* track =
      family({kEnvoy, "POST", "/collect", {{kAnalyticsIngest, "POST /collect", "/collect"}}, {}});

  const ClientCall* es_timeout =
      call({"elasticsearch.search", "POST /products/_search", 0, "context deadline exceeded",
            "context.deadlineExceededError", true, 0, nullptr});
  const ClientCall* provider_down =
      call({"POST api.payprovider.example/v1/charges", "/v1/charges", 503,
            "POST /v1/charges: 503 Service Unavailable", "payprovider.APIError", false, 2,
            "POST /v1/charges: 503 Service Unavailable (retry attempt)"});
  const ClientCall* redis_pool = call({"redis SET", "", 0, "redis: connection pool exhausted",
                                       "redis.PoolTimeoutError", false, 0, nullptr});
  const ClientCall* pg_refused =
      call({"postgres SELECT shipments", "", 0, "dial tcp <ip>:5432: connect: connection refused",
            "net.OpError", false, 0, nullptr});

  auto& s = w.sources;
  auto routine = [&s](const Family* f, Failure fail, double rate, Clients c = Clients::kPool,
                      std::vector<std::string_view> paths = {}) {
    s.push_back({f, fail, rate, Shape::kDiurnal, 0, 1 << 30, c, -1, std::move(paths)});
  };
  auto incident = [&s](int from, int to, Shape shape, const Family* f, Failure fail, double rate,
                       Clients c = Clients::kPool, std::vector<std::string_view> paths = {}) {
    s.push_back({f, fail, rate, shape, from, to, c, -1, std::move(paths)});
  };
  auto background = [&s](int svc, const char* message, const char* exception, double rate,
                         bool retry = false) {
    s.push_back(
        {nullptr,
         {.hop = 0, .status = 0, .message = message, .exception = exception, .retry = retry},
         rate,
         Shape::kFlat,
         0,
         1 << 30,
         Clients::kPool,
         svc});
  };
  constexpr auto H = [](int hours, int minutes) { return hours * 60 + minutes; };

  // clang-format off
  // Routine errors, following the day's traffic. Rates are kept clear of the
  // band where a pattern shows up in only some windows, so that the
  // baseline stays quiet.
  routine(product, {.hop = 1, .status = 404, .message = "product not found",
                    .exception = "catalog.NotFound", .caller_status = 404}, 7);
  routine(unmatched, {.hop = 0, .status = 404, .message = "no route matches path"}, 5,
          Clients::kPool, {"/favicon.png", "/apple-touch-icon-precomposed.png", "/sale/spring",
                           "/gift-cards", "/careers/barista", "/stores/berlin", "/index.html",
                           "/blog/feed", "/images/logo@3x.png"});
  routine(product, {.hop = 3, .status = 0,
                    .message = "rate feed stale for EUR, serving cached rate"}, 1.2);
  routine(reviews, {.hop = 0, .status = 500,
                    .message = "TypeError: Cannot read properties of null (reading 'map')",
                    .exception = "TypeError"}, 0.4);
  routine(home, {.hop = 1, .status = 0, .message = "context deadline exceeded",
                 .exception = "context.deadlineExceededError", .timeout = true}, 2);
  routine(image, {.hop = 1, .status = 415, .message = "image decode: unsupported format webp2",
                  .exception = "resizer.DecodeError", .caller_status = 502}, 0.6);
  routine(login, {.hop = 1, .status = 401, .message = "invalid credentials",
                  .exception = "auth.Unauthenticated", .caller_status = 401}, 6);
  routine(login, {.hop = 2, .status = 0, .message = "", .caller_status = 503,
                  .call = redis_pool}, 0.5);
  routine(account, {.hop = 1, .status = 404, .message = "user record not found",
                    .exception = "users.NotFound", .caller_status = 404}, 1);
  routine(account, {.hop = 2, .status = 504, .message = "points service: deadline exceeded",
                    .exception = "context.deadlineExceededError"}, 0.8);
  routine(wishlist, {.hop = 1, .status = 500,
                     .message = "runtime error: index out of range [<num>] with length <num>",
                     .exception = "runtime.Error", .caller_status = 502}, 0.4);
  routine(cart, {.hop = 2, .status = 409, .message = "insufficient stock for sku",
                 .exception = "inventory.Conflict", .caller_status = 409}, 3);
  routine(checkout_fraud, {.hop = 2, .status = 422, .message = "risk score above threshold",
                           .exception = "fraud.Rejected", .caller_status = 422}, 1);
  routine(checkout, {.hop = 2, .status = 402, .message = "card declined: insufficient funds",
                     .exception = "payments.CardDeclined", .caller_status = 402}, 2);
  routine(checkout_tax, {.hop = 2, .status = 503,
                         .message = "tax provider unavailable, using estimate",
                         .exception = "tax.ProviderError"}, 0.5);
  routine(checkout, {.hop = 3, .status = 0,
                     .message = "could not serialize access due to concurrent update",
                     .exception = "pgconn.PgError", .retry = true}, 1);
  routine(coupon, {.hop = 1, .status = 422, .message = "coupon expired",
                   .exception = "coupons.Expired", .caller_status = 422}, 1);
  routine(order, {.hop = 2, .status = 0, .message = "", .call = pg_refused}, 0.4);
  routine(order_notify, {.hop = 3, .status = 0,
                         .message = "smtp: 421 too many connections from this host",
                         .exception = "smtp.Error"}, 1);
  routine(search, {.hop = 1, .status = 400, .message = "query parse error: unexpected token",
                   .exception = "search.BadQuery", .caller_status = 400}, 2);
  routine(mobile_home, {.hop = 2, .status = 0, .message = "flag evaluation failed: unexpected EOF",
                        .exception = "io.ErrUnexpectedEOF"}, 1, Clients::kMobile);
  routine(mobile_home, {.hop = 0, .status = 499, .message = "context canceled",
                        .exception = "context.Canceled", .cancellation = true}, 3,
          Clients::kMobile);
  routine(mobile_cart, {.hop = 1, .status = 0,
                        .message = "pq: canceling statement due to user request",
                        .exception = "pq.Error", .cancellation = true}, 2, Clients::kMobile);
  routine(mobile_sms, {.hop = 2, .status = 429, .message = "sms gateway: too many requests",
                       .exception = "sms.RateLimited", .caller_status = 502}, 0.5,
          Clients::kMobile);
  routine(track, {.hop = 0, .status = 0, .message = "kafka: write: broken pipe",
                  .exception = "kafka.Error"}, 1.5);

  // Background jobs, the same at every hour.
  background(kScheduler,
             "job reconcile-inventory failed: dial tcp <ip>:5432: connect: connection refused",
             "net.OpError", 0.3);
  background(kWorkerBilling, "webhook delivery failed, retrying in <num>s", "", 1, true);
  background(kReporting, "clickhouse: memory limit exceeded for query", "ch.Exception", 0.2);
  background(kAudit, "audit sink queue full, dropping batch", "", 0.3);
  background(kGeo, "maxmind database reload: unchanged", "", 0.5);
  background(kLedger, "nightly reconciliation:\tmismatch on <num> entries", "", 0.05);

  // The incidents of the day.
  incident(kDefectFrom, kDefectTo, Shape::kFlat, checkout,
           {.hop = 1, .status = 500,
            .message = "runtime error: invalid memory address or nil pointer dereference",
            .exception = "runtime.Error", .caller_status = 502,
            .log = "panic: runtime error: invalid memory address or nil pointer dereference "
                   "[recovered]",
            .log_p = 0.8}, 14);
  incident(H(9, 40), H(10, 20), Shape::kFlat, checkout,
           {.hop = 2, .status = 502, .message = "charge failed: upstream provider error",
            .exception = "payments.ProviderError", .caller_status = 502, .call = provider_down},
           10);
  incident(H(11, 0), H(11, 40), Shape::kFlat, mobile_home,
           {.hop = 0, .status = 499, .message = "context canceled",
            .exception = "context.Canceled", .cancellation = true}, 18, Clients::kMobile);
  incident(H(11, 0), H(11, 40), Shape::kFlat, cart,
           {.hop = 2, .status = 0, .message = "deadlock detected; retrying transaction",
            .exception = "pgconn.PgError", .retry = true}, 12);
  incident(H(13, 15), H(13, 45), Shape::kRamp, search,
           {.hop = 1, .status = 504, .message = "search backend timeout", .caller_status = 504,
            .call = es_timeout}, 24);
  incident(H(13, 15), H(13, 45), Shape::kRamp, mobile_search,
           {.hop = 1, .status = 504, .message = "search backend timeout", .caller_status = 504,
            .call = es_timeout}, 8, Clients::kMobile);
  incident(H(16, 20), H(16, 35), Shape::kFlat, unmatched,
           {.hop = 0, .status = 404, .message = "no route matches path"}, 9, Clients::kScanner,
           kProbePaths);
  incident(H(19, 0), H(20, 30), Shape::kFlat, unmatched,
           {.hop = 0, .status = 404, .message = "no route matches path"}, 3, Clients::kCrawler,
           std::vector<std::string_view>(w.crawler_paths.begin(), w.crawler_paths.end()));
  // clang-format on
}

// ---- writing traces -------------------------------------------------------

constexpr const char* kLogSpan = "log";

struct Row {
  int64_t ts = 0;
  int svc = 0;
  bool log = false;
  bool is_error = false;
  int status = 0;
  std::string_view span_name, route, exception, message, signature;
  bool timeout = false, cancellation = false, retry = false;
  std::string_view span_id, parent_id, peer_ip, user_agent, trace_id;
};

class Generator {
 public:
  Generator(Rng& rng, int64_t start_unix, TsvWriter& out)
      : rng_(rng), start_(start_unix), out_(out), pool_(MakePool(rng, 6000)) {}

  uint64_t error_rows() const { return error_rows_; }

  void Trace(const Source& s, int minute) {
    if (s.family == nullptr) return Background(s, minute);
    const Family& fam = *s.family;
    const Failure& f = s.failure;
    int64_t ts = start_ + int64_t{minute} * 60 + static_cast<int64_t>(rng_.Below(60));

    const Client* client = PickClient(s.clients);
    std::string_view path = PickPath(s, fam);
    std::string_view front_route = s.paths.empty() ? fam.chain[0].route : path;

    Hex(trace_id_, 32);
    std::string_view trace(trace_id_, 32);

    // The uppermost span that fails: the front service when the callers pass
    // the failure on.
    const int top = f.caller_status != 0 ? 0 : f.hop;
    // A service that fails through its own call reports that call's failure.
    const bool via_call = f.call != nullptr && f.message[0] == '\0';
    const int fail_status = via_call ? (f.call->status == 0 ? 500 : f.call->status) : f.status;
    // The status the client sees from the front service.
    int front_status = 200;
    if (top == 0) front_status = f.hop > 0 ? f.caller_status : fail_status == 0 ? 200 : fail_status;

    // Edge span: the client's own address and user agent; an access record
    // of the proxy, not an error of its own.
    char edge_id[16], ids[8][16];
    Hex(edge_id, 16);
    std::string_view edge_span(edge_id, 16);
    {
      Row r;
      r.ts = ts;
      r.svc = fam.edge;
      r.status = front_status;
      r.span_name = fam.method;
      r.route = path;
      r.span_id = edge_span;
      r.peer_ip = client->ip;
      r.user_agent = client->agent;
      r.trace_id = trace;
      Write(r, minute);
    }

    std::string_view parent = edge_span;
    std::string_view caller_ip = pods_.ip[fam.edge][rng_.Below(3)];
    for (int i = 0; i <= f.hop; ++i) {
      const Hop& h = fam.chain[i];
      Hex(ids[i], 16);
      std::string_view id(ids[i], 16);
      Row r;
      r.ts = ts;
      r.svc = h.svc;
      r.span_name = h.span;
      r.route = i == 0 ? front_route : h.route;
      r.span_id = id;
      r.parent_id = parent;
      r.peer_ip = caller_ip;
      r.user_agent = i == 0 ? client->agent : "";
      r.trace_id = trace;
      if (i == f.hop) {
        r.is_error = true;
        r.status = fail_status;
        r.message = via_call ? f.call->message : f.message;
        r.exception = via_call ? f.call->exception : f.exception;
        r.timeout = f.timeout;
        r.cancellation = f.cancellation;
        r.retry = f.retry;
      } else if (i >= top) {
        r.is_error = true;
        r.status = f.caller_status;
        if (f.caller_status == fail_status && !via_call) {
          r.message = f.message;
          r.exception = f.exception;
        } else {
          r.message =
              Upstream(fam.chain[i + 1].svc, i + 1 == f.hop ? fail_status : f.caller_status);
          r.exception = "";
        }
      } else {
        r.status = 200;
      }
      Write(r, minute);
      if (i == 0) Sides(fam, ts, id, minute, trace);
      if (i == f.hop && f.call) Call(*f.call, h.svc, ts, id, minute, trace);
      if (i == f.hop && f.log && rng_.Chance(f.log_p)) {
        Row l = r;
        l.log = true;
        l.status = 0;
        l.message = f.log;
        l.span_name = "";
        l.parent_id = "";
        l.peer_ip = "";
        l.user_agent = "";
        l.timeout = l.cancellation = l.retry = false;
        Write(l, minute);
      }
      parent = id;
      caller_ip = pods_.ip[h.svc][rng_.Below(3)];
    }
  }

 private:
  const Client* PickClient(Clients kind) {
    switch (kind) {
      case Clients::kScanner:
        return &scanner_;
      case Clients::kCrawler:
        return &crawlers_[rng_.Below(std::size(crawlers_))];
      case Clients::kMobile:
      case Clients::kPool:
        break;
    }
    // A power of a uniform number favours low indexes: some busier clients.
    double u = rng_.Unit();
    const Client* c =
        &pool_[static_cast<size_t>(std::pow(u, 1.5) * static_cast<double>(pool_.size()))];
    if (kind == Clients::kMobile) {
      mobile_.ip = c->ip;
      mobile_.agent = kMobileAgents[(c - pool_.data()) % std::size(kMobileAgents)];
      return &mobile_;
    }
    return c;
  }

  std::string_view PickPath(const Source& s, const Family& fam) {
    if (!s.paths.empty()) return s.paths[rng_.Below(s.paths.size())];
    path_.clear();
    for (const char* p = fam.path; *p; ++p) {
      if (std::strncmp(p, "{slug}", 6) == 0) {
        static const char* const kSlugs[] = {
            "gooseneck-kettle", "burr-grinder-pro", "pour-over-set", "travel-mug-350",
            "espresso-tamper",  "milk-jug",         "scale-mini",    "filter-papers-100"};
        path_ += kSlugs[rng_.Below(std::size(kSlugs))];
        p += 5;
      } else if (std::strncmp(p, "{id}", 4) == 0) {
        path_ += std::to_string(100000 + rng_.Below(900000));
        p += 3;
      } else {
        path_.push_back(*p);
      }
    }
    return path_;
  }

  // The successful side calls of the front service.
  void Sides(const Family& fam, int64_t ts, std::string_view parent, int minute,
             std::string_view trace) {
    std::string_view caller_ip = pods_.ip[fam.chain[0].svc][rng_.Below(3)];
    for (size_t k = 0; k < fam.side.size(); ++k) {
      if (!rng_.Chance(0.6)) continue;  // not every request needs every side call
      Hex(side_ids_[k], 16);
      Row r;
      r.ts = ts;
      r.svc = fam.side[k].svc;
      r.status = 200;
      r.span_name = fam.side[k].span;
      r.route = fam.side[k].route;
      r.span_id = std::string_view(side_ids_[k], 16);
      r.parent_id = parent;
      r.peer_ip = caller_ip;
      r.trace_id = trace;
      Write(r, minute);
    }
  }

  // The failing call of a service, after its failed retries.
  void Call(const ClientCall& c, int svc, int64_t ts, std::string_view parent, int minute,
            std::string_view trace) {
    for (int attempt = 0; attempt <= c.retries; ++attempt) {
      Hex(call_id_, 16);
      Row r;
      r.ts = ts;
      r.svc = svc;
      r.is_error = true;
      r.status = c.status;
      r.span_name = c.span;
      r.route = c.route;
      r.retry = attempt > 0;
      r.message = r.retry ? c.retry_message : c.message;
      r.exception = c.exception;
      r.timeout = c.timeout;
      r.span_id = std::string_view(call_id_, 16);
      r.parent_id = parent;
      r.trace_id = trace;
      Write(r, minute);
    }
  }

  // A job's log record: in a trace of its own (the job run) but without a
  // span, so no two records share the table's sorting key.
  void Background(const Source& s, int minute) {
    Hex(trace_id_, 32);
    Row r;
    r.trace_id = std::string_view(trace_id_, 32);
    r.ts = start_ + int64_t{minute} * 60 + static_cast<int64_t>(rng_.Below(60));
    r.svc = s.svc;
    r.log = true;
    r.is_error = true;
    r.message = s.failure.message;
    r.exception = s.failure.exception;
    r.retry = s.failure.retry;
    Write(r, minute);
  }

  // "upstream <service> returned <status>", one text per pair, kept for the run.
  std::string_view Upstream(int svc, int status) {
    std::string& m = upstream_[svc * 1000 + status];
    if (m.empty()) {
      m = "upstream " + std::string(kServices[svc].name) + " returned " + std::to_string(status);
    }
    return m;
  }

  // digits lowercase hexadecimal digits into out.
  void Hex(char* out, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
      if (i % 16 == 0) v = rng_.Next();
      out[i] = kDigits[v & 15];
      v >>= 4;
    }
  }

  void Write(const Row& r, int minute) {
    out_.Uint(static_cast<uint64_t>(r.ts));
    out_.Raw(kServices[r.svc].name);
    out_.Raw(ReleaseOf(r.svc, minute));
    out_.Raw(r.log ? "log" : "span");
    out_.Raw(r.log ? "otlp-logs" : "otlp-traces");
    out_.Uint(r.is_error ? 1 : 0);
    out_.Uint(static_cast<uint64_t>(r.status));
    out_.Text(r.span_name);
    out_.Text(r.route);
    out_.Text(r.exception);
    out_.Text(r.message);
    out_.Raw(r.is_error
                 ? SignatureOf(r.svc, r.log ? std::string_view(kLogSpan) : r.span_name, r.message)
                 : std::string_view());
    out_.Uint(r.timeout);
    out_.Uint(r.cancellation);
    out_.Uint(r.retry);
    out_.Raw(r.span_id);  // a log record names the span it was written in
    out_.Raw(r.parent_id);
    out_.Raw(r.peer_ip);
    out_.Raw("");  // ua_class: left to the reader, which derives it from user_agent
    out_.Text(r.user_agent);
    out_.Raw(r.trace_id);
    out_.EndRow();
    if (r.is_error) ++error_rows_;
  }

  // Signatures repeat endlessly; compute each once. Span names and messages
  // are static texts or live in upstream_, so their addresses identify them.
  std::string_view SignatureOf(int svc, std::string_view span, std::string_view message) {
    SigKey key{svc, span.data(), message.data()};
    auto it = signatures_.find(key);
    if (it == signatures_.end()) {
      it = signatures_.emplace(key, Signature(kServices[svc].name, span, message)).first;
    }
    return it->second;
  }

  struct SigKey {
    int svc;
    const char* span;
    const char* message;
    bool operator==(const SigKey&) const = default;
  };
  struct SigHash {
    size_t operator()(const SigKey& k) const {
      return std::hash<const void*>()(k.span) * 31 + std::hash<const void*>()(k.message) * 7 +
             static_cast<size_t>(k.svc);
    }
  };

  Rng& rng_;
  int64_t start_;
  TsvWriter& out_;
  std::vector<Client> pool_;
  Client mobile_;  // a pool client's address with the app's user agent
  const Client scanner_{kScannerIp, kScannerAgent};
  const Client crawlers_[3] = {{kCrawlerIps[0], kCrawlerAgent},
                               {kCrawlerIps[1], kCrawlerAgent},
                               {kCrawlerIps[2], kCrawlerAgent}};
  PodIps pods_;
  std::string path_;
  char trace_id_[32];
  char side_ids_[4][16];
  char call_id_[16];
  std::unordered_map<int, std::string> upstream_;  // nodes stay put: views of them last
  std::unordered_map<SigKey, std::string, SigHash> signatures_;
  uint64_t error_rows_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  util::Flags flags(
      "velder_gen writes a day of normalized_events rows with a few incidents as\n"
      "TabSeparated on standard output (see the top of bench/gen/gen.cc).\n\n"
      "Usage: velder_gen [options] | clickhouse-client --query \"INSERT INTO "
      "normalized_events FORMAT TabSeparated\"\n\nOptions:\n");
  int64_t seed = 0, hours = 0, events = 0;
  std::string start_text;
  flags.Int64(&seed, "seed", 1, "seed of the random stream");
  flags.String(&start_text, "start", "2024-05-01T00:00:00Z", "RFC 3339 start of the data");
  flags.Int64(&hours, "hours", 24, "hours of data");
  flags.Int64(&events, "events", 200000, "target number of error rows");
  std::vector<std::string> args(argv + 1, argv + argc);
  util::FlagsResult parsed = flags.Parse(args);
  if (parsed.status == util::FlagsStatus::kHelp) {
    std::fputs(flags.Usage().c_str(), stdout);
    return 0;
  }
  if (parsed.status == util::FlagsStatus::kError) {
    std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), flags.Usage().c_str());
    return 2;
  }
  util::Result<util::Time> start = util::ParseRFC3339(start_text);
  if (!start || hours <= 0 || hours > 24 * 366 || events <= 0) {
    std::fprintf(stderr, "velder_gen: %s\n",
                 !start ? start.error().text.c_str() : "-hours and -events must be positive");
    return 2;
  }

  Rng rng(static_cast<uint64_t>(seed));
  World world;
  MakeWorld(world);
  const int minutes = static_cast<int>(hours * 60);

  // Scale every rate so that the expected error rows meet the target.
  double expected = 0;
  for (const Source& s : world.sources) {
    double per_trace = ErrorRowsPerTrace(s);
    for (int m = 0; m < minutes; ++m) expected += RateAt(s, m) * per_trace;
  }
  const double scale = static_cast<double>(events) / expected;

  TsvWriter out;
  Generator gen(rng, start->unix_sec, out);
  // Counts per minute come from an accumulator with a little jitter rather
  // than from a Poisson draw: routine errors stay steady, so the incidents
  // are what stands out.
  std::vector<double> carry(world.sources.size(), 0.0);
  for (int m = 0; m < minutes; ++m) {
    for (size_t i = 0; i < world.sources.size(); ++i) {
      const Source& s = world.sources[i];
      double rate = RateAt(s, m);
      if (rate <= 0) continue;
      carry[i] += rate * scale * (0.8 + 0.4 * rng.Unit());
      while (carry[i] >= 1) {
        gen.Trace(s, m);
        carry[i] -= 1;
      }
    }
  }
  out.Flush();
  std::fprintf(stderr, "velder_gen: %llu error rows over %lld hours from %s\n",
               static_cast<unsigned long long>(gen.error_rows()), static_cast<long long>(hours),
               util::FormatRFC3339(*start).c_str());
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
