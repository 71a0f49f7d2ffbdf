#include "common/addresspattern.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/textutil.h"

namespace bvk {

namespace {

constexpr size_t kMaxEntry = 31;
constexpr size_t kMaxComponent = 15;
constexpr int kMaxComponents = 4;

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool EntryMatches(std::string_view entry, const std::vector<std::string_view>& address) {
  std::vector<std::string_view> pattern = Split(entry.substr(0, kMaxEntry), '.');
  for (size_t i = 0; i < pattern.size() && i < address.size() && i < kMaxComponents; ++i) {
    if (!MatchWildcard(pattern[i].substr(0, kMaxComponent), address[i].substr(0, kMaxComponent)))
      return false;
  }
  return true;
}

// The longest IPv6 entry: an address in its longest text form.
constexpr size_t kMaxIpv6Entry = 45;

bool IsIpv6(std::string_view text) { return text.find(':') != std::string_view::npos; }

// The eight groups of four hex digits of an IPv6 address; empty when the text is none.
std::string FullIpv6Form(const in6_addr& a) {
  char out[8 * 5 + 1];  // eight "xxxx:" and the NUL
  for (int i = 0; i < 8; ++i) {
    std::snprintf(out + i * 5, 6, "%02x%02x:", a.s6_addr[2 * i], a.s6_addr[2 * i + 1]);
  }
  return std::string(out, 39);
}

// An entry that names IPv6 peers: without "*" the one address it reads as (any text form); with
// "*" a pattern over the peer's whole text, compressed as inet_ntop writes it or in full form.
bool Ipv6EntryMatches(std::string_view entry, std::string_view peer) {
  entry = entry.substr(0, kMaxIpv6Entry);
  in6_addr address{};
  if (inet_pton(AF_INET6, std::string(peer).c_str(), &address) != 1) return false;
  if (entry.find('*') == std::string_view::npos) {
    in6_addr named{};
    return inet_pton(AF_INET6, std::string(entry).c_str(), &named) == 1 &&
           std::memcmp(&named, &address, sizeof address) == 0;
  }
  char compressed[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &address, compressed, sizeof compressed);
  return MatchWildcard(entry, compressed) || MatchWildcard(entry, FullIpv6Form(address));
}

}  // namespace

std::string DottedPeerAddress(std::string_view address) {
  constexpr std::string_view kMapped = "::ffff:";
  if (address.size() > kMapped.size() && StartsWithNoCase(address, kMapped) &&
      address.find('.') != std::string_view::npos)
    return std::string(address.substr(kMapped.size()));
  return std::string(address);
}

bool MatchAddressList(std::string_view address, std::string_view patterns, bool invert) {
  // An unknown peer is never admitted, not even by an empty list.
  if (address.empty()) return false;
  if (patterns.empty()) return true;
  const std::string dotted = DottedPeerAddress(address);
  const bool ipv6Peer = IsIpv6(dotted);
  const std::vector<std::string_view> components = Split(dotted, '.');
  bool matched = false;
  for (std::string_view text : Split(patterns, ';')) {
    const std::string entry = DottedPeerAddress(text);  // "::ffff:10.*" is the IPv4 entry "10.*"
    // IPv4 entries name IPv4 peers, IPv6 entries IPv6 peers; "*" names every host.
    if (ipv6Peer ? (entry == "*" || (IsIpv6(entry) && Ipv6EntryMatches(entry, dotted)))
                 : (!IsIpv6(entry) && EntryMatches(entry, components))) {
      matched = true;
      break;
    }
  }
  return invert ? !matched : matched;
}

}  // namespace bvk
