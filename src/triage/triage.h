// Triage: which kind of trouble one error is, decided by an ordered list of
// rules over a small input record, and whether that kind needs a human.
//
// The patterns behind the rules are compiled once at program start and only
// read afterwards, so every function here may run on any number of threads.
#ifndef VELDER_TRIAGE_TRIAGE_H_
#define VELDER_TRIAGE_TRIAGE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace triage {

// One of "scanner_probe", "expected_lifecycle", "stale_reference",
// "service_defect", "capacity_saturation", "dependency_unreachable",
// "client_credential_issue" or "needs_review". A plain string so that callers
// may key maps by it and print it.
using Category = std::string;

// The facts Classify looks at. The texts are views: an Input is built over
// longer-lived texts (in practice an event's) for the length of one call.
// Service is carried but no rule consults it.
struct Input {
  std::string_view Service = {};
  std::string_view Kind = {};
  int64_t Status = 0;
  std::string_view Route = {};
  std::string_view Title = {};
  std::string_view Message = {};
  bool IsTimeout = false;
  bool IsCancellation = false;
  bool IsRetry = false;
};

struct Result {
  triage::Category Category;
  std::string_view Rule;  // the name of the rule that fired; static storage
};

// Applies the rules in order: probe route, cancellation flag, retry flag,
// defect text, timeout flag, capacity text, dependency text, status 401,
// status 502/503/504, status >= 500, status 404/410, lifecycle text, benign
// status, no status on a span or log, and finally "no-rule". Texts are
// searched in "Title Message Route".
Result Classify(const Input& in);

// True when the route looks like a probe for secrets, configuration,
// admin or debug endpoints, or a path traversal.
bool IsProbePath(std::string_view path);

// False only for "scanner_probe", "stale_reference" and "expected_lifecycle";
// any other text, known category or not, is actionable.
bool Actionable(std::string_view category);

}  // namespace triage

#endif  // VELDER_TRIAGE_TRIAGE_H_
