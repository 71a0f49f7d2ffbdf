#pragma once
// Address patterns of client entries: ";"-separated entries. An IPv4 entry is a dotted pattern
// whose components are compared with the "*" wildcard; a shorter entry matches as a prefix of
// components. An entry holding ":" names IPv6 peers: without "*" it is one address in any text
// form ("::1", "0:0:0:0:0:0:0:1"); with "*" it is matched whole, "*" running over ":" too,
// against the peer's address as inet_ntop writes it (compressed, lower case: "2001:db8:*",
// "fe80::*") or in full form ("2001:0db8:0000:*"), case ignored. IPv4 entries never match IPv6
// peers nor IPv6 entries IPv4 ones, except "*", which names every host; an IPv4-mapped peer
// ("::ffff:10.1.2.3") and a mapped entry are taken in their dotted form.
#include <string>
#include <string_view>

namespace bvk {

// True when the address matches an entry (invert: when it matches none). An empty address gives
// false whatever the flag; an empty list then gives true whatever the flag.
bool MatchAddressList(std::string_view address, std::string_view patterns, bool invert);

// The dotted form of an IPv4-mapped IPv6 address; any other text unchanged.
std::string DottedPeerAddress(std::string_view address);

}  // namespace bvk
