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
#include <unordered_set>
#include <vector>

#include "features/features.h"

namespace features {

// The spikes of the window [at - Window, at), largest Excess first; equal
// Excess by ascending service name, so that output is reproducible. Counts only events that are
// errors, not duplicates and carry no bad-actor label. Zero or negative settings take the defaults
// of DefaultSpikeConfig. Keeps no state; reads events only.
std::vector<Spike> DetectSpikes(const std::vector<Event>& events, Time at, SpikeConfig cfg);

// Orders spikes as DetectSpikes returns them.
void SortSpikes(std::vector<Spike>* spikes);

// Mean of the counts after dropping the floor(n * trim) largest ones (at
// least one value is kept); 0 for no counts. Does not reorder its input.
double trimmedMean(std::span<const int64_t> counts, double trim);
int64_t sum(std::span<const int64_t> v);
// The fallback pattern key: IssueFingerprint when set, else PatternSignature.
std::string_view issueKey(const Event& e);

// An index of the events DetectSpikes counts, for evaluating many instants
// over one event list: each Detect costs time in proportion to the events
// inside its windows (plus a binary search per window and pattern), instead
// of a scan of the whole list.
//
// The list must outlive the index and must not change while the index is
// used; in particular labels must be set before it is built.
class SpikeIndex {
 public:
  explicit SpikeIndex(const std::vector<Event>& events);

  // Exactly DetectSpikes(events, at, cfg).
  std::vector<Spike> Detect(Time at, SpikeConfig cfg);

 private:
  // A series is the slice [begin, end) of the arrays below holding the
  // counted events of one service or of one pattern of one service, in
  // time order.
  struct Service {
    Str name;
    size_t begin, end;
  };
  struct Pair {
    uint32_t service;
    std::string_view key;
    size_t begin, end;
  };

  const std::vector<Event>* events_;
  // False when a timestamp lies outside the nanosecond range; Detect then
  // falls back to DetectSpikes.
  bool exact_ = true;
  std::vector<Service> services_;
  std::vector<Pair> pairs_;
  std::vector<int64_t> service_t_;    // Unix nanoseconds
  std::vector<int64_t> pair_t_;       // Unix nanoseconds
  std::vector<uint32_t> pair_idx_;    // position in the event list
  std::vector<int64_t> order_t_;      // all counted events, in time order,
  std::vector<uint32_t> order_pair_;  // and their pairs

  // Scratch space of Detect, kept to avoid allocating per call.
  std::vector<uint32_t> pair_seen_, active_;
  uint32_t stamp_ = 0;
  std::vector<int64_t> base_;
  std::unordered_set<std::string_view> clients_;
};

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
