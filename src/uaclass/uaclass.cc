/*
 * Sorts a client's user agent text into a class and, when a table row recognises it, a client
 * name. Classify trims and lower-cases the text, then tries the rule table, the general bot words
 * and the browser prefixes in that order, and the first hit decides. IsBot and IsCrawler work on
 * the resulting class name, not on the user agent, so a caller classifies first and asks them
 * second. The tables are constant and nothing is kept between calls. A new class name has to be
 * added to those two predicates as well if it is to count as automated.
 */
#include "uaclass/uaclass.h"

#include <array>
#include <string>

#include "util/text.h"

namespace uaclass {
namespace {

// Earlier rows win, so a specific client comes before any client whose token
// it contains ("SemrushBot-OCOB" before "SemrushBot", "Applebot-Extended"
// before "Applebot", "node-fetch" before "node").
constexpr std::array<Rule, 168> kRules{{
    // ai_crawler
    {"ai_crawler", "GPTBot", "gptbot"},
    {"ai_crawler", "OAI-SearchBot", "oai-searchbot"},
    {"ai_crawler", "ClaudeBot", "claudebot"},
    {"ai_crawler", "Claude-SearchBot", "claude-searchbot"},
    {"ai_crawler", "anthropic-ai", "anthropic-ai"},
    {"ai_crawler", "PerplexityBot", "perplexitybot"},
    {"ai_crawler", "Google-Extended", "google-extended"},
    {"ai_crawler", "GoogleOther", "googleother"},
    {"ai_crawler", "Google-CloudVertexBot", "google-cloudvertexbot"},
    {"ai_crawler", "CCBot", "ccbot"},
    {"ai_crawler", "Bytespider", "bytespider"},
    {"ai_crawler", "Kimi-SearchBot", "kimi-searchbot"},
    {"ai_crawler", "MoonshotBot", "moonshot"},
    {"ai_crawler", "Amazonbot", "amazonbot"},
    {"ai_crawler", "Applebot-Extended", "applebot-extended"},
    {"ai_crawler", "meta-externalagent", "meta-externalagent"},
    {"ai_crawler", "meta-externalfetcher", "meta-externalfetcher"},
    {"ai_crawler", "FacebookBot", "facebookbot"},
    {"ai_crawler", "cohere-ai", "cohere-ai"},
    {"ai_crawler", "cohere-training-data-crawler", "cohere-training-data-crawler"},
    {"ai_crawler", "Diffbot", "diffbot"},
    {"ai_crawler", "YouBot", "youbot"},
    {"ai_crawler", "DuckAssistBot", "duckassistbot"},
    {"ai_crawler", "MistralAI-User", "mistralai-user"},
    {"ai_crawler", "Timpibot", "timpibot"},
    {"ai_crawler", "ImagesiftBot", "imagesiftbot"},
    {"ai_crawler", "Omgilibot", "omgili"},
    {"ai_crawler", "Kangaroo Bot", "kangaroo bot"},
    {"ai_crawler", "AI2Bot", "ai2bot"},
    {"ai_crawler", "Webzio", "webzio"},
    {"ai_crawler", "PanguBot", "pangubot"},
    {"ai_crawler", "SemrushBot-OCOB", "semrushbot-ocob"},
    // ai_agent
    {"ai_agent", "ChatGPT-User", "chatgpt-user"},
    {"ai_agent", "Claude-User", "claude-user"},
    {"ai_agent", "Perplexity-User", "perplexity-user"},
    {"ai_agent", "Claude Code", "claude-code"},
    {"ai_agent", "Claude CLI", "claude-cli"},
    {"ai_agent", "Claude Agent SDK", "claude-agent-sdk"},
    {"ai_agent", "Codex", "codex"},
    {"ai_agent", "Cursor", "cursor/"},
    {"ai_agent", "Windsurf", "windsurf"},
    {"ai_agent", "opencode", "opencode"},
    {"ai_agent", "aider", "aider/"},
    {"ai_agent", "Cline", "cline/"},
    {"ai_agent", "Continue", "continue/"},
    {"ai_agent", "Gemini CLI", "gemini-cli"},
    {"ai_agent", "Copilot", "copilot"},
    {"ai_agent", "browser-use", "browser-use"},
    {"ai_agent", "Playwright MCP", "playwright-mcp"},
    {"ai_agent", "Manus", "manus-user"},
    {"ai_agent", "LangChain", "langchain"},
    {"ai_agent", "LlamaIndex", "llamaindex"},
    {"ai_agent", "Anthropic SDK", "anthropic/"},
    {"ai_agent", "OpenAI SDK", "openai/"},
    // search_crawler
    {"search_crawler", "Googlebot", "googlebot"},
    {"search_crawler", "Google-InspectionTool", "google-inspectiontool"},
    {"search_crawler", "AdsBot-Google", "adsbot-google"},
    {"search_crawler", "Mediapartners-Google", "mediapartners-google"},
    {"search_crawler", "Storebot-Google", "storebot-google"},
    {"search_crawler", "bingbot", "bingbot"},
    {"search_crawler", "BingPreview", "bingpreview"},
    {"search_crawler", "DuckDuckBot", "duckduckbot"},
    {"search_crawler", "YandexBot", "yandex"},
    {"search_crawler", "Baiduspider", "baiduspider"},
    {"search_crawler", "Slurp", "slurp"},
    {"search_crawler", "Applebot", "applebot"},
    {"search_crawler", "PetalBot", "petalbot"},
    {"search_crawler", "Sogou", "sogou"},
    {"search_crawler", "Qwantify", "qwantify"},
    {"search_crawler", "SeznamBot", "seznambot"},
    {"search_crawler", "Naver Yeti", "yeti/"},
    {"search_crawler", "Exabot", "exabot"},
    {"search_crawler", "Ecosia", "ecosiabot"},
    {"search_crawler", "Kagi", "kagibot"},
    {"search_crawler", "Brave Search", "bravebot"},
    {"search_crawler", "facebookexternalhit", "facebookexternalhit"},
    {"search_crawler", "Twitterbot", "twitterbot"},
    {"search_crawler", "LinkedInBot", "linkedinbot"},
    {"search_crawler", "Slackbot", "slackbot"},
    {"search_crawler", "Discordbot", "discordbot"},
    {"search_crawler", "TelegramBot", "telegrambot"},
    {"search_crawler", "WhatsApp", "whatsapp/"},
    {"search_crawler", "Pinterestbot", "pinterestbot"},
    {"search_crawler", "redditbot", "redditbot"},
    {"search_crawler", "Embedly", "embedly"},
    // seo_crawler
    {"seo_crawler", "AhrefsBot", "ahrefsbot"},
    {"seo_crawler", "AhrefsSiteAudit", "ahrefssiteaudit"},
    {"seo_crawler", "SemrushBot", "semrushbot"},
    {"seo_crawler", "MJ12bot", "mj12bot"},
    {"seo_crawler", "DotBot", "dotbot"},
    {"seo_crawler", "rogerbot", "rogerbot"},
    {"seo_crawler", "BLEXBot", "blexbot"},
    {"seo_crawler", "DataForSeoBot", "dataforseobot"},
    {"seo_crawler", "serpstatbot", "serpstatbot"},
    {"seo_crawler", "Screaming Frog", "screaming frog"},
    {"seo_crawler", "MegaIndex", "megaindex"},
    {"seo_crawler", "Barkrowler", "barkrowler"},
    {"seo_crawler", "SISTRIX", "sistrix"},
    {"seo_crawler", "Seekport", "seekport"},
    {"seo_crawler", "BuiltWith", "builtwith"},
    {"seo_crawler", "Netcraft", "netcraft"},
    {"seo_crawler", "Expanse", "expanse, a palo alto networks"},
    // monitor
    {"monitor", "Uptime-Kuma", "uptime-kuma"},
    {"monitor", "UptimeRobot", "uptimerobot"},
    {"monitor", "Pingdom", "pingdom"},
    {"monitor", "StatusCake", "statuscake"},
    {"monitor", "Better Uptime", "betteruptime"},
    {"monitor", "Site24x7", "site24x7"},
    {"monitor", "Datadog", "datadog"},
    {"monitor", "NewRelic", "newrelicpinger"},
    {"monitor", "kube-probe", "kube-probe"},
    {"monitor", "Prometheus", "prometheus/"},
    {"monitor", "Blackbox Exporter", "blackbox exporter"},
    {"monitor", "GoogleHC", "googlehc"},
    {"monitor", "ELB-HealthChecker", "elb-healthchecker"},
    {"monitor", "Trivy", "trivy/"},
    // scan_tool
    {"scan_tool", "CameraScanner", "camerascanner"},
    {"scan_tool", "libredtail-http", "libredtail"},
    {"scan_tool", "jscrawler", "jscrawler"},
    {"scan_tool", "zgrab", "zgrab"},
    {"scan_tool", "masscan", "masscan"},
    {"scan_tool", "Nmap", "nmap scripting engine"},
    {"scan_tool", "Nuclei", "nuclei"},
    {"scan_tool", "sqlmap", "sqlmap"},
    {"scan_tool", "Nikto", "nikto"},
    {"scan_tool", "WPScan", "wpscan"},
    {"scan_tool", "dirbuster", "dirbuster"},
    {"scan_tool", "gobuster", "gobuster"},
    {"scan_tool", "feroxbuster", "feroxbuster"},
    {"scan_tool", "ffuf", "fuzz faster u fool"},
    {"scan_tool", "Acunetix", "acunetix"},
    {"scan_tool", "Nessus", "nessus"},
    {"scan_tool", "OpenVAS", "openvas"},
    {"scan_tool", "Burp", "burp"},
    {"scan_tool", "Censys", "censys"},
    {"scan_tool", "Shodan", "shodan"},
    {"scan_tool", "Palo Alto Xpanse", "xpanse"},
    {"scan_tool", "Internet Measurement", "internet-measurement"},
    {"scan_tool", "ALittle Client", "alittle client"},
    {"scan_tool", "l9explore", "l9explore"},
    {"scan_tool", "LeakIX", "leakix"},
    {"scan_tool", "NetSystemsResearch", "netsystemsresearch"},
    {"scan_tool", "Hello, World", "hello, world"},
    // library
    {"library", "curl", "curl/"},
    {"library", "Wget", "wget/"},
    {"library", "python-requests", "python-requests"},
    {"library", "python-httpx", "python-httpx"},
    {"library", "aiohttp", "aiohttp"},
    {"library", "urllib", "python-urllib"},
    {"library", "Go-http-client", "go-http-client"},
    {"library", "Scrapy", "scrapy"},
    {"library", "Java", "java/"},
    {"library", "Apache-HttpClient", "apache-httpclient"},
    {"library", "okhttp", "okhttp"},
    {"library", "axios", "axios/"},
    {"library", "node-fetch", "node-fetch"},
    {"library", "undici", "undici"},
    {"library", "node", "node"},
    {"library", "libwww-perl", "libwww-perl"},
    {"library", "PostmanRuntime", "postmanruntime"},
    {"library", "insomnia", "insomnia/"},
    {"library", "HTTPie", "httpie"},
    {"library", "Ruby", "ruby"},
    {"library", "PHP", "php/"},
    {"library", "Dart", "dart:"},
    {"library", "Faraday", "faraday"},
    {"library", "Deno", "deno/"},
    {"library", "Bun", "bun/"},
}};

// Words that mark an unlisted client as automated.
constexpr std::array<std::string_view, 7> kBotWords{
    "bot", "crawler", "spider", "scraper", "fetcher", "headlesschrome", "phantomjs"};

// "node" and "Ruby" are too short to search for anywhere: they would hit
// "nodejs" or "rubygems". They count only as the product token itself.
bool WholeProduct(const Rule& r) { return r.Name == "node" || r.Name == "Ruby"; }

// Expects key already trimmed and lower-cased, because tokens are lower case and compared byte for
// byte. For the whole-product rows "node" and "node/18" match, while "nodejs" fails on the
// character after the token and "app node/18" fails on the prefix.
bool Matches(const Rule& r, std::string_view key) {
  // Ordinary rows match anywhere, since many clients put their token deep inside a "Mozilla/5.0
  // (compatible; ...)" text. Tokens ending in a slash narrow this: "java/" finds "java/17" but not
  // "javascript". WholeProduct goes by the row's Name, case included, so renaming the "Ruby" row
  // would silently move it to this substring search.
  if (!WholeProduct(r)) return key.find(r.Token) != std::string_view::npos;
  if (!key.starts_with(r.Token)) return false;
  // The prefix test has shown that key is at least as long as the token, so equal sizes are the
  // one case with no character after it. This must come before the index below, which would
  // otherwise read past the end of the view.
  if (key.size() == r.Token.size()) return true;
  const char next = key[r.Token.size()];
  // A slash starts a version and a space starts the next part of the text; any other character
  // means the token is just the beginning of a longer word.
  return next == '/' || next == ' ';
}

}  // namespace

// The order of the stages is part of the result. "Mozilla/5.0 (compatible; FooBot/1.0)" hits no
// row, then contains "bot" and becomes other_bot; with the browser prefix tested earlier it would
// come out as browser.
Result Classify(std::string_view ua) {
  const std::string_view trimmed = util::TrimSpace(ua);
  // Access logs commonly write "-" for an absent header, so a lone dash counts as no user agent.
  // Without this return both cases would fall through to "unknown" and be mixed with clients that
  // did send a text.
  if (trimmed.empty() || trimmed == "-") return Result{"none", ""};
  // Lowered once for all the stages below, so "GPTBot/1.1" can meet the token "gptbot". The result
  // takes its texts from the rule row or from literals, not from this local string.
  const std::string key = util::ToLower(trimmed);
  for (const Rule& r : kRules) {
    // A row placed below a shorter token that it contains is never reached: "googlebot-x" after
    // "googlebot" would have no effect. Order also settles texts naming two clients: one holding
    // both "curl/" and "gptbot" is an ai_crawler.
    if (Matches(r, key)) return Result{r.Class, r.Name};
  }
  // Runs after the table because many listed tokens contain these words too; tried first,
  // "googlebot" would end as other_bot and lose its name. A word counts inside a longer one, so
  // "mybot/2" is caught.
  for (std::string_view w : kBotWords) {
    if (key.find(w) != std::string::npos) return Result{"other_bot", ""};
  }
  // Crawlers and tools often begin with "Mozilla/" as well, so this prefix means a browser only
  // once the rows and bot words have found nothing.
  if (key.starts_with("mozilla/") || key.starts_with("opera/")) return Result{"browser", ""};
  return Result{"unknown", ""};
}

// Runs the full classification and drops the client name; a caller that needs both should call
// Classify once.
std::string_view Of(std::string_view ua) { return Classify(ua).Class; }

// Monitors and HTTP libraries are automated but do not count as crawlers. "none", "browser" and
// "unknown" give false, so a missing user agent is not reported as a bot.
bool IsBot(std::string_view cls) { return cls == "monitor" || cls == "library" || IsCrawler(cls); }

// Takes a class name exactly as Classify writes it; a raw user agent such as "Googlebot/2.1" gives
// false.
bool IsCrawler(std::string_view cls) {
  return cls == "ai_crawler" || cls == "ai_agent" || cls == "search_crawler" ||
         cls == "seo_crawler" || cls == "scan_tool" || cls == "other_bot";
}

// A view of the static table in matching order, valid for the whole run. Searching its tokens
// alone does not reproduce Classify: the whole-product exception for "node" and "Ruby", the bot
// words and the browser prefixes are not in the rows.
std::span<const Rule> Rules() { return kRules; }

}  // namespace uaclass
