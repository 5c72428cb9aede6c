#include "honeypot/honeypot.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "util/text.h"

namespace honeypot {
namespace {

// A parsed address. IPv4 addresses (also unmapped ones) keep their four
// bytes in b[0..3].
struct Addr {
  std::array<uint8_t, 16> b{};
  bool v4 = false;
  bool zoned = false;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly four dot-separated decimal numbers 0 to 255, each without a
// leading zero, and nothing else.
bool parseIPv4(std::string_view s, uint8_t* out) {
  size_t i = 0;
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
    size_t start = i;
    int v = 0;
    while (i < s.size() && isDigit(s[i]) && i - start < 3) v = v * 10 + (s[i++] - '0');
    if (i == start || v > 255 || (i - start > 1 && s[start] == '0')) return false;
    out[field] = static_cast<uint8_t>(v);
  }
  return i == s.size();
}

// RFC 4291 text forms with an optional "%zone" (RFC 4007). Groups hold one
// to four hex digits; one "::" stands for at least one zero group; a dotted
// IPv4 tail takes the place of the last two groups.
bool parseIPv6(std::string_view s, Addr* a) {
  if (size_t pct = s.find('%'); pct != std::string_view::npos) {
    if (pct + 1 == s.size()) return false;
    a->zoned = true;
    s = s.substr(0, pct);
  }
  uint8_t* ip = a->b.data();
  int n = 0;  // bytes filled
  int ellipsis = -1;
  if (s.starts_with("::")) {
    ellipsis = 0;
    s.remove_prefix(2);
  }
  while (!s.empty() && n < 16) {
    size_t len = 0;
    uint32_t group = 0;
    for (int h; len < s.size() && (h = hexValue(s[len])) >= 0; ++len) {
      if (len == 4) return false;
      group = group << 4 | static_cast<uint32_t>(h);
    }
    if (len == 0) return false;
    if (len < s.size() && s[len] == '.') {
      if ((ellipsis < 0 && n != 12) || n + 4 > 16 || !parseIPv4(s, ip + n)) return false;
      n += 4;
      s = {};
      break;
    }
    ip[n] = static_cast<uint8_t>(group >> 8);
    ip[n + 1] = static_cast<uint8_t>(group);
    n += 2;
    s.remove_prefix(len);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return false;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = n;
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return false;
  if (n < 16) {
    if (ellipsis < 0) return false;
    int gap = 16 - n;
    std::memmove(ip + ellipsis + gap, ip + ellipsis, n - ellipsis);
    std::memset(ip + ellipsis, 0, gap);
  } else if (ellipsis >= 0) {
    return false;
  }
  return true;
}

// The first of '.', ':' and '%' decides the family; '%' first (a zone
// without an address) or none of them does not parse.
std::optional<Addr> parseAddr(std::string_view s) {
  Addr a;
  size_t p = s.find_first_of(".:%");
  if (p == std::string_view::npos || s[p] == '%') return std::nullopt;
  if (s[p] == '.') {
    a.v4 = true;
    if (!parseIPv4(s, a.b.data())) return std::nullopt;
    return a;
  }
  if (!parseIPv6(s, &a)) return std::nullopt;
  return a;
}

bool isMapped(const Addr& a) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return !a.v4 && std::memcmp(a.b.data(), kPrefix, sizeof kPrefix) == 0;
}

Addr unmap(const Addr& a) {
  Addr v4;
  v4.v4 = true;
  std::memcpy(v4.b.data(), a.b.data() + 12, 4);
  return v4;
}

// Loopback, private, link-local unicast, unspecified or multicast.
bool inSpecialClass(const Addr& a) {
  const auto& b = a.b;
  if (a.v4) {
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) ||
           (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254) ||
           (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) || (b[0] & 0xf0) == 224;
  }
  bool zeroHead = std::all_of(b.begin(), b.begin() + 15, [](uint8_t x) { return x == 0; });
  return (zeroHead && b[15] == 1) || (zeroHead && b[15] == 0 && !a.zoned) ||
         (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || b[0] == 0xff;
}

struct Prefix {
  uint32_t addr;
  int bits;  // 1 to 32
};

uint32_t v4Value(const Addr& a) {
  return uint32_t{a.b[0]} << 24 | uint32_t{a.b[1]} << 16 | uint32_t{a.b[2]} << 8 | a.b[3];
}

// "a.b.c.d/n" with n from 1 to 32.
std::optional<Prefix> parsePrefix(std::string_view s) {
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  Addr a;
  a.v4 = true;
  if (!parseIPv4(s.substr(0, slash), a.b.data())) return std::nullopt;
  int bits = 0;
  for (char c : s.substr(slash + 1)) {
    if (!isDigit(c)) return std::nullopt;
    bits = bits * 10 + (c - '0');
    if (bits > 32) return std::nullopt;
  }
  if (bits == 0) return std::nullopt;
  return Prefix{v4Value(a), bits};
}

bool contains(const Prefix& p, uint32_t ip) { return ((ip ^ p.addr) >> (32 - p.bits)) == 0; }

// Reserved IPv4 blocks outside the classes above: shared address space of
// carrier-grade NAT, IETF protocol assignments, benchmarking networks, and
// the reserved block with the limited broadcast address. Parsed once at
// start-up; the texts are constants and always parse.
const std::array<Prefix, 4> reservedPrefixes = {
    parsePrefix("100.64.0.0/10").value(),
    parsePrefix("192.0.0.0/24").value(),
    parsePrefix("198.18.0.0/15").value(),
    parsePrefix("240.0.0.0/4").value(),
};

}  // namespace

bool Untrackable(std::string_view ip) {
  std::optional<Addr> a = parseAddr(util::TrimSpace(ip));
  if (!a) return true;
  if (isMapped(*a)) a = unmap(*a);
  if (inSpecialClass(*a)) return true;
  if (a->v4) {
    uint32_t v = v4Value(*a);
    for (const Prefix& p : reservedPrefixes) {
      if (contains(p, v)) return true;
    }
  }
  return false;
}

}  // namespace honeypot
