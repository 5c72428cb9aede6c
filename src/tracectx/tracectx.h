// Trace context: for every span of a batch, the client address behind it,
// the peer seen by the uppermost edge service (proxy, gateway), the top of
// its parent chain, whether its failure repeats an ancestor's failure and
// whether none of its children failed.
//
// Texts are views. The caller keeps the texts of the spans, and the span list
// itself, alive and unchanged while it uses the result of Resolve, whose keys
// and Info texts point into them. Pure computation: no input or output, no
// state between calls.
#ifndef VELDER_TRACECTX_TRACECTX_H_
#define VELDER_TRACECTX_TRACECTX_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tracectx {

// Identifies one span; equal when both texts are equal byte for byte.
struct Key {
  std::string_view TraceID;
  std::string_view SpanID;

  friend bool operator==(const Key&, const Key&) = default;
};

// One stored span, as Resolve needs it.
struct Span {
  std::string_view TraceID;
  std::string_view SpanID;
  std::string_view ParentID;  // empty for a span without parent
  std::string_view Service;
  std::string_view PeerIP;  // as stored, untrimmed; may be empty or untrackable
  bool IsError = false;
  uint16_t StatusCode = 0;
  bool Edge = false;  // IsEdgeService(Service)
};

// The context of one span; zero, empty or false unless set.
struct Info {
  // First trackable peer address from the span up through its ancestors,
  // and how many steps up it was found (0 for the span itself).
  std::string_view ClientIP;
  int ClientHops = 0;
  // Peer address of the uppermost edge span on the walk that has one; not
  // tested for trackability.
  std::string_view EdgePeer;
  // Span id of the uppermost span reached; the span's own id without parent.
  std::string_view RootSpan;
  int Depth = 0;  // ancestors reached, 0 to 32
  int Children = 0;
  int UpstreamChildren = 0;  // children of another service
  int ErrorChildren = 0;
  bool IsRootCause = false;    // an error with no erroneous child
  bool IsDuplicate = false;    // an error with an erroneous ancestor of the same status
  bool ParentMissing = false;  // names a parent that is not among the spans
};

// True exactly for "envoy", "nginx", "gateway", "haproxy", "traefik" and
// "ingress-nginx", compared case-sensitively with the whole text.
bool IsEdgeService(std::string_view service);

// Maps the key of every span given to Resolve to its Info. The walks run
// when an Info is looked up, over parent links and child counts indexed
// once, so the map costs a few words per span instead of a full Info each.
class InfoMap {
 public:
  // The Info of the span with key k; nullopt when there is none.
  std::optional<Info> Find(const Key& k) const;
  // Hints that k is about to be looked up: a caller going through many keys
  // prefetches a few ahead, so the memory latency of lookups overlaps.
  void Prefetch(const Key& k) const;
  // Number of distinct keys.
  size_t size() const { return size_; }

 private:
  friend InfoMap Resolve(const std::vector<Span>& spans);

  // Per span of spans_, by position.
  struct Link {
    uint32_t parent;  // position of the span holding its parent's key, or none
    uint32_t children = 0;
    uint32_t upstreamChildren = 0;
    uint32_t errorChildren = 0;
    bool stored = false;     // holds its key (no later span has the same one)
    bool trackable = false;  // its peer address may be a client address
  };

  size_t slotOf(size_t hash, std::string_view trace, std::string_view id) const;

  std::span<const Span> spans_;
  std::vector<Link> links_;
  // Open-addressing index of the stored spans: each slot holds a span's
  // position in its low half and the high half of its key's hash in the
  // other, so most mismatches are told without touching the span.
  std::vector<uint64_t> slots_;
  size_t size_ = 0;
};

// One entry per distinct key of the spans with non-empty TraceID and SpanID;
// a later span replaces an earlier one with the same key. Each span's walk
// up its parent chain (looked up by TraceID and ParentID) ends at a missing
// parent or after 32 steps, so cycles end too. Children are the spans whose
// parent is the span. Holds up to 2^32 - 2 spans.
InfoMap Resolve(const std::vector<Span>& spans);
// The result refers to the list, so a temporary one would leave it dangling.
InfoMap Resolve(std::vector<Span>&&) = delete;

}  // namespace tracectx

#endif  // VELDER_TRACECTX_TRACECTX_H_
