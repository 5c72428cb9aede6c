/*
 * Checks how Resolve turns a flat list of spans into an InfoMap that holds, per span, facts
 * gathered from its ancestors and children: depth, root, client address, edge peer, duplicate and
 * root-cause flags. The key is the pair of trace id and span id. Tests build spans, mostly with S,
 * resolve the whole list at once and read the results, mostly through InfoOf; S fixes the trace to
 * "t1", which InfoOf assumes by default. The expected values describe a walk up the parent links
 * that ends after 32 hops.
 */
#include "tracectx/tracectx.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tracectx {
namespace {

// The parameter order differs from the field order: peer comes before service here, while Span
// takes service first. The edge flag is derived from the service name, so passing "envoy" is
// enough to make a span an edge hop.
Span S(std::string_view span, std::string_view parent, std::string_view peer = "",
       bool isError = false, uint16_t status = 0, std::string_view service = "api") {
  return Span{"t1", span, parent, service, peer, isError, status, IsEdgeService(service)};
}

// A missing key is reported without ending the test, and a default Info is returned so that no
// empty optional is dereferenced.
Info InfoOf(const InfoMap& m, std::string_view span, std::string_view trace = "t1") {
  std::optional<Info> in = m.Find({trace, span});
  EXPECT_TRUE(in.has_value()) << span;
  return in.value_or(Info{});
}

TEST(IsEdgeServiceTest, ExactNamesOnly) {
  for (std::string_view s : {"envoy", "nginx", "gateway", "haproxy", "traefik", "ingress-nginx"}) {
    EXPECT_TRUE(IsEdgeService(s)) << s;
  }
  for (std::string_view s : {"Envoy", " nginx", "nginx ", "traefik-internal", "", "api"}) {
    EXPECT_FALSE(IsEdgeService(s)) << s;
  }
}

// Five spans leave two keys: the first two lack a trace id or a span id, the fourth replaces the
// third, and the fifth keeps its own entry because its trace differs.
TEST(ResolveTest, KeysNeedBothIdsAndTheLaterSpanWins) {
  std::vector<Span> spans = {
      {"", "a", "", "api", "8.8.8.8"}, {"t1", "", "", "api", "8.8.8.8"},  S("b", "", "1.1.1.1"),
      S("b", "", "9.9.9.9"),           {"t2", "b", "", "api", "2.2.2.2"},
  };
  InfoMap m = Resolve(spans);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_FALSE(m.Find({"", "a"}));
  EXPECT_FALSE(m.Find({"t1", ""}));
  EXPECT_EQ(InfoOf(m, "b").ClientIP, "9.9.9.9");
  EXPECT_EQ(InfoOf(m, "b", "t2").ClientIP, "2.2.2.2");
  EXPECT_FALSE(m.Find({"t3", "b"}));
}

TEST(ResolveTest, EmptyListGivesEmptyMap) {
  std::vector<Span> none;
  InfoMap m = Resolve(none);
  EXPECT_EQ(m.size(), 0u);
  EXPECT_FALSE(m.Find({"t1", "a"}));
  EXPECT_FALSE(InfoMap().Find({"t1", "a"}));
}

TEST(ResolveTest, RootSpan) {
  std::vector<Span> spans = {S("a", "", " 8.8.8.8 ")};
  InfoMap m = Resolve(spans);
  const Info a = InfoOf(m, "a");
  EXPECT_EQ(a.Depth, 0);
  EXPECT_EQ(a.RootSpan, "a");
  EXPECT_FALSE(a.ParentMissing);
  EXPECT_EQ(a.ClientIP, " 8.8.8.8 ");  // as stored, untrimmed
  EXPECT_EQ(a.ClientHops, 0);
}

TEST(ResolveTest, ClientAddressIsTheNearestTrackableOne) {
  std::vector<Span> spans = {S("c", "b", "10.0.0.3"), S("b", "a", ""), S("a", "", "8.8.8.8"),
                             S("d", "a", "1.1.1.1"), S("e", "d", "192.168.0.1")};
  InfoMap m = Resolve(spans);
  const Info c = InfoOf(m, "c");
  EXPECT_EQ(c.ClientIP, "8.8.8.8");
  EXPECT_EQ(c.ClientHops, 2);
  EXPECT_EQ(c.Depth, 2);
  EXPECT_EQ(c.RootSpan, "a");
  EXPECT_EQ(InfoOf(m, "b").ClientIP, "8.8.8.8");
  EXPECT_EQ(InfoOf(m, "b").ClientHops, 1);
  EXPECT_EQ(InfoOf(m, "d").ClientIP, "1.1.1.1");  // its own public address wins
  EXPECT_EQ(InfoOf(m, "d").ClientHops, 0);
  EXPECT_EQ(InfoOf(m, "e").ClientIP, "1.1.1.1");
  EXPECT_EQ(InfoOf(m, "e").ClientHops, 1);
}

TEST(ResolveTest, NoTrackableAddressLeavesClientEmpty) {
  std::vector<Span> spans = {S("b", "a", "10.0.0.1"), S("a", "", "127.0.0.1")};
  InfoMap m = Resolve(spans);
  EXPECT_EQ(InfoOf(m, "b").ClientIP, "");
  // Zero hops is also what a span with its own public address gets, so ClientIP has to be read
  // first to tell the two apart.
  EXPECT_EQ(InfoOf(m, "b").ClientHops, 0);
}

TEST(ResolveTest, UppermostEdgePeerWins) {
  std::vector<Span> spans = {
      S("d", "c", "8.8.4.4", false, 0, "api"),     S("c", "b", "10.0.0.2", false, 0, "envoy"),
      S("b", "a", "", false, 0, "nginx"),           // empty: does not clear
      S("a", "", "10.9.9.9", false, 0, "gateway"),  // untrackable still counts
      S("x", "", "", false, 0, "envoy"),           S("y", "x", "9.9.9.9", false, 0, "envoy"),
  };
  InfoMap m = Resolve(spans);
  EXPECT_EQ(InfoOf(m, "d").EdgePeer, "10.9.9.9");
  EXPECT_EQ(InfoOf(m, "d").ClientIP, "8.8.4.4");
  EXPECT_EQ(InfoOf(m, "b").EdgePeer, "10.9.9.9");
  EXPECT_EQ(InfoOf(m, "y").EdgePeer, "9.9.9.9");
  EXPECT_EQ(InfoOf(m, "x").EdgePeer, "");
  EXPECT_EQ(InfoOf(m, "c").EdgePeer, "10.9.9.9");
}

TEST(ResolveTest, MissingParent) {
  std::vector<Span> spans = {S("a", "gone"), S("c", "b"), S("b", "gone")};
  InfoMap m = Resolve(spans);
  const Info a = InfoOf(m, "a");
  EXPECT_TRUE(a.ParentMissing);
  EXPECT_EQ(a.Depth, 0);
  EXPECT_EQ(a.RootSpan, "a");
  const Info c = InfoOf(m, "c");
  EXPECT_FALSE(c.ParentMissing);
  EXPECT_EQ(c.Depth, 1);
  EXPECT_EQ(c.RootSpan, "b");
}

TEST(ResolveTest, ParentsAreLookedUpInTheSameTrace) {
  std::vector<Span> spans = {{"t1", "b", "a", "api", ""}, {"t2", "a", "", "api", "8.8.8.8"}};
  InfoMap m = Resolve(spans);
  EXPECT_TRUE(InfoOf(m, "b").ParentMissing);
  EXPECT_EQ(InfoOf(m, "b").ClientIP, "");
  EXPECT_EQ(InfoOf(m, "a", "t2").Children, 0);
}

// A duplicate needs an erroring span and an equal status above it. c (503) passes b (500) and
// matches a (503); e also has 503 but is no error.
TEST(ResolveTest, DuplicateComparesTheSpanWithEachAncestor) {
  std::vector<Span> spans = {
      S("c", "b", "", true, 503), S("b", "a", "", true, 500),  S("a", "", "", true, 503),
      S("d", "a", "", true, 404), S("e", "a", "", false, 503),
  };
  InfoMap m = Resolve(spans);
  EXPECT_TRUE(InfoOf(m, "c").IsDuplicate);
  EXPECT_FALSE(InfoOf(m, "b").IsDuplicate);
  EXPECT_FALSE(InfoOf(m, "d").IsDuplicate);
  EXPECT_FALSE(InfoOf(m, "e").IsDuplicate);
  EXPECT_FALSE(InfoOf(m, "a").IsDuplicate);
}

// A root cause is an error span without error children; d has an erroring child but no error of
// its own. UpstreamChildren leaves out b1, which shares the service of b, giving 2 of 3.
TEST(ResolveTest, RootCauseAndChildren) {
  std::vector<Span> spans = {
      S("a", "", "", true, 500, "api"),     S("a1", "a", "", true, 500, "db"),
      S("b", "", "", true, 500, "api"),     S("b1", "b", "", false, 200, "api"),
      S("b2", "b", "", false, 200, "auth"), S("b3", "b", "", false, 200, "db"),
      S("c", "", "", true, 500, "api"),     S("d", "", "", false, 0, "api"),
      S("d1", "d", "", true, 500, "api"),
  };
  InfoMap m = Resolve(spans);
  EXPECT_FALSE(InfoOf(m, "a").IsRootCause);
  EXPECT_EQ(InfoOf(m, "a").ErrorChildren, 1);
  EXPECT_TRUE(InfoOf(m, "a1").IsRootCause);
  const Info b = InfoOf(m, "b");
  EXPECT_TRUE(b.IsRootCause);
  EXPECT_EQ(b.Children, 3);
  EXPECT_EQ(b.UpstreamChildren, 2);
  EXPECT_EQ(b.ErrorChildren, 0);
  EXPECT_TRUE(InfoOf(m, "c").IsRootCause);
  EXPECT_EQ(InfoOf(m, "c").Children, 0);
  EXPECT_FALSE(InfoOf(m, "d").IsRootCause);
  EXPECT_EQ(InfoOf(m, "d").ErrorChildren, 1);
}

TEST(ResolveTest, ChildrenAreCountedFromTheSpanThatKeepsTheKey) {
  // The first version of "k" is a child of "p" in another service; the
  // later one replaces it and has no parent.
  std::vector<Span> spans = {S("p", "", "", true, 500, "api"), S("k", "p", "", true, 500, "db"),
                             S("k", "", "", false, 0, "db")};
  InfoMap m = Resolve(spans);
  // Had the replaced k been counted, p would have an error child and lose its root-cause flag.
  EXPECT_EQ(InfoOf(m, "p").Children, 0);
  EXPECT_TRUE(InfoOf(m, "p").IsRootCause);
}

TEST(ResolveTest, CyclesEndAfterMaxHops) {
  std::vector<Span> spans = {S("a", "b", "", true, 500), S("b", "a", "", true, 500),
                             S("s", "s", "10.0.0.1", true, 502)};
  InfoMap m = Resolve(spans);
  // In a cycle of two, 32 hops are an even number and lead back to the start, so each span is its
  // own root and meets an equal 500 on the other.
  for (std::string_view id : {"a", "b"}) {
    EXPECT_EQ(InfoOf(m, id).Depth, 32) << id;
    EXPECT_EQ(InfoOf(m, id).RootSpan, id);
    EXPECT_TRUE(InfoOf(m, id).IsDuplicate);
  }
  const Info s = InfoOf(m, "s");
  EXPECT_EQ(s.Depth, 32);
  EXPECT_EQ(s.RootSpan, "s");
  EXPECT_TRUE(s.IsDuplicate);
  EXPECT_EQ(s.Children, 1);  // its own child
  EXPECT_FALSE(s.IsRootCause);
}

TEST(ResolveTest, LongChainStopsAtTheThirtySecondAncestor) {
  std::vector<std::string> ids;
  // S takes views of these strings, so the vector is filled before the first span is built;
  // growing it later could move the strings and leave views dangling.
  for (int i = 0; i <= 40; ++i) ids.push_back("s" + std::to_string(i));
  std::vector<Span> spans;
  for (int i = 0; i <= 40; ++i) {
    // s0 is the leaf; s40 the top, the only span with a public address.
    spans.push_back(
        S(ids[i], i < 40 ? std::string_view(ids[i + 1]) : "", i == 40 ? "8.8.8.8" : ""));
  }
  InfoMap m = Resolve(spans);
  const Info leaf = InfoOf(m, "s0");
  EXPECT_EQ(leaf.Depth, 32);
  EXPECT_EQ(leaf.RootSpan, "s32");
  EXPECT_EQ(leaf.ClientIP, "");
  // 8 + 32 = 40, so the last permitted hop still counts, whereas s0 stops at s32 and misses the
  // address.
  EXPECT_EQ(InfoOf(m, "s8").ClientIP, "8.8.8.8");
  EXPECT_EQ(InfoOf(m, "s8").ClientHops, 32);
  EXPECT_EQ(InfoOf(m, "s8").RootSpan, "s40");
}

TEST(ResolveTest, ManySpansAllFound) {
  // Enough keys to exercise probing across collisions.
  std::vector<std::string> ids;
  for (int i = 0; i < 50000; ++i) ids.push_back(std::to_string(i));
  std::vector<Span> spans;
  // The parents form a binary tree in which span i has the children 2i+1 and 2i+2. No span is more
  // than 15 hops from span 0, so the cap of 32 isn't reached.
  for (int i = 0; i < 50000; ++i) {
    spans.push_back(S(ids[i], i == 0 ? "" : std::string_view(ids[(i - 1) / 2])));
  }
  InfoMap m = Resolve(spans);
  ASSERT_EQ(m.size(), 50000u);
  for (int i = 0; i < 50000; ++i) {
    std::optional<Info> in = m.Find({"t1", ids[i]});
    ASSERT_TRUE(in) << i;
    // Only i = 24999 has a single child: 2i+1 is 49999, but 2i+2 is 50000, past the end.
    EXPECT_EQ(in->Children, 2 * i + 1 < 50000 ? (2 * i + 2 < 50000 ? 2 : 1) : 0) << i;
    EXPECT_EQ(in->RootSpan, "0") << i;
  }
}

}  // namespace
}  // namespace tracectx
