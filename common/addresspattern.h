#pragma once
// Address patterns of client entries: ";"-separated dotted patterns whose components are
// compared with the "*" wildcard; a shorter entry matches as a prefix of components.
#include <string>
#include <string_view>

namespace bvk {

// True when the address matches an entry (invert: when it matches none). An empty address gives
// false whatever the flag; an empty list then gives true whatever the flag. An IPv4-mapped
// IPv6 address ("::ffff:10.1.2.3") is matched in its dotted form.
bool MatchAddressList(std::string_view address, std::string_view patterns, bool invert);

// The dotted form of an IPv4-mapped IPv6 address; any other text unchanged.
std::string DottedPeerAddress(std::string_view address);

}  // namespace bvk
