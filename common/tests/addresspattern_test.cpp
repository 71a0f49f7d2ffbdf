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

}  // namespace
}  // namespace bvk
