#include "features/badactor.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "features/text_ids.h"
#include "triage/triage.h"
#include "uaclass/uaclass.h"

namespace features {
namespace {

using internal::FlatMap;
using internal::TextIds;

constexpr int64_t kDefaultProbePaths = 3;
constexpr int64_t kDefaultEnumPaths = 15;

// Statuses that say a path does not exist or is not served.
bool EnumerationStatus(int64_t status) {
  return status == 400 || status == 404 || status == 405 || status == 410;
}

enum Label : uint8_t { kNoLabel, kProbeScanner, kEnumerator, kBot4xx };

// A (client, route) pair as one nonzero integer, with a bit telling probe
// pairs from enumeration pairs so that one set holds both.
uint64_t PairKey(uint32_t client, uint32_t route, bool probe) {
  return (static_cast<uint64_t>(client) << 33) | (static_cast<uint64_t>(route) << 1) | probe;
}

// Same text object, or both empty. Comparing objects, not bytes, is sound
// only while one side keeps the object alive (see Marking::seen_).
bool SameText(const Str& a, const Str& b) {
  return a.data() == b.data() || (a.empty() && b.empty());
}

// The marking itself, with what it may keep between calls.
class Marking {
 public:
  // remember: keep what a repeated call over the same list needs; without
  // it, a call keeps only the per-text facts.
  void Mark(std::vector<Event>& events, BadActorConfig cfg, bool remember);

 private:
  // The fields the labels depend on, as one event had them.
  struct Seen {
    Str client, route, cls;
    int64_t status;
    bool duplicate;
  };
  struct Labelled {
    uint32_t index;
    Label label;
  };

  bool Unchanged(const std::vector<Event>& events, int64_t probe_paths, int64_t enum_paths) const;
  void Compute(const std::vector<Event>& events, int64_t probe_paths, int64_t enum_paths);
  void Remember(const std::vector<Event>& events);

  uint32_t Route(const Str& route) {
    bool added;
    const uint32_t id = routes_.Id(route, &added);
    if (added) probe_route_.push_back(triage::IsProbePath(route));
    return id;
  }

  bool Crawler(const Str& cls) {
    bool added;
    const uint32_t id = classes_.Id(cls, &added);
    if (added) crawler_.push_back(uaclass::IsCrawler(cls));
    return crawler_[id];
  }

  // What never changes for a text. Index 0 of the per-id vectors stands for
  // no text.
  TextIds routes_, clients_, classes_;
  std::vector<uint8_t> probe_route_{0};  // per route id: IsProbePath
  std::vector<uint8_t> crawler_{0};      // per class id: IsCrawler
  const Str labels_[4] = {Str(), Str("probe-scanner"), Str("enumerator"), Str("bot-4xx")};

  // The labels of the last call, with what they were computed from. The Strs
  // of seen_ keep the texts alive, so an event whose texts are the same
  // objects has the same texts.
  std::vector<Labelled> labelled_;
  std::vector<Seen> seen_;
  bool remembered_ = false;
  int64_t seen_probe_paths_ = 0, seen_enum_paths_ = 0;

  // Scratch of Compute, kept only to reuse its storage.
  std::vector<uint32_t> client_of_;  // per event; 0 for no address
  FlatMap pairs_;
  struct Tally {
    int64_t probe = 0;
    int64_t enumerated = 0;
  };
  std::vector<Tally> tallies_;           // per client id
  std::vector<uint8_t> client_verdict_;  // per client id: a Label
};

void Marking::Mark(std::vector<Event>& events, BadActorConfig cfg, bool remember) {
  const int64_t probe_paths = cfg.ProbePaths > 0 ? cfg.ProbePaths : kDefaultProbePaths;
  const int64_t enum_paths = cfg.EnumPaths > 0 ? cfg.EnumPaths : kDefaultEnumPaths;
  if (!Unchanged(events, probe_paths, enum_paths)) {
    Compute(events, probe_paths, enum_paths);
    remembered_ = false;
    if (remember) {
      Remember(events);
      seen_probe_paths_ = probe_paths;
      seen_enum_paths_ = enum_paths;
    }
  }
  for (const Labelled& l : labelled_) {
    Str& label = events[l.index].BadActor;
    if (!(label == labels_[l.label])) label = labels_[l.label];
  }
}

bool Marking::Unchanged(const std::vector<Event>& events, int64_t probe_paths,
                        int64_t enum_paths) const {
  if (!remembered_ || events.size() != seen_.size() || probe_paths != seen_probe_paths_ ||
      enum_paths != seen_enum_paths_) {
    return false;
  }
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    const Seen& s = seen_[i];
    if (e.StatusCode != s.status || e.IsDuplicate != s.duplicate ||
        !SameText(e.ClientIP, s.client) || !SameText(e.Route, s.route) ||
        !SameText(e.UAClass, s.cls)) {
      return false;
    }
  }
  return true;
}

void Marking::Compute(const std::vector<Event>& events, int64_t probe_paths, int64_t enum_paths) {
  // Collection: the distinct probe routes and the distinct routes answered
  // as missing, per client address, from non-duplicate events. A client
  // that has reached a threshold needs no further paths of that kind.
  client_of_.assign(events.size(), 0);
  pairs_.Clear();
  tallies_.clear();
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.ClientIP.empty()) continue;
    bool added;
    const uint32_t client = clients_.Id(e.ClientIP, &added);
    client_of_[i] = client;
    if (e.IsDuplicate) continue;
    const uint32_t route = Route(e.Route);
    const bool probe = probe_route_[route];
    const bool missing = EnumerationStatus(e.StatusCode);
    if (!probe && !missing) continue;
    if (tallies_.size() <= client) tallies_.resize(clients_.size() + 1);
    Tally& t = tallies_[client];
    if (probe && t.probe < probe_paths && pairs_.Insert(PairKey(client, route, true), 0)) {
      ++t.probe;
    }
    if (missing && t.enumerated < enum_paths && pairs_.Insert(PairKey(client, route, false), 0)) {
      ++t.enumerated;
    }
  }
  client_verdict_.assign(clients_.size() + 1, kNoLabel);
  for (size_t c = 0; c < tallies_.size(); ++c) {
    if (tallies_[c].probe >= probe_paths) {
      client_verdict_[c] = kProbeScanner;
    } else if (tallies_[c].enumerated >= enum_paths) {
      client_verdict_[c] = kEnumerator;
    }
  }

  // Labelling: the verdict on the address first, then on the single event.
  labelled_.clear();
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    auto label = static_cast<Label>(client_verdict_[client_of_[i]]);
    if (label == kNoLabel && e.StatusCode >= 400 && e.StatusCode <= 499 && Crawler(e.UAClass)) {
      label = kBot4xx;
    }
    if (label != kNoLabel) labelled_.push_back(Labelled{static_cast<uint32_t>(i), label});
  }
}

void Marking::Remember(const std::vector<Event>& events) {
  seen_.resize(events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    Seen& s = seen_[i];
    s.client = e.ClientIP;
    s.route = e.Route;
    s.cls = e.UAClass;
    s.status = e.StatusCode;
    s.duplicate = e.IsDuplicate;
  }
  remembered_ = true;
}

}  // namespace

struct BadActorMarker::Rep {
  Marking marking;
};

BadActorMarker::BadActorMarker() : rep_(std::make_unique<Rep>()) {}
BadActorMarker::~BadActorMarker() = default;

void BadActorMarker::Mark(std::vector<Event>& events, BadActorConfig cfg) {
  rep_->marking.Mark(events, cfg, /*remember=*/true);
}

void MarkBadActors(std::vector<Event>& events, BadActorConfig cfg) {
  Marking().Mark(events, cfg, /*remember=*/false);
}

}  // namespace features
