/*
 * Gathers the machine's own addresses and host name: LocalIpAddresses sorts the text addresses of
 * interfaces that are up into IPv4, IPv6 and loopback lists, and JoinAddresses packs such a list
 * into one bounded string.
 */
#include "common/hostinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>

#include "common/recordcodec.h"

namespace bvk {

std::vector<std::string> LocalIpAddresses() {
  std::vector<std::string> v4, v6, loopback;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return v4;
  for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || !(ifa->ifa_flags & IFF_UP)) continue;
    const int family = ifa->ifa_addr->sa_family;
    char text[INET6_ADDRSTRLEN];
    if (family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
      if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    } else if (family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
      // A link-local address is bound only with its interface, which the text does not name.
      if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) || IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) continue;
      if (!inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) continue;
    } else {
      continue;
    }
    auto& target = (ifa->ifa_flags & IFF_LOOPBACK) ? loopback : family == AF_INET ? v4 : v6;
    // An address found on several interfaces is listed once.
    if (std::find(target.begin(), target.end(), text) == target.end()) target.push_back(text);
  }
  freeifaddrs(list);
  // Loopback addresses come back only when no other address was found; otherwise they are dropped.
  if (v4.empty() && v6.empty()) return loopback;
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

std::string JoinAddresses(const std::vector<std::string>& addresses, size_t limit) {
  std::string list;
  for (const auto& address : addresses) {
    size_t grown = list.size() + (list.empty() ? 0 : 1) + address.size();
    if (grown >= limit) break;
    if (!list.empty()) list += ';';
    list += address;
  }
  return list;
}

std::string LocalComputerName() {
  char name[256] = {};
  // The zeroed buffer and the byte held back keep the name terminated even when gethostname cuts
  // it.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return std::string(CutUtf8(name, 127));
}

}  // namespace bvk
