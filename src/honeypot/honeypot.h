// Untrackable addresses: tells a textual network address that may stand for
// a client (a public IP address) from one that must not (anything that does
// not parse, and loopback, private, link-local, unspecified, multicast and
// reserved addresses).
//
// Pure functions over constant tables; safe on any number of threads.
#ifndef VELDER_HONEYPOT_HONEYPOT_H_
#define VELDER_HONEYPOT_HONEYPOT_H_

#include <string_view>

namespace honeypot {

// True when `ip` must not be used as a client address.
//
// The text, trimmed of Unicode white space, must be one bare IP address: an
// IPv4 address of four decimal numbers 0 to 255 without leading zeros, or an
// IPv6 address in RFC 4291 text form (at most one "::", optional dotted IPv4
// tail, IPv4 numbers again without leading zeros) with an optional non-empty
// "%zone". Host names, ports, brackets and prefix lengths do not parse, and
// whatever does not parse is untrackable. An IPv4-mapped address
// (::ffff:a.b.c.d) counts as its IPv4 address. Untrackable classes:
// loopback, private (10/8, 172.16/12, 192.168/16, fc00::/7), link-local
// (169.254/16, fe80::/10), unspecified (0.0.0.0, and :: without a zone),
// multicast (224/4, ff00::/8), and the IPv4 blocks 100.64.0.0/10,
// 192.0.0.0/24, 198.18.0.0/15 and 240.0.0.0/4.
bool Untrackable(std::string_view ip);

}  // namespace honeypot

#endif  // VELDER_HONEYPOT_HONEYPOT_H_
