/*
 * Checks and stores the connect fields without holding any state. CanConnect builds on PortNumber
 * and FitsChannelLine. StoreConnectFields uses CutToWidth so each value fits its buffer together
 * with its NUL.
 */
#include "admindlg/connectform.h"

#include <cstdlib>

namespace bvk::admin {

std::string InitialPortText(std::string_view port) {
  // atoi stops at the first non-digit: "abc" gives 0 and shows "119", while "80x" gives 80 and is
  // kept as typed.
  if (port.empty() || std::atoi(std::string(port).c_str()) < 1) return "119";
  return std::string(port);
}

int PortNumber(std::string_view port) {
  // More than five characters is refused before any summing, so the value cannot overflow. "00080"
  // gives 80.
  if (port.empty() || port.size() > 5) return 0;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535 ? value : 0;
}

bool FitsChannelLine(std::string_view text) {
  return text.find_first_of("|\r\n") == std::string_view::npos;
}

std::string CutToWidth(std::string_view text, size_t width) {
  if (width == 0) return {};
  // With width 6, "123456" is cut to n = 5, giving "12345".
  size_t n = text.size() < width - 1 ? text.size() : width - 1;
  // Step back over continuation bytes so that no character is split.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  return std::string(text.substr(0, n));
}

bool CanConnect(const ConnectFields& typed) {
  if (typed.host.empty() || typed.port.empty() || typed.login.empty()) return false;
  if (PortNumber(typed.port) == 0) return false;
  return FitsChannelLine(typed.host) && FitsChannelLine(typed.login) && FitsChannelLine(typed.password);
}

ConnectFields StoreConnectFields(const ConnectFields& typed, bool remember) {
  ConnectFields out;
  out.host = CutToWidth(typed.host, kHostWidth);
  out.port = CutToWidth(typed.port, kPortWidth);
  out.login = CutToWidth(typed.login, kLoginWidth);
  out.password = CutToWidth(typed.password, kPasswordWidth);
  // The remembered copy is the already cut password.
  out.remembered = remember ? out.password : std::string();
  return out;
}

}  // namespace bvk::admin
