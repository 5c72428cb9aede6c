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

}  // namespace

bool IsEdgeService(std::string_view service) {
  for (std::string_view name : edgeServices) {
    if (service == name) return true;
  }
  return false;
}

// Linear probing over a power-of-two table that always has free slots: the
// slot holding the entry with the key, or else the free slot where it
// belongs.
size_t InfoMap::slotOf(std::string_view trace, std::string_view id) const {
  size_t mask = slots_.size() - 1;
  for (size_t i = keyHash(trace, id) & mask;; i = (i + 1) & mask) {
    uint32_t e = slots_[i];
    if (e == none) return i;
    const Span& s = spans_[entries_[e].span];
    if (s.SpanID == id && s.TraceID == trace) return i;
  }
}

std::optional<Info> InfoMap::Find(const Key& k) const {
  if (slots_.empty()) return std::nullopt;
  uint32_t e = slots_[slotOf(k.TraceID, k.SpanID)];
  if (e == none) return std::nullopt;

  const Entry& entry = entries_[e];
  const Span& s = spans_[entry.span];
  Info in;
  in.RootSpan = s.SpanID;
  if (entry.trackable) in.ClientIP = s.PeerIP;
  if (s.Edge && !s.PeerIP.empty()) in.EdgePeer = s.PeerIP;
  uint32_t cur = e;
  for (int hops = 1; hops <= maxHops && !spans_[entries_[cur].span].ParentID.empty(); ++hops) {
    uint32_t p = entries_[cur].parent;
    if (p == none) {
      // Only a missing direct parent counts; a gap further up does not.
      if (hops == 1) in.ParentMissing = true;
      break;
    }
    const Span& ps = spans_[entries_[p].span];
    in.Depth = hops;
    in.RootSpan = ps.SpanID;
    if (in.ClientIP.empty() && entries_[p].trackable) {
      in.ClientIP = ps.PeerIP;
      in.ClientHops = hops;
    }
    // The uppermost edge span with a peer address wins.
    if (ps.Edge && !ps.PeerIP.empty()) in.EdgePeer = ps.PeerIP;
    // Always the span against its ancestor, never neighbours on the chain.
    if (s.IsError && ps.IsError && sameFailure(s, ps)) in.IsDuplicate = true;
    cur = p;
  }
  in.Children = static_cast<int>(entry.children);
  in.UpstreamChildren = static_cast<int>(entry.upstreamChildren);
  in.ErrorChildren = static_cast<int>(entry.errorChildren);
  in.IsRootCause = s.IsError && entry.errorChildren == 0;
  return in;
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
  m.entries_.reserve(spans.size());
  for (uint32_t i = 0; i < spans.size(); ++i) {
    const Span& s = spans[i];
    if (s.TraceID.empty() || s.SpanID.empty()) continue;
    uint32_t& slot = m.slots_[m.slotOf(s.TraceID, s.SpanID)];
    if (slot == none) {
      slot = static_cast<uint32_t>(m.entries_.size());
      m.entries_.push_back({.span = i, .parent = none});
    } else {
      m.entries_[slot].span = i;
    }
  }

  // Parent links and trackability, found once for all the walks.
  for (InfoMap::Entry& e : m.entries_) {
    const Span& s = spans[e.span];
    e.trackable = !honeypot::Untrackable(s.PeerIP);
    if (!s.ParentID.empty()) e.parent = m.slots_[m.slotOf(s.TraceID, s.ParentID)];
  }
  // The children of an entry are the entries whose parent it is, each
  // counted once, from the span that holds its key.
  for (const InfoMap::Entry& child : m.entries_) {
    if (child.parent == none) continue;
    InfoMap::Entry& p = m.entries_[child.parent];
    ++p.children;
    if (spans[child.span].Service != spans[p.span].Service) ++p.upstreamChildren;
    if (spans[child.span].IsError) ++p.errorChildren;
  }
  return m;
}

}  // namespace tracectx
