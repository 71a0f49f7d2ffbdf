#pragma once
// Host information kept beside the service settings: own addresses, computer name and the
// socket layer's texts. ReadHostInfo (common/settings.h) fills them.
#include <cstddef>
#include <string>
#include <vector>

namespace bvk {

constexpr const char* kSocketsDescription = "Linux sockets";
constexpr const char* kSocketsStatus = "Running";

// The IPv4 addresses of the machine's interfaces that are up, dotted, in interface order;
// the loopback address only when there is no other.
std::vector<std::string> LocalIpv4Addresses();

// The addresses ";"-joined; an address that would bring the list to `limit` characters or
// more ends it.
std::string JoinAddresses(const std::vector<std::string>& addresses, size_t limit = 2048);

// The host name of the machine, cut to 127 bytes.
std::string LocalComputerName();

}  // namespace bvk
