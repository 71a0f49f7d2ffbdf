#pragma once
// Dial-up connections. Backends: "none" (the default: no dial-up networking on this machine) and
// "pppd" (the entries are the peer files of /etc/ppp/peers), chosen by BRANTOVIK_DIALUP.
#include <string>
#include <vector>

namespace bvk {

// The backend in use: "pppd" when BRANTOVIK_DIALUP says so, else "none".
std::string DialupBackend();

// True when the backend can list entries.
bool IsDialupInstalled();

// Names of the dial-up entries in name order; false when dial-up networking is not available.
bool ListDialupEntries(std::vector<std::string>& entries);

}  // namespace bvk
