/*
 * Socket helpers for IPv4 and IPv6: resolving names, turning addresses into text, opening
 * listeners, connecting with a bounded wait, sending in full and raising the open-file limit.
 * Addresses travel as sockaddr_storage, and each call derives the length it passes from the
 * family. OpenListener builds its address through BindAddress, which tries ResolveIpv4 before
 * IPv6, and binds through BoundListener. ConnectWithTimeout tries each result of ResolveAddresses
 * in turn through ConnectAddressWithTimeout. Text forms show IPv4-mapped IPv6 addresses as plain
 * IPv4.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace bvk {

std::optional<in_addr> ResolveIpv4(const std::string& host) {
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) return a;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  // Only the first IPv4 result is taken.
  a = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return a;
}

std::string AddressText(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &address, text, sizeof text)) return "0.0.0.0";
  return text;
}

std::string AddressText(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return AddressText(reinterpret_cast<const sockaddr_in&>(address).sin_addr);
  }
  if (address.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
      in_addr a4{};
      std::memcpy(&a4, &a6.s6_addr[12], 4);
      return AddressText(a4);
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, &a6, text, sizeof text)) return text;
  }
  return "0.0.0.0";
}

std::string PeerAddressText(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  // Gives an empty string on failure, where LocalAddressText gives 0.0.0.0.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "";
  return AddressText(a);
}

std::string LocalAddressText(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "0.0.0.0";
  return AddressText(a);
}

int LocalPort(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port);
  return -1;
}

bool SetNonBlocking(int fd, bool on) {
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0) return false;
  fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, fl) == 0;
}

std::optional<sockaddr_storage> BindAddress(const std::string& address, int port) {
  sockaddr_storage out{};
  const auto p = htons(static_cast<uint16_t>(port));
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  // Any colon marks an IPv6 literal. Anything else, literal or name, is tried as IPv4 first and
  // resolved as IPv6 only when that fails, as for a name that has IPv6 addresses alone.
  const bool ipv6Text = address.find(':') != std::string::npos;
  // A host name keeps its IPv4 address first, as the listener always took it.
  if (auto a = ipv6Text ? std::nullopt : ResolveIpv4(address)) {
    v4->sin_family = AF_INET;
    v4->sin_port = p;
    v4->sin_addr = *a;
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = ipv6Text ? AI_NUMERICHOST : 0;
  addrinfo* res = nullptr;
  if (getaddrinfo(address.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  // A result too large to copy leaves out zeroed, so the family check below fails.
  if (res->ai_addrlen <= sizeof out) std::memcpy(&out, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  if (out.ss_family != AF_INET6) return std::nullopt;
  reinterpret_cast<sockaddr_in6*>(&out)->sin6_port = p;
  return out;
}

namespace {

int BoundListener(const sockaddr_storage& sa, bool bothFamilies, int backlog, bool nonBlocking) {
  int fd = socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  int one = 1;
  // Lets a restarted listener bind its port while connections of the previous one linger in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (sa.ss_family == AF_INET6) {
    // Whatever the machine's default (bindv6only), "::" takes IPv4 peers too, as mapped ones.
    int v6only = bothFamilies ? 0 : 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  const socklen_t size = sa.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), size) != 0 || listen(fd, backlog) != 0) {
    // errno is kept across close so the caller sees why bind or listen failed.
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

int OpenListener(const std::string& address, int port, int backlog, bool nonBlocking) {
  if (address.empty() || address == "::") {
    sockaddr_storage any6{};
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&any6);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    a6->sin6_addr = in6addr_any;
    // Only an empty address falls back to IPv4, and only for errors that mean the machine has no
    // IPv6; an explicit "::" returns its failure.
    int fd = BoundListener(any6, true, backlog, nonBlocking);
    // A machine without IPv6 (no such family, or no address of it) is served on IPv4 alone.
    if (fd >= 0 || !address.empty() ||
        (errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL && errno != EPROTONOSUPPORT))
      return fd;
  }
  std::optional<sockaddr_storage> sa;
  if (address.empty()) {
    sa.emplace();
    auto* a4 = reinterpret_cast<sockaddr_in*>(&*sa);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    a4->sin_addr.s_addr = htonl(INADDR_ANY);
  } else {
    sa = BindAddress(address, port);
  }
  if (!sa) {
    // An address that cannot be resolved is reported as EADDRNOTAVAIL.
    errno = EADDRNOTAVAIL;
    return -1;
  }
  return BoundListener(*sa, false, backlog, nonBlocking);
}

std::vector<sockaddr_storage> ResolveAddresses(const std::string& host, int port) {
  std::vector<sockaddr_storage> out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  // AI_ADDRCONFIG drops families without a configured address, which on a loopback-only host can
  // leave none, so the retry asks without it.
  if (r == EAI_NONAME || r == EAI_FAMILY || r == EAI_ADDRFAMILY) {
    hints.ai_flags = 0;  // loopback-only hosts have no configured address of a family
    r = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  }
  if (r != 0 || !res) return out;
  // Results keep the resolver's order, which ConnectWithTimeout tries in turn; families other than
  // IPv4 and IPv6 are skipped.
  for (const addrinfo* a = res; a; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    sockaddr_storage one{};
    std::memcpy(&one, a->ai_addr, a->ai_addrlen);
    out.push_back(one);
  }
  freeaddrinfo(res);
  return out;
}

int ConnectAddressWithTimeout(const sockaddr_storage& address, int timeoutMs,
                              const std::atomic<bool>* stop) {
  const socklen_t size = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    if (errno != EINPROGRESS) {
      close(fd);
      return -1;
    }
    constexpr int kStopCheckMs = 100;
    pollfd p{fd, POLLOUT, 0};
    int ready = 0;
    // Polls in slices of 100 ms so that a raised stop flag is seen within about that time; a
    // timeout of 250 ms polls for 100, 100 and 50. An interrupted poll still uses up its slice.
    for (int left = timeoutMs; left > 0 && ready == 0 && !(stop && *stop); left -= kStopCheckMs) {
      ready = poll(&p, 1, std::min(left, kStopCheckMs));
      if (ready < 0 && errno == EINTR) ready = 0;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the outcome of the connect. A wait that ran out, a stop or a failed connect
    // each close the socket and give -1.
    if (ready != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      close(fd);
      return -1;
    }
  }
  // The connected socket is handed back in blocking mode.
  SetNonBlocking(fd, false);
  return fd;
}

int ConnectWithTimeout(const std::string& host, int port, int timeoutMs) {
  for (const sockaddr_storage& address : ResolveAddresses(host, port)) {
    // Each address gets the full timeout, so a name with three unreachable addresses can wait
    // three times timeoutMs.
    const int fd = ConnectAddressWithTimeout(address, timeoutMs);
    if (fd >= 0) return fd;
  }
  return -1;
}

void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void CloseWithReset(int fd) {
  // A linger of zero makes close reset the connection at once and drop any unsent data.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

bool SendAllBytes(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE, and a zero return also
    // counts as failure.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::vector<std::string> OwnAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6))
      continue;
    sockaddr_storage a{};
    std::memcpy(&a, i->ifa_addr,
                i->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    out.push_back(AddressText(a));
  }
  freeifaddrs(list);
  return out;
}

uint64_t RaiseOpenFileLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  // The soft limit is raised to the hard one. A refused raise is ignored and the limit read back
  // is returned, which is 0 only when it cannot be read.
  if (r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
    getrlimit(RLIMIT_NOFILE, &r);
  }
  return r.rlim_cur;
}

}  // namespace bvk
