/*
 * Checks which address texts honeypot::Untrackable reports as untrackable. One parameterised test
 * compares its answer with the flag of each case, and three groups supply the cases: texts that do
 * not parse as one bare address, addresses in excluded blocks, and addresses that must stay
 * trackable. A text that cannot be parsed counts as untrackable.
 */
#include "honeypot/honeypot.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The groups hold both sides of a block's edge: under 172 the second octets 16 and 31 are
// untrackable while 15 and 32 are trackable, and under 100 the same goes for 64 and 127 against 63
// and 128.
struct Case {
  // Blanks around an address are ignored, Unicode ones included, but text after an inner blank is
  // not. IPv4 octets with a leading zero do not parse. A zone after % is accepted on IPv6 only and
  // must not be empty. IPv4-mapped IPv6 addresses are judged by the IPv4 address inside, in dotted
  // or hex form.
  std::string ip;
  // An unparsable text and an excluded address give the same true, so only the false cases prove
  // that a spelling is parsed.
  bool untrackable;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// The quotes make empty and blank inputs visible in the test output.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.ip << '"'; }

class UntrackableTest : public testing::TestWithParam<Case> {};

TEST_P(UntrackableTest, Decides) {
  EXPECT_EQ(honeypot::Untrackable(GetParam().ip), GetParam().untrackable);
}

// Texts that are not one bare address.
INSTANTIATE_TEST_SUITE_P(
    Unparsable, UntrackableTest,
    testing::Values(Case{"", true}, Case{"   ", true}, Case{"localhost", true},
                    Case{"8.8.8.8:443", true}, Case{"[2001:4860::8888]", true},
                    Case{"8.8.8.0/24", true}, Case{"2001:db8::/32", true}, Case{"010.0.0.1", true},
                    Case{"8.8.08.8", true}, Case{"8.8.8", true}, Case{"8.8.8.8.8", true},
                    Case{"8.8.8.256", true}, Case{"8..8.8", true}, Case{"8.8.8.8%eth0", true},
                    Case{"%eth0", true}, Case{"2001:4860::8888%", true},
                    Case{"2001:4860:0:0:0:0:0:8888:1", true}, Case{"2001:4860:0:0:0:0:8888", true},
                    Case{"2001::4860::8888", true}, Case{"2001:4860:1:2:3:4:5::8888", true},
                    Case{"2001:48600::8888", true}, Case{"2001:4860:", true},
                    Case{":2001:4860::1", true}, Case{"::ffff:08.8.8.8", true},
                    Case{"2001:4860::8.8.8.8.8", true}, Case{"2001:4860:1:2:3:4:5:8.8.8.8", true},
                    Case{"8.8.8.8\xc2\xa0x", true}));

// Addresses in the untrackable classes and blocks.
INSTANTIATE_TEST_SUITE_P(
    Classes, UntrackableTest,
    testing::Values(Case{"127.0.0.1", true}, Case{"::1", true}, Case{"::1%lo", true},
                    Case{"10.1.2.3", true}, Case{" 10.0.0.1 ", true}, Case{"10.0.0.1\n", true},
                    Case{"172.16.0.1", true}, Case{"172.31.255.255", true},
                    Case{"192.168.1.1", true}, Case{"fd00::1", true}, Case{"FC00::1", true},
                    Case{"169.254.10.20", true}, Case{"fe80::1", true}, Case{"fe80::1%eth0", true},
                    Case{"febf::1", true}, Case{"0.0.0.0", true}, Case{"::", true},
                    Case{"0:0:0:0:0:0:0:0", true}, Case{"224.0.0.1", true},
                    Case{"239.255.255.255", true}, Case{"ff02::1", true},
                    Case{"ff02::1%eth0", true}, Case{"100.64.0.0", true},
                    Case{"100.127.255.255", true}, Case{"192.0.0.8", true},
                    Case{"198.18.0.1", true}, Case{"198.19.255.255", true}, Case{"240.0.0.1", true},
                    Case{"255.255.255.255", true}, Case{"::ffff:10.1.2.3", true},
                    Case{"::ffff:100.64.1.1", true}, Case{"::ffff:a01:203", true},
                    Case{"0:0:0:0:0:ffff:127.0.0.1", true}, Case{"::ffff:0.0.0.0%eth0", true}));

// Public addresses and blocks that are reserved elsewhere but not here.
INSTANTIATE_TEST_SUITE_P(
    Trackable, UntrackableTest,
    testing::Values(Case{"8.8.8.8", false}, Case{"  8.8.8.8  ", false},
                    Case{"\u20038.8.8.8\u3000", false}, Case{"172.32.0.1", false},
                    Case{"172.15.255.255", false}, Case{"11.0.0.1", false},
                    Case{"100.63.255.255", false}, Case{"100.128.0.0", false},
                    Case{"192.0.1.1", false}, Case{"198.17.255.255", false},
                    Case{"198.20.0.0", false}, Case{"223.255.255.255", false},
                    Case{"192.0.2.10", false}, Case{"203.0.113.5", false}, Case{"0.1.2.3", false},
                    Case{"2001:db8::1", false}, Case{"2001:4860::8888", false},
                    Case{"2001:4860:0000:0:0:0:0:8888", false}, Case{"2001:4860::8888%eth0", false},
                    Case{"::ffff:8.8.8.8", false}, Case{"::ffff:808:808", false},
                    Case{"::8.8.8.8", false}, Case{"64:ff9b::8.8.8.8", false},
                    Case{"::%eth0", false}, Case{"fec0::1", false}, Case{"::2", false}));

}  // namespace
