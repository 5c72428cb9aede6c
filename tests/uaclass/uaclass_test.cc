/*
 * Pins a classifier that reduces a user-agent text to a class and a display name. Its rules form
 * an ordered table, and a written copy here is compared with Rules() row by row. Classify ignores
 * outer blanks and letter case and looks for the rows' tokens; without a match it falls back to
 * generic bot words, then browser prefixes, then "unknown", with "none" for an empty or "-" text.
 * The earliest matching row decides, so row order is part of the behaviour. Of gives the class
 * alone, and IsBot and IsCrawler group the classes.
 */
#include "uaclass/uaclass.h"

#include <gtest/gtest.h>

#include <string>

namespace uaclass {
namespace {

// The rule table as it is written down: class, display name, and the token
// when it is not the lower-cased name.
struct WrittenRule {
  // An empty token stands for the lower-cased name, so "GPTBot" is searched as "gptbot";
  // "MoonshotBot" carries a token of its own because it is searched as "moonshot".
  std::string_view cls, name, token;
};
// The row order has to equal that of Rules(), since an earlier row wins. "SemrushBot-OCOB" stands
// in ai_crawler, ahead of "SemrushBot" in seo_crawler; the other way round, the shorter token
// would catch both. In the same way "expanse, a palo alto networks" precedes "xpanse", which it
// contains. A new rule must be added at the same place in both tables, and its token must not
// contain the token of an earlier row, or its own token would lead to that earlier row.
constexpr WrittenRule kWritten[] = {
    // ai_crawler
    {"ai_crawler", "GPTBot", ""},
    {"ai_crawler", "OAI-SearchBot", ""},
    {"ai_crawler", "ClaudeBot", ""},
    {"ai_crawler", "Claude-SearchBot", ""},
    {"ai_crawler", "anthropic-ai", ""},
    {"ai_crawler", "PerplexityBot", ""},
    {"ai_crawler", "Google-Extended", ""},
    {"ai_crawler", "GoogleOther", ""},
    {"ai_crawler", "Google-CloudVertexBot", ""},
    {"ai_crawler", "CCBot", ""},
    {"ai_crawler", "Bytespider", ""},
    {"ai_crawler", "Kimi-SearchBot", ""},
    {"ai_crawler", "MoonshotBot", "moonshot"},
    {"ai_crawler", "Amazonbot", ""},
    {"ai_crawler", "Applebot-Extended", ""},
    {"ai_crawler", "meta-externalagent", ""},
    {"ai_crawler", "meta-externalfetcher", ""},
    {"ai_crawler", "FacebookBot", ""},
    {"ai_crawler", "cohere-ai", ""},
    {"ai_crawler", "cohere-training-data-crawler", ""},
    {"ai_crawler", "Diffbot", ""},
    {"ai_crawler", "YouBot", ""},
    {"ai_crawler", "DuckAssistBot", ""},
    {"ai_crawler", "MistralAI-User", ""},
    {"ai_crawler", "Timpibot", ""},
    {"ai_crawler", "ImagesiftBot", ""},
    {"ai_crawler", "Omgilibot", "omgili"},
    {"ai_crawler", "Kangaroo Bot", ""},
    {"ai_crawler", "AI2Bot", ""},
    {"ai_crawler", "Webzio", ""},
    {"ai_crawler", "PanguBot", ""},
    {"ai_crawler", "SemrushBot-OCOB", ""},
    // ai_agent
    {"ai_agent", "ChatGPT-User", ""},
    {"ai_agent", "Claude-User", ""},
    {"ai_agent", "Perplexity-User", ""},
    {"ai_agent", "Claude Code", "claude-code"},
    {"ai_agent", "Claude CLI", "claude-cli"},
    {"ai_agent", "Claude Agent SDK", "claude-agent-sdk"},
    {"ai_agent", "Codex", ""},
    {"ai_agent", "Cursor", "cursor/"},
    {"ai_agent", "Windsurf", ""},
    {"ai_agent", "opencode", ""},
    {"ai_agent", "aider", "aider/"},
    {"ai_agent", "Cline", "cline/"},
    {"ai_agent", "Continue", "continue/"},
    {"ai_agent", "Gemini CLI", "gemini-cli"},
    {"ai_agent", "Copilot", ""},
    {"ai_agent", "browser-use", ""},
    {"ai_agent", "Playwright MCP", "playwright-mcp"},
    {"ai_agent", "Manus", "manus-user"},
    {"ai_agent", "LangChain", ""},
    {"ai_agent", "LlamaIndex", ""},
    {"ai_agent", "Anthropic SDK", "anthropic/"},
    {"ai_agent", "OpenAI SDK", "openai/"},
    // search_crawler
    {"search_crawler", "Googlebot", ""},
    {"search_crawler", "Google-InspectionTool", ""},
    {"search_crawler", "AdsBot-Google", ""},
    {"search_crawler", "Mediapartners-Google", ""},
    {"search_crawler", "Storebot-Google", ""},
    {"search_crawler", "bingbot", ""},
    {"search_crawler", "BingPreview", ""},
    {"search_crawler", "DuckDuckBot", ""},
    {"search_crawler", "YandexBot", "yandex"},
    {"search_crawler", "Baiduspider", ""},
    {"search_crawler", "Slurp", ""},
    {"search_crawler", "Applebot", ""},
    {"search_crawler", "PetalBot", ""},
    {"search_crawler", "Sogou", ""},
    {"search_crawler", "Qwantify", ""},
    {"search_crawler", "SeznamBot", ""},
    {"search_crawler", "Naver Yeti", "yeti/"},
    {"search_crawler", "Exabot", ""},
    {"search_crawler", "Ecosia", "ecosiabot"},
    {"search_crawler", "Kagi", "kagibot"},
    {"search_crawler", "Brave Search", "bravebot"},
    {"search_crawler", "facebookexternalhit", ""},
    {"search_crawler", "Twitterbot", ""},
    {"search_crawler", "LinkedInBot", ""},
    {"search_crawler", "Slackbot", ""},
    {"search_crawler", "Discordbot", ""},
    {"search_crawler", "TelegramBot", ""},
    {"search_crawler", "WhatsApp", "whatsapp/"},
    {"search_crawler", "Pinterestbot", ""},
    {"search_crawler", "redditbot", ""},
    {"search_crawler", "Embedly", ""},
    // seo_crawler
    {"seo_crawler", "AhrefsBot", ""},
    {"seo_crawler", "AhrefsSiteAudit", ""},
    {"seo_crawler", "SemrushBot", ""},
    {"seo_crawler", "MJ12bot", ""},
    {"seo_crawler", "DotBot", ""},
    {"seo_crawler", "rogerbot", ""},
    {"seo_crawler", "BLEXBot", ""},
    {"seo_crawler", "DataForSeoBot", ""},
    {"seo_crawler", "serpstatbot", ""},
    {"seo_crawler", "Screaming Frog", ""},
    {"seo_crawler", "MegaIndex", ""},
    {"seo_crawler", "Barkrowler", ""},
    {"seo_crawler", "SISTRIX", ""},
    {"seo_crawler", "Seekport", ""},
    {"seo_crawler", "BuiltWith", ""},
    {"seo_crawler", "Netcraft", ""},
    {"seo_crawler", "Expanse", "expanse, a palo alto networks"},
    // monitor
    {"monitor", "Uptime-Kuma", ""},
    {"monitor", "UptimeRobot", ""},
    {"monitor", "Pingdom", ""},
    {"monitor", "StatusCake", ""},
    {"monitor", "Better Uptime", "betteruptime"},
    {"monitor", "Site24x7", ""},
    {"monitor", "Datadog", ""},
    {"monitor", "NewRelic", "newrelicpinger"},
    {"monitor", "kube-probe", ""},
    {"monitor", "Prometheus", "prometheus/"},
    {"monitor", "Blackbox Exporter", ""},
    {"monitor", "GoogleHC", ""},
    {"monitor", "ELB-HealthChecker", ""},
    {"monitor", "Trivy", "trivy/"},
    // scan_tool
    {"scan_tool", "CameraScanner", ""},
    {"scan_tool", "libredtail-http", "libredtail"},
    {"scan_tool", "jscrawler", ""},
    {"scan_tool", "zgrab", ""},
    {"scan_tool", "masscan", ""},
    {"scan_tool", "Nmap", "nmap scripting engine"},
    {"scan_tool", "Nuclei", ""},
    {"scan_tool", "sqlmap", ""},
    {"scan_tool", "Nikto", ""},
    {"scan_tool", "WPScan", ""},
    {"scan_tool", "dirbuster", ""},
    {"scan_tool", "gobuster", ""},
    {"scan_tool", "feroxbuster", ""},
    {"scan_tool", "ffuf", "fuzz faster u fool"},
    {"scan_tool", "Acunetix", ""},
    {"scan_tool", "Nessus", ""},
    {"scan_tool", "OpenVAS", ""},
    {"scan_tool", "Burp", ""},
    {"scan_tool", "Censys", ""},
    {"scan_tool", "Shodan", ""},
    {"scan_tool", "Palo Alto Xpanse", "xpanse"},
    {"scan_tool", "Internet Measurement", "internet-measurement"},
    {"scan_tool", "ALittle Client", ""},
    {"scan_tool", "l9explore", ""},
    {"scan_tool", "LeakIX", ""},
    {"scan_tool", "NetSystemsResearch", ""},
    {"scan_tool", "Hello, World", ""},
    // library
    {"library", "curl", "curl/"},
    {"library", "Wget", "wget/"},
    {"library", "python-requests", ""},
    {"library", "python-httpx", ""},
    {"library", "aiohttp", ""},
    {"library", "urllib", "python-urllib"},
    {"library", "Go-http-client", ""},
    {"library", "Scrapy", ""},
    {"library", "Java", "java/"},
    {"library", "Apache-HttpClient", ""},
    {"library", "okhttp", ""},
    {"library", "axios", "axios/"},
    {"library", "node-fetch", ""},
    {"library", "undici", ""},
    {"library", "node", ""},
    {"library", "libwww-perl", ""},
    {"library", "PostmanRuntime", ""},
    {"library", "insomnia", "insomnia/"},
    {"library", "HTTPie", ""},
    {"library", "Ruby", ""},
    {"library", "PHP", "php/"},
    {"library", "Dart", "dart:"},
    {"library", "Faraday", ""},
    {"library", "Deno", "deno/"},
    {"library", "Bun", "bun/"},
};

// Changes only the bytes A to Z, whatever the locale, so the expected tokens don't depend on the
// lower-casing under test; the bytes of non-ASCII characters pass unchanged.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // The arithmetic yields an int, hence the cast: 'G' - 'A' + 'a' is 'g'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The reverse mapping, used to put a token in capitals inside a longer text; digits, slashes and
// blanks stay, so "curl/" becomes "CURL/".
std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The result is a view, either of the token in w or of *buf. The caller must keep buf alive and
// unchanged while using it; a second call with the same buf could alter the text behind the first
// result.
std::string_view TokenOf(const WrittenRule& w, std::string* buf) {
  if (!w.token.empty()) return w.token;
  *buf = AsciiLower(w.name);
  return *buf;
}

TEST(Table, RowsInOrder) {
  // Fatal, because the loop uses one index for both tables and would otherwise read past the end
  // of the shorter one.
  ASSERT_EQ(Rules().size(), std::size(kWritten));
  // The fixed count makes a row added to or removed from both tables show up as well.
  ASSERT_EQ(Rules().size(), 168u);
  for (size_t i = 0; i < Rules().size(); ++i) {
    std::string buf;
    const Rule& r = Rules()[i];
    // Failure messages count rows from 1, while the index starts at 0.
    EXPECT_EQ(r.Class, kWritten[i].cls) << "row " << i + 1;
    EXPECT_EQ(r.Name, kWritten[i].name) << "row " << i + 1;
    EXPECT_EQ(r.Token, TokenOf(kWritten[i], &buf)) << "row " << i + 1;
  }
}

// No row's token contains the token of an earlier row, so each row's own
// token reaches that row: alone, and (except for the two whole-product
// rules) in upper case inside a browser-style string.
TEST(Table, EveryRowMatchesItsToken) {
  for (size_t i = 0; i < std::size(kWritten); ++i) {
    const WrittenRule& w = kWritten[i];
    std::string buf;
    const std::string token(TokenOf(w, &buf));
    // The bare token is enough for a match, with no version behind it; for "GPTBot" the text is
    // just "gptbot".
    Result alone = Classify(token);
    EXPECT_EQ(alone.Class, w.cls) << "row " << i + 1 << " " << token;
    EXPECT_EQ(alone.Name, w.name) << "row " << i + 1 << " " << token;
    // These two count only at the start of the text, so they can't match inside a browser-style
    // string.
    if (w.name == "node" || w.name == "Ruby") continue;
    // The text begins like a browser, so a match also shows that table rules come before the
    // browser prefix. "moonshot" gives "Mozilla/5.0 (compatible; MOONSHOT/1.0)"; a token that ends
    // in a slash is followed by a second one, which doesn't disturb the match.
    const std::string embedded = "Mozilla/5.0 (compatible; " + AsciiUpper(token) + "/1.0)";
    Result inside = Classify(embedded);
    EXPECT_EQ(inside.Class, w.cls) << "row " << i + 1 << " " << embedded;
    EXPECT_EQ(inside.Name, w.name) << "row " << i + 1 << " " << embedded;
  }
}

// The name is empty where the class carries no product name, as with "other_bot", "browser",
// "unknown" and "none".
struct Case {
  std::string ua;
  std::string_view cls;
  std::string_view name;
};

// gtest finds this overload by argument-dependent lookup and uses it to show the parameter;
// without it the struct would be dumped as bytes. The quotes make blanks at the ends visible, as
// in '  -  '.
void PrintTo(const Case& c, std::ostream* os) { *os << "'" << c.ua << "'"; }

// Shared by the four suites below, each with its own list of cases; a case added to one of them
// runs through the same checks.
class ClassifyTest : public testing::TestWithParam<Case> {};

TEST_P(ClassifyTest, ClassAndName) {
  Result r = Classify(GetParam().ua);
  EXPECT_EQ(r.Class, GetParam().cls);
  EXPECT_EQ(r.Name, GetParam().name);
  // The shortcut has to agree with the class that Classify gives for the same text.
  EXPECT_EQ(Of(GetParam().ua), GetParam().cls);
}

// Where several rules could match, the earlier row wins; table rules win
// over generic bot words, which win over browser prefixes.
INSTANTIATE_TEST_SUITE_P(
    Order, ClassifyTest,
    testing::Values(Case{"SemrushBot-OCOB/1.0", "ai_crawler", "SemrushBot-OCOB"},
                    Case{"Mozilla/5.0 (compatible; SemrushBot/7~bl)", "seo_crawler", "SemrushBot"},
                    Case{"Applebot-Extended", "ai_crawler", "Applebot-Extended"},
                    Case{"Applebot/0.1", "search_crawler", "Applebot"},
                    Case{"Mozilla/5.0 (compatible; GPTBot/1.2)", "ai_crawler", "GPTBot"},
                    Case{"Mozilla/5.0 (compatible; ClaudeBot/1.0; +claudebot@anthropic.com)",
                         "ai_crawler", "ClaudeBot"},
                    // "expanse" contains the scan-tool token "xpanse".
                    Case{"Expanse, a Palo Alto Networks company", "seo_crawler", "Expanse"},
                    Case{"Xpanse scanner", "scan_tool", "Palo Alto Xpanse"},
                    // Agents before libraries, scanners before libraries, monitors in
                    // table order.
                    Case{"python-requests/2.31 (Codex)", "ai_agent", "Codex"},
                    Case{"curl/8.4.0 Nuclei", "scan_tool", "Nuclei"},
                    Case{"Prometheus/2.45 Datadog", "monitor", "Datadog"},
                    // Library rows in their own order.
                    Case{"Apache-HttpClient/4.5.13 (Java/17.0.1)", "library", "Java"},
                    Case{"GuzzleHttp/7.8 curl/8.4.0 PHP/8.2", "library", "curl"},
                    Case{"node/20 undici", "library", "undici"},
                    Case{"Faraday v2.7 ruby/3.2", "library", "Faraday"},
                    // Table before generic words and browser prefixes.
                    Case{"Mozilla/5.0 UptimeRobot/2.0 bot", "monitor", "UptimeRobot"}));

// Tokens differ from names where the name alone would be too broad or is
// not what the client sends.
INSTANTIATE_TEST_SUITE_P(
    Tokens, ClassifyTest,
    testing::Values(
        Case{"curl/8.4.0", "library", "curl"}, Case{"libcurl-agent", "unknown", ""},
        Case{"Wget/1.21.4", "library", "Wget"},
        Case{"Nmap Scripting Engine; https://nmap.org/book/nse.html", "scan_tool", "Nmap"},
        Case{"Nmap", "unknown", ""}, Case{"claude-code/2.0.1", "ai_agent", "Claude Code"},
        Case{"Dart/3.1 (dart:io)", "library", "Dart"}, Case{"Bun/1.1.0", "library", "Bun"},
        Case{"Bunny", "unknown", ""}, Case{"Hello, World", "scan_tool", "Hello, World"}));

// "node" and "Ruby" count only as the whole text or before "/" or one blank.
INSTANTIATE_TEST_SUITE_P(
    WholeProduct, ClassifyTest,
    testing::Values(Case{"node", "library", "node"}, Case{"node/20.1", "library", "node"},
                    Case{"node 20", "library", "node"}, Case{"  NODE  ", "library", "node"},
                    Case{"Node.js", "unknown", ""}, Case{"nodejs", "unknown", ""},
                    Case{"my node/1", "unknown", ""},
                    Case{"node-fetch/1.0", "library", "node-fetch"},
                    Case{"Ruby", "library", "Ruby"}, Case{"ruby 3.2", "library", "Ruby"},
                    Case{"Ruby/3.2.2", "library", "Ruby"}, Case{"ruby\t3.2", "unknown", ""},
                    Case{"rubygems/3.4", "unknown", ""}));

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, ClassifyTest,
    testing::Values(Case{"MyCrawler 1.0", "other_bot", ""}, Case{"Robot", "other_bot", ""},
                    Case{"PhantomJS/2.1.1", "other_bot", ""}, Case{"site-scraper", "other_bot", ""},
                    Case{"feed fetcher", "other_bot", ""}, Case{"WebSpider", "other_bot", ""},
                    Case{"Mozilla/5.0 (X11; Linux x86_64) HeadlessChrome/120.0", "other_bot", ""},
                    Case{"Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0", "browser", ""},
                    Case{"Opera/9.80 (Windows NT 6.1)", "browser", ""},
                    Case{"xMozilla/5.0", "unknown", ""}, Case{"Mozilla 5.0", "unknown", ""},
                    Case{"", "none", ""}, Case{"  -  ", "none", ""}, Case{"--", "unknown", ""},
                    // Trimming and lower-casing are Unicode: no-break and ideographic
                    // spaces are trimmed, and the Kelvin sign lower-cases to "k".
                    Case{"\u00a0\u3000-\u2003", "none", ""},
                    Case{"  Googlebot/2.1 ", "search_crawler", "Googlebot"},
                    Case{"\u00a0Googlebot/2.1\u2009", "search_crawler", "Googlebot"},
                    Case{"\u212Aagibot/1.0", "search_crawler", "Kagi"}));

// Crawlers are a narrower group than bots: each crawler row is a bot too, while "monitor" and
// "library" are bots only. "other_bot", which Classify gives without a product name, still counts
// as a crawler. Names are compared exactly, so "AI_CRAWLER" is neither, and the same holds for the
// empty class.
TEST(Classes, BotAndCrawler) {
  const struct {
    std::string_view cls;
    bool bot, crawler;
  } cases[] = {
      {"ai_crawler", true, true},   {"ai_agent", true, true},  {"search_crawler", true, true},
      {"seo_crawler", true, true},  {"scan_tool", true, true}, {"other_bot", true, true},
      {"monitor", true, false},     {"library", true, false},  {"browser", false, false},
      {"unknown", false, false},    {"none", false, false},    {"", false, false},
      {"AI_CRAWLER", false, false},
  };
  // Both flags are checked for each row, so a class that slips from one group into the other is
  // noticed.
  for (const auto& c : cases) {
    EXPECT_EQ(IsBot(c.cls), c.bot) << c.cls;
    EXPECT_EQ(IsCrawler(c.cls), c.crawler) << c.cls;
  }
}

}  // namespace
}  // namespace uaclass
