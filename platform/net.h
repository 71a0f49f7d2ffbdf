#pragma once
// Socket helpers on POSIX sockets: resolving, listeners (IPv4 and IPv6), connects with a time-out
// and the text of addresses (IPv4-mapped IPv6 addresses are shown as plain IPv4).
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

// IPv4 address of a dotted text or a host name (getaddrinfo); nullopt when it does not resolve.
std::optional<in_addr> ResolveIpv4(const std::string& host);

// Text of a socket address: dotted IPv4, an IPv6 address as inet_ntop writes it (compressed,
// lower case), an IPv4-mapped one dotted; "0.0.0.0" for anything it cannot show.
std::string AddressText(const sockaddr_storage& address);
std::string AddressText(const in_addr& address);
// The peer's and the socket's own address of a connected socket.
std::string PeerAddressText(int fd);
std::string LocalAddressText(int fd);
// The port a bound socket got (for listeners bound to port 0).
int LocalPort(int fd);

// The address to bind for an address text: dotted IPv4, IPv6 ("::1", "fe80::1%eth0"), or a
// host name (its IPv4 address where it has one); the port set. nullopt when it does not resolve.
std::optional<sockaddr_storage> BindAddress(const std::string& address, int port);

// A TCP listener with SO_REUSEADDR bound to address:port; -1 on failure with errno set. Empty or
// "::": every address of both families, on one IPv6 socket that takes IPv4 peers as mapped
// addresses (empty falls back to IPv4 alone on a machine without IPv6); "0.0.0.0": every IPv4
// address; an IPv6 address: that address alone, IPv6 only.
int OpenListener(const std::string& address, int port, int backlog, bool nonBlocking = false);

// A connected TCP socket or -1: tries every address of the host (IPv6 and IPv4, as
// ResolveAddresses gives them), waiting at most timeoutMs for each connect.
int ConnectWithTimeout(const std::string& host, int port, int timeoutMs);

// Every address of a dotted text (IPv4 or IPv6) or a host name, IPv6 and IPv4, in the resolver's
// order, with the port set; empty when it does not resolve.
std::vector<sockaddr_storage> ResolveAddresses(const std::string& host, int port);
// A connected TCP socket to the address or -1; waits at most timeoutMs for the connect, and gives
// up within a tenth of a second once *stop is set.
int ConnectAddressWithTimeout(const sockaddr_storage& address, int timeoutMs,
                              const std::atomic<bool>* stop = nullptr);

// Sends small replies at once: each reply goes out as one piece, so there is nothing to wait
// for, and waiting would meet the peer's delayed acknowledgement on every command.
void SetNoDelay(int fd);

bool SetNonBlocking(int fd, bool on = true);
// Close with a reset (linger on, time 0) instead of the graceful close.
void CloseWithReset(int fd);
// Sends every byte with MSG_NOSIGNAL on a blocking socket; false on failure.
bool SendAllBytes(int fd, std::string_view data);

// The IPv4 and IPv6 addresses of this machine's interfaces as AddressText writes them
// (getifaddrs), loopback and link-local ones included.
std::vector<std::string> OwnAddresses();

// Raises the soft limit of open files to the hard limit; returns the new soft limit.
uint64_t RaiseOpenFileLimit();

}  // namespace bvk
