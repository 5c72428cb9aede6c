// Client of the optional ostrevin classifier sidecar: one POST of
// {"text":...} to <base>/classify per pattern, answered by a verdict. The
// verdict is informational; it never changes what is reported.
#ifndef VELDER_CMD_VELDER_SIDECAR_H_
#define VELDER_CMD_VELDER_SIDECAR_H_

#include <string>
#include <string_view>

#include "features/features.h"
#include "util/json.h"
#include "util/time.h"

namespace velder {

// The sidecar's verdict on one pattern. The empty classification means that
// no request was made; Action "?" that the request failed (Err says why).
struct classification {
  std::string Action;
  double Confidence = 0;
  bool Cached = false;
  std::string Err;
};

// {"action":...,"confidence":...,"cached":...} followed by "error" when Err
// is not empty.
void WriteJson(util::JsonWriter* w, const classification& c);

// Limit of one exchange with the sidecar, from connecting to the end of the
// response body.
inline constexpr util::Duration kSidecarTimeout = 60 * util::kSecond;

// Asks the sidecar at `base` (trailing slashes dropped) to classify `text`.
// The status code is not examined: any answer whose body starts with a JSON
// object with members "action" (string), "confidence" (number), "cached"
// (bool) and optionally "error" (string) is the verdict; other members are
// ignored, missing ones stay zero. Never fails: a transport error, or a body
// that is empty, not JSON, not an object or has a member of the wrong type,
// gives Action "?" with the error text and nothing else.
classification classify(std::string_view base, std::string_view text);

// "Service: <s> | Kind: <k>", then " | Title: <span name>", " | Message: <m>",
// " | Status: <code>" and " | Route: <r>" for the fields that are set
// (non-empty, status above 0). Nothing is escaped, shortened or trimmed.
std::string ostrevinText(const features::Event& e);

}  // namespace velder

#endif  // VELDER_CMD_VELDER_SIDECAR_H_
