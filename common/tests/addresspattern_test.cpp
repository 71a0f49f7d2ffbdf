#include <gtest/gtest.h>

#include "common/addresspattern.h"

namespace bvk {
namespace {

TEST(AddressPatternTest, MatchesDottedPatterns) {
  struct Case {
    const char* address;
    const char* patterns;
    bool invert;
    bool expected;
  };
  const Case cases[] = {
      {"192.168.1.20", "10.*;192.168.*.*", false, true},
      {"192.168.1.20", "192.168.2.*", false, false},
      {"192.168.1.20", "192.168", false, true},      // a shorter entry is a prefix of components
      {"192.168.1.20", "19*.1*.1.2*", false, true},  // wildcards within components
      {"192.168.1.20", "192.16", false, false},      // components compare whole, not as text
      {"192.168.1.20", "*", false, true},
      {"192.168.1.20", "", false, true},             // an empty list admits every host
      {"192.168.1.20", "", true, true},
      {"192.168.1.20", "192.168.*.*", true, false},
      {"10.0.0.1", "192.168.*.*", true, true},
      {"", "*", false, false},                       // an unknown peer is never admitted
      {"", "", false, false},
      {"", "10.*", true, false},
      {"::ffff:10.1.2.3", "10.1.*", false, true},    // IPv4-mapped peers match dotted patterns
      {"::FFFF:10.1.2.3", "10.2", false, false},
      {"127.0.0.1", "10.*;;127.0.0.1", false, true}, // an empty entry matches nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " / " + c.patterns + (c.invert ? " inverted" : ""));
    EXPECT_EQ(MatchAddressList(c.address, c.patterns, c.invert), c.expected);
  }
}

TEST(AddressPatternTest, MatchesIpv6Peers) {
  const struct {
    const char* address;
    const char* patterns;
    bool expected;
  } cases[] = {
      {"::1", "*", true},  // "*" admits every host
      {"::1", "::1", true},
      {"::1", "0:0:0:0:0:0:0:1", true},  // an address in any text form
      {"::1", "0000:0000:0000:0000:0000:0000:0000:0001", true},
      {"::1", "::2", false},
      {"2001:db8::5", "2001:DB8::5", true},
      {"2001:db8::5", "2001:db8:*", true},           // compressed text
      {"2001:db8::5", "2001:0db8:0000:*", true},     // full form
      {"2001:db8::5", "*::5", true},
      {"2001:db80::1", "2001:db8:*", false},         // groups are not prefixes of each other
      {"2001:db8::5", "2001:db8::*:7", false},
      {"fe80::1", "fe80::*;10.*", true},
      {"2001:db8::5", "10.*;2*", false},             // IPv4 entries do not name IPv6 peers
      {"2001:db8::5", "*.*.*.*", false},
      {"2001:db8::5", "2001", false},
      {"10.1.2.3", "::*", false},                     // nor IPv6 entries IPv4 peers
      {"10.1.2.3", "*:*", false},
      {"::ffff:10.1.2.3", "2001:db8:*;10.1", true},  // a mapped peer takes its IPv4 entries
      {"::ffff:10.1.2.3", "::ffff:10.1.*", true},    // and a mapped entry is an IPv4 one
      {"10.1.2.3", "::ffff:10.2.*", false},
      {"::1", "::1;", true},
      {"::1", "not:an:address", false},
      {"2001:db8:1234:5678:9abc:def0:1234:5678", "2001:0db8:1234:5678:9abc:def0:1234:5678", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " / " + c.patterns);
    EXPECT_EQ(MatchAddressList(c.address, c.patterns, false), c.expected);
  }
}

}  // namespace
}  // namespace bvk
