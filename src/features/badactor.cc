#include "features/badactor.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "triage/triage.h"
#include "uaclass/uaclass.h"

namespace features {
namespace {

constexpr int64_t kDefaultProbePaths = 3;
constexpr int64_t kDefaultEnumPaths = 15;

// Hashes and compares texts by content, so that events' Strs can be looked
// up without building a string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

struct RouteInfo {
  uint32_t id;
  bool probe;
};

// Statuses that say a path does not exist or is not served.
bool EnumerationStatus(int64_t status) {
  return status == 400 || status == 404 || status == 405 || status == 410;
}

// A (client, route) pair as one integer for the distinct-path sets.
uint64_t PairKey(uint32_t client, uint32_t route) {
  return (static_cast<uint64_t>(client) << 32) | route;
}

}  // namespace

struct BadActorMarker::Rep {
  // Learnt once per distinct text and kept; the Str keys hold the texts.
  std::unordered_map<Str, RouteInfo, TextHash, TextEq> routes;
  std::unordered_map<Str, uint32_t, TextHash, TextEq> clients;  // ids from 1
  const Str probe_label{"probe-scanner"};
  const Str enum_label{"enumerator"};
  const Str bot_label{"bot-4xx"};

  // Per call, kept only to reuse their storage.
  std::vector<uint32_t> client_of;  // per event; 0 for no address
  std::unordered_set<uint64_t> probe_pairs, enum_pairs;
  struct Tally {
    int64_t probe = 0;
    int64_t enumerated = 0;
  };
  std::vector<Tally> tallies;  // per client id

  uint32_t ClientId(const Str& ip) {
    auto it = clients.find(ip.view());
    if (it == clients.end()) {
      it = clients.emplace(ip, static_cast<uint32_t>(clients.size() + 1)).first;
    }
    return it->second;
  }

  const RouteInfo& Route(const Str& route) {
    auto it = routes.find(route.view());
    if (it == routes.end()) {
      RouteInfo info{static_cast<uint32_t>(routes.size()), triage::IsProbePath(route)};
      it = routes.emplace(route, info).first;
    }
    return it->second;
  }
};

BadActorMarker::BadActorMarker() : rep_(std::make_unique<Rep>()) {}
BadActorMarker::~BadActorMarker() = default;

void BadActorMarker::Mark(std::vector<Event>& events, BadActorConfig cfg) {
  const int64_t probe_paths = cfg.ProbePaths > 0 ? cfg.ProbePaths : kDefaultProbePaths;
  const int64_t enum_paths = cfg.EnumPaths > 0 ? cfg.EnumPaths : kDefaultEnumPaths;
  Rep& r = *rep_;

  // Collection: the distinct probe routes and the distinct routes answered
  // as missing, per client address, from non-duplicate events.
  r.client_of.assign(events.size(), 0);
  r.probe_pairs.clear();
  r.enum_pairs.clear();
  r.tallies.clear();
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.ClientIP.empty()) continue;
    const uint32_t client = r.ClientId(e.ClientIP);
    r.client_of[i] = client;
    if (e.IsDuplicate) continue;
    const RouteInfo& route = r.Route(e.Route);
    const bool missing = EnumerationStatus(e.StatusCode);
    if (!route.probe && !missing) continue;
    if (r.tallies.size() <= client) r.tallies.resize(r.clients.size() + 1);
    const uint64_t key = PairKey(client, route.id);
    if (route.probe && r.probe_pairs.insert(key).second) ++r.tallies[client].probe;
    if (missing && r.enum_pairs.insert(key).second) ++r.tallies[client].enumerated;
  }

  // Labelling: verdicts on the address first, then on the single event.
  for (size_t i = 0; i < events.size(); ++i) {
    Event& e = events[i];
    const Str* label = nullptr;
    const uint32_t client = r.client_of[i];
    if (client != 0 && client < r.tallies.size()) {
      const Rep::Tally& t = r.tallies[client];
      if (t.probe >= probe_paths) {
        label = &r.probe_label;
      } else if (t.enumerated >= enum_paths) {
        label = &r.enum_label;
      }
    }
    if (label == nullptr && e.StatusCode >= 400 && e.StatusCode <= 499 &&
        uaclass::IsCrawler(e.UAClass)) {
      label = &r.bot_label;
    }
    if (label != nullptr && !(e.BadActor == *label)) e.BadActor = *label;
  }
}

void MarkBadActors(std::vector<Event>& events, BadActorConfig cfg) {
  BadActorMarker().Mark(events, cfg);
}

}  // namespace features
