// User-agent classes: sorts a raw user-agent string into a client class
// (AI crawlers and agents, search and SEO crawlers, monitors, scanners, HTTP
// libraries, other bots, browsers) and names the known client.
//
// Everything here is constant after program start; all functions may run on
// any number of threads.
#ifndef VELDER_UACLASS_UACLASS_H_
#define VELDER_UACLASS_UACLASS_H_

#include <span>
#include <string_view>

namespace uaclass {

// Both texts point to static storage.
struct Result {
  std::string_view Class;  // "none", a table class, "other_bot", "browser" or "unknown"
  std::string_view Name;   // the known client's display name; empty unless a table rule matched
};

// Trims Unicode white space and lower-cases (Unicode) the user agent, then:
// "none" when the rest is empty or "-"; else the first rule of Rules() whose
// token occurs in it ("node" and "Ruby" only as the whole text or before "/"
// or a blank); else "other_bot" for a generic bot word; else "browser" for a
// "mozilla/" or "opera/" start; else "unknown".
Result Classify(std::string_view ua);

// Classify(ua).Class.
std::string_view Of(std::string_view ua);

// True for every class a table rule or a generic bot word gives:
// "ai_crawler", "ai_agent", "search_crawler", "seo_crawler", "monitor",
// "scan_tool", "library" and "other_bot".
bool IsBot(std::string_view cls);

// True for the bot classes that crawl or scan on their own account:
// "ai_crawler", "ai_agent", "search_crawler", "seo_crawler", "scan_tool" and
// "other_bot" (not "monitor" or "library").
bool IsCrawler(std::string_view cls);

// One row of the rule table. Token is lower case and is what is searched for.
struct Rule {
  std::string_view Class;
  std::string_view Name;
  std::string_view Token;
};

// The 168 rules in matching order: the earlier of two matching rules wins.
std::span<const Rule> Rules();

}  // namespace uaclass

#endif  // VELDER_UACLASS_UACLASS_H_
