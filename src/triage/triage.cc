#include "triage/triage.h"

#include <re2/re2.h>

namespace triage {
namespace {

// Each pattern as the engine receives it. RE2 semantics apply: (?i) for the
// whole pattern, \b an ASCII word boundary, $ only at the very end of the
// text, and a match anywhere in the text counts.
struct Patterns {
  // Tested against the route alone: secret and dotfiles, coding-assistant and
  // editor configuration, WordPress and PHP paths, path traversal, debug and
  // management endpoints, credential and configuration names, and
  // configuration, dump, backup, archive and key files at the end of a path.
  RE2 probe_route{
      R"re((?i)(\.env\b|\.git\b|\.htpasswd|\.htaccess|\.npmrc|\.claude|\.docker|\.kube|\.aws|\.ssh|wp-|/wp/|/wp$|wordpress|phpmyadmin|phpinfo|cgi-bin|xmlrpc|userfiles|@fs/|etc/passwd|proc/self|\.\./|%2e%2e|\.php\b|\.codex|\.cursor|\.windsurf|\.aider|\.clinerules|\.roo(/|code|$)|\.continue/|\.gemini|\.idea/|\.vscode/|copilot-instructions|claude\.md|agents\.md|mcp\.json|_debugbar|debug/pprof|server-info|actuator|__env|\.bash_|\.profile$|graphql/console|credentials|secrets?\b|firebase|serviceaccount|/config(/|\.)|settings\.(js|json|py)$|bootstrap\.properties|\.(ya?ml|toml|properties|sql|bak|old|swp|zip|tar|tgz|gz|ini|conf|cfg|key|pem)$))re"};
  RE2 bug_text{
      R"re((?i)panic|nil pointer|index out of range|typeerror|referenceerror|deadlock|unhandled|chunkloaderror|segfault)re"};
  RE2 cap_text{
      R"re((?i)timeout|deadline exceeded|\bpool\b|memory limit|\boom(killed)?\b|too many|queue full|exhaust)re"};
  RE2 dep_text{
      R"re((?i)dial|connection refused|\beof\b|no such host|upstream|unavailable|broken pipe|reset by peer)re"};
  RE2 life_text{
      R"re((?i)healthz|readyz|/ping|keepalive|vital|\bcls\b|ttfb|fcp|lcp|snapshot|replay|unchanged|session\.load)re"};
};

// Never destroyed, so that no caller can outlive the patterns at exit.
const Patterns& patterns() {
  static const Patterns* const p = new Patterns;
  return *p;
}

// Compile at program start rather than inside the first classification.
[[maybe_unused]] const Patterns& compiled_at_start = patterns();

bool Search(const RE2& re, std::string_view text) { return RE2::PartialMatch(text, re); }

Result Make(std::string_view category, std::string_view rule) {
  return Result{Category(category), rule};
}

}  // namespace

Result Classify(const Input& in) {
  const Patterns& p = patterns();
  if (Search(p.probe_route, in.Route)) return Make("scanner_probe", "probe-route");
  if (in.IsCancellation) return Make("expected_lifecycle", "cancellation-flag");
  if (in.IsRetry) return Make("expected_lifecycle", "retry-flag");

  std::string blob;
  blob.reserve(in.Title.size() + in.Message.size() + in.Route.size() + 2);
  blob.append(in.Title).append(" ").append(in.Message).append(" ").append(in.Route);

  if (Search(p.bug_text, blob)) return Make("service_defect", "bug-text");
  if (in.IsTimeout) return Make("capacity_saturation", "timeout-flag");
  if (Search(p.cap_text, blob)) return Make("capacity_saturation", "capacity-text");
  if (Search(p.dep_text, blob)) return Make("dependency_unreachable", "dependency-text");
  if (in.Status == 401) return Make("client_credential_issue", "status-401");
  if (in.Status == 502 || in.Status == 503 || in.Status == 504) {
    return Make("dependency_unreachable", "status-5xx-upstream");
  }
  if (in.Status >= 500) return Make("service_defect", "status-5xx");
  if (in.Status == 404 || in.Status == 410) return Make("stale_reference", "status-404");
  if (Search(p.life_text, blob)) return Make("expected_lifecycle", "lifecycle-text");
  if (in.Status == 499 || (in.Status >= 100 && in.Status <= 399)) {
    return Make("expected_lifecycle", "benign-status");
  }
  if (in.Status == 0 && (in.Kind == "span" || in.Kind == "log")) {
    return Make("expected_lifecycle", "no-status-signal");
  }
  return Make("needs_review", "no-rule");
}

bool IsProbePath(std::string_view path) { return Search(patterns().probe_route, path); }

bool Actionable(std::string_view category) {
  return category != "scanner_probe" && category != "stale_reference" &&
         category != "expected_lifecycle";
}

}  // namespace triage
