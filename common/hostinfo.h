#pragma once
// Host information kept beside the service settings: own addresses, computer name and the
// socket layer's texts. ReadHostInfo (common/settings.h) fills them.
#include <cstddef>
#include <string>
#include <vector>

namespace bvk {

constexpr const char* kSocketsDescription = "Linux sockets";
constexpr const char* kSocketsStatus = "Running";

// The addresses of the machine's interfaces that are up: the IPv4 ones dotted, then the IPv6
// ones as inet_ntop writes them (link-local ones left out: they cannot be bound by their text
// alone), each in interface order; the loopback addresses only when there is no other.
std::vector<std::string> LocalIpAddresses();

// The addresses ";"-joined; an address that would bring the list to `limit` characters or
// more ends it.
std::string JoinAddresses(const std::vector<std::string>& addresses, size_t limit = 2048);

// The host name of the machine, cut to 127 bytes.
std::string LocalComputerName();

}  // namespace bvk
