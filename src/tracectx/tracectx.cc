#include "tracectx/tracectx.h"

#include <array>
#include <functional>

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

// The slot of `slots` (linear probing over entry numbers, capacity a power
// of two with at least one free slot) that holds the entry with the given
// key, or else the free slot where it belongs.
size_t probe(std::span<const Span> spans, const std::vector<uint32_t>& stored,
             const std::vector<uint32_t>& slots, std::string_view trace, std::string_view id) {
  size_t mask = slots.size() - 1;
  for (size_t i = keyHash(trace, id) & mask;; i = (i + 1) & mask) {
    uint32_t e = slots[i];
    if (e == none) return i;
    const Span& s = spans[stored[e]];
    if (s.SpanID == id && s.TraceID == trace) return i;
  }
}

}  // namespace

bool IsEdgeService(std::string_view service) {
  for (std::string_view name : edgeServices) {
    if (service == name) return true;
  }
  return false;
}

const Info* InfoMap::Find(const Key& k) const {
  if (slots_.empty()) return nullptr;
  uint32_t e = slots_[probe(spans_, stored_, slots_, k.TraceID, k.SpanID)];
  return e == none ? nullptr : &infos_[e];
}

InfoMap Resolve(const std::vector<Span>& spans) {
  InfoMap m;
  m.spans_ = spans;

  // Index every span with both ids; a later span with the same key takes
  // the earlier one's entry. Sized up front (load at most one half) so
  // neither the index nor the entry list grows while it is filled.
  size_t capacity = 2;
  while (capacity < 2 * spans.size()) capacity <<= 1;
  m.slots_.assign(capacity, none);
  m.stored_.reserve(spans.size());
  for (uint32_t i = 0; i < spans.size(); ++i) {
    const Span& s = spans[i];
    if (s.TraceID.empty() || s.SpanID.empty()) continue;
    uint32_t& slot = m.slots_[probe(spans, m.stored_, m.slots_, s.TraceID, s.SpanID)];
    if (slot == none) {
      slot = static_cast<uint32_t>(m.stored_.size());
      m.stored_.push_back(i);
    } else {
      m.stored_[slot] = i;
    }
  }
  const size_t n = m.stored_.size();
  auto span = [&](uint32_t e) -> const Span& { return spans[m.stored_[e]]; };

  // Each entry's parent entry, and whether its peer address is trackable,
  // found once: the walks below visit them many times.
  std::vector<uint32_t> parent(n, none);
  std::vector<bool> trackable(n);
  for (uint32_t e = 0; e < n; ++e) {
    const Span& s = span(e);
    trackable[e] = !honeypot::Untrackable(s.PeerIP);
    if (!s.ParentID.empty()) {
      parent[e] = m.slots_[probe(spans, m.stored_, m.slots_, s.TraceID, s.ParentID)];
    }
  }

  m.infos_.resize(n);
  // Children are the entries whose parent is the entry; each is counted
  // once, from the span that holds its key.
  for (uint32_t e = 0; e < n; ++e) {
    if (parent[e] == none) continue;
    const Span& child = span(e);
    Info& p = m.infos_[parent[e]];
    ++p.Children;
    if (child.Service != span(parent[e]).Service) ++p.UpstreamChildren;
    if (child.IsError) ++p.ErrorChildren;
  }

  for (uint32_t e = 0; e < n; ++e) {
    const Span& s = span(e);
    Info& in = m.infos_[e];
    in.RootSpan = s.SpanID;
    if (trackable[e]) in.ClientIP = s.PeerIP;
    if (s.Edge && !s.PeerIP.empty()) in.EdgePeer = s.PeerIP;
    uint32_t cur = e;
    for (int hops = 1; hops <= maxHops && !span(cur).ParentID.empty(); ++hops) {
      uint32_t p = parent[cur];
      if (p == none) {
        // Only a missing direct parent counts; a gap further up does not.
        if (hops == 1) in.ParentMissing = true;
        break;
      }
      const Span& ps = span(p);
      in.Depth = hops;
      in.RootSpan = ps.SpanID;
      if (in.ClientIP.empty() && trackable[p]) {
        in.ClientIP = ps.PeerIP;
        in.ClientHops = hops;
      }
      // The uppermost edge span with a peer address wins.
      if (ps.Edge && !ps.PeerIP.empty()) in.EdgePeer = ps.PeerIP;
      // Always the span against its ancestor, never neighbours on the chain.
      if (s.IsError && ps.IsError && sameFailure(s, ps)) in.IsDuplicate = true;
      cur = p;
    }
    in.IsRootCause = s.IsError && in.ErrorChildren == 0;
  }
  return m;
}

}  // namespace tracectx
