#include "tracectx/tracectx.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "honeypot/honeypot.h"

namespace tracectx {
namespace {

// The walk up a parent chain takes at most this many steps; that is also
// what ends it on a cycle.
constexpr int maxHops = 32;

constexpr uint32_t none = UINT32_MAX;

constexpr std::array<std::string_view, 6> edgeServices = {"envoy",   "nginx",   "gateway",
                                                          "haproxy", "traefik", "ingress-nginx"};

bool sameFailure(const Span& a, const Span& b) { return a.StatusCode == b.StatusCode; }

size_t keyHash(std::string_view trace, std::string_view span) {
  std::hash<std::string_view> h;
  size_t a = h(trace);
  return a ^ (h(span) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

// The loops of Resolve run over millions of spans whose index slots and
// parents lie anywhere in memory. Each prefetches what it needs this many
// spans ahead, so that the cache misses overlap instead of queueing up; the
// hashes of the keys ahead wait in a ring of twice that size.
constexpr size_t ahead = 16;
constexpr size_t ringSize = 2 * ahead;

}  // namespace

bool IsEdgeService(std::string_view service) {
  for (std::string_view name : edgeServices) {
    if (service == name) return true;
  }
  return false;
}

// Linear probing over a power-of-two table that always has free slots: the
// slot holding the span with the key, or else the free slot where it
// belongs.
size_t InfoMap::slotOf(size_t hash, std::string_view trace, std::string_view id) const {
  const size_t mask = slots_.size() - 1;
  const uint32_t tag = static_cast<uint32_t>(hash >> 32);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    const uint32_t pos = static_cast<uint32_t>(slot);
    if (pos == none) return i;
    if (static_cast<uint32_t>(slot >> 32) != tag) continue;
    const Span& s = spans_[pos];
    if (s.SpanID == id && s.TraceID == trace) return i;
  }
}

void InfoMap::Prefetch(const Key& k) const {
  if (!slots_.empty()) {
    __builtin_prefetch(&slots_[keyHash(k.TraceID, k.SpanID) & (slots_.size() - 1)]);
  }
}

std::optional<Info> InfoMap::Find(const Key& k) const {
  if (slots_.empty()) return std::nullopt;
  const uint32_t pos =
      static_cast<uint32_t>(slots_[slotOf(keyHash(k.TraceID, k.SpanID), k.TraceID, k.SpanID)]);
  if (pos == none) return std::nullopt;

  const Link& link = links_[pos];
  const Span& s = spans_[pos];
  Info in;
  in.RootSpan = s.SpanID;
  if (link.trackable) in.ClientIP = s.PeerIP;
  if (s.Edge && !s.PeerIP.empty()) in.EdgePeer = s.PeerIP;
  uint32_t cur = pos;
  for (int hops = 1; hops <= maxHops && !spans_[cur].ParentID.empty(); ++hops) {
    const uint32_t p = links_[cur].parent;
    if (p == none) {
      // Only a missing direct parent counts; a gap further up does not.
      if (hops == 1) in.ParentMissing = true;
      break;
    }
    const Span& ps = spans_[p];
    in.Depth = hops;
    in.RootSpan = ps.SpanID;
    if (in.ClientIP.empty() && links_[p].trackable) {
      in.ClientIP = ps.PeerIP;
      in.ClientHops = hops;
    }
    // The uppermost edge span with a peer address wins.
    if (ps.Edge && !ps.PeerIP.empty()) in.EdgePeer = ps.PeerIP;
    // Always the span against its ancestor, never neighbours on the chain.
    if (s.IsError && ps.IsError && sameFailure(s, ps)) in.IsDuplicate = true;
    cur = p;
  }
  in.Children = static_cast<int>(link.children);
  in.UpstreamChildren = static_cast<int>(link.upstreamChildren);
  in.ErrorChildren = static_cast<int>(link.errorChildren);
  in.IsRootCause = s.IsError && link.errorChildren == 0;
  return in;
}

InfoMap Resolve(const std::vector<Span>& spans) {
  const size_t n = spans.size();
  InfoMap m;
  m.spans_ = spans;
  m.links_.assign(n, InfoMap::Link{.parent = none});
  // Sized up front (load at most three quarters), so the index never
  // grows; the hash tags in the slots keep probing cheap at that load.
  size_t capacity = 2;
  while (3 * capacity < 4 * n) capacity <<= 1;
  m.slots_.assign(capacity, uint64_t{none});
  const size_t mask = capacity - 1;

  // Runs step(i, hash) for every span in order, with hash = keyOf(span i)
  // hashed `ahead` spans before and its home slot prefetched then; the
  // key's texts are prefetched another `ahead` spans earlier, since they
  // too lie anywhere (trace ids are shared by the spans of a trace).
  std::array<size_t, ringSize> ring;
  auto scan = [&](auto keyOf, auto step) {
    auto fetchTexts = [&](size_t i) {
      auto [trace, id] = keyOf(spans[i]);
      __builtin_prefetch(trace.data());
      __builtin_prefetch(id.data());
    };
    auto hash = [&](size_t i) {
      auto [trace, id] = keyOf(spans[i]);
      ring[i % ringSize] = keyHash(trace, id);
      __builtin_prefetch(&m.slots_[ring[i % ringSize] & mask]);
    };
    for (size_t i = 0; i < std::min(2 * ahead, n); ++i) fetchTexts(i);
    for (size_t i = 0; i < std::min(ahead, n); ++i) hash(i);
    for (size_t i = 0; i < n; ++i) {
      if (i + 2 * ahead < n) fetchTexts(i + 2 * ahead);
      if (i + ahead < n) hash(i + ahead);
      step(i, ring[i % ringSize]);
    }
  };

  // Index every span with both ids; a later span with the same key takes
  // the earlier one's place.
  scan([](const Span& s) { return std::pair(s.TraceID, s.SpanID); },
       [&](size_t i, size_t hash) {
         const Span& s = spans[i];
         if (s.TraceID.empty() || s.SpanID.empty()) return;
         uint64_t& slot = m.slots_[m.slotOf(hash, s.TraceID, s.SpanID)];
         const uint32_t old = static_cast<uint32_t>(slot);
         if (old == none) {
           ++m.size_;
         } else {
           m.links_[old].stored = false;
         }
         slot = (hash >> 32) << 32 | i;
         m.links_[i].stored = true;
       });

  // Parent links and trackability, found once for all the walks.
  scan([](const Span& s) { return std::pair(s.TraceID, s.ParentID); },
       [&](size_t i, size_t hash) {
         InfoMap::Link& link = m.links_[i];
         if (!link.stored) return;
         const Span& s = spans[i];
         link.trackable = !honeypot::Untrackable(s.PeerIP);
         if (!s.ParentID.empty()) {
           link.parent = static_cast<uint32_t>(m.slots_[m.slotOf(hash, s.TraceID, s.ParentID)]);
         }
       });

  // The children of a span are the stored spans whose parent it is, each
  // counted once, from the span that holds its key.
  for (size_t i = 0; i < n; ++i) {
    if (i + ahead < n && m.links_[i + ahead].parent != none) {
      __builtin_prefetch(&m.links_[m.links_[i + ahead].parent]);
      __builtin_prefetch(&spans[m.links_[i + ahead].parent]);
    }
    const InfoMap::Link& child = m.links_[i];
    if (!child.stored || child.parent == none) continue;
    InfoMap::Link& p = m.links_[child.parent];
    ++p.children;
    if (spans[i].Service != spans[child.parent].Service) ++p.upstreamChildren;
    if (spans[i].IsError) ++p.errorChildren;
  }
  return m;
}

}  // namespace tracectx
