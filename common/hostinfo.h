#pragma once
// Host information kept beside the service settings: own addresses, computer name and the
// socket layer's texts. ReadHostInfo (common/settings.h) fills them.
#include <cstddef>
#include <functional>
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

// The resolver's canonical name of a host name ("" when it does not resolve).
using CanonicalNameLookup = std::function<std::string(const std::string& hostName)>;
// getaddrinfo with AI_CANONNAME.
std::string ResolverCanonicalName(const std::string& hostName);

// The computer's name as Linux knows it: a host name with a domain stands as it is; a short one
// becomes the canonical name it resolves to when that holds a domain (and is no "localhost"),
// else stays short. Cut to 127 bytes.
std::string ComputerNameOf(const std::string& hostName, const CanonicalNameLookup& canonical);

// ComputerNameOf the machine's host name, through the resolver.
std::string LocalComputerName();

}  // namespace bvk
