// Spike detection and repeat suppression.
//
// DetectSpikes compares each service's error count in the window ending at
// an instant with a trimmed mean of the windows before it, and names the
// patterns that carry the surplus. Suppressor holds back patterns reported
// recently unless they have doubled.
#ifndef VELDER_FEATURES_SPIKE_H_
#define VELDER_FEATURES_SPIKE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "features/features.h"

namespace features {

// The spikes of the window [at - Window, at), largest Excess first (equal
// Excess in no defined order). Counts only events that are errors, not
// duplicates and carry no bad-actor label. Zero or negative settings take
// the defaults of DefaultSpikeConfig. Keeps no state; reads events only.
std::vector<Spike> DetectSpikes(const std::vector<Event>& events, Time at, SpikeConfig cfg);

// Mean of the counts after dropping the floor(n * trim) largest ones (at
// least one value is kept); 0 for no counts. Does not reorder its input.
double trimmedMean(std::span<const int64_t> counts, double trim);
int64_t sum(std::span<const int64_t> v);
// The fallback pattern key: IssueFingerprint when set, else PatternSignature.
std::string_view issueKey(const Event& e);

class Suppressor {
 public:
  Duration Cooldown = 0;

  // Drops each pattern let through under the same service and signature
  // less than Cooldown before this spike's WindowEnd, unless its Count has
  // at least doubled since; drops spikes left without patterns and sets
  // each kept spike's Excess to the sum over its kept patterns.
  std::vector<Spike> Filter(const std::vector<Spike>& spikes);

 private:
  struct suppressed {
    Time at;
    int64_t count = 0;
  };
  // Key: service, a zero byte, signature.
  std::unordered_map<std::string, suppressed> last;
};

// A Suppressor with the given cool-down, or 30 minutes when it is zero or
// negative.
Suppressor NewSuppressor(Duration cooldown);

}  // namespace features

#endif  // VELDER_FEATURES_SPIKE_H_
