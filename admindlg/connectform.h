#pragma once
// The fields of the connect dialog apart from its view: the caller's five buffers, what the
// dialog shows when it opens, when "Connect" may be pressed, and what OK hands back.
#include <string>
#include <string_view>

namespace bvk::admin {

// Field widths in bytes, NUL included, as the caller's buffers.
constexpr size_t kHostWidth = 128;
constexpr size_t kLoginWidth = 50;
constexpr size_t kPasswordWidth = 50;
constexpr size_t kPortWidth = 6;

struct ConnectFields {
  std::string host;
  std::string login;
  std::string password;
  std::string remembered;  // the remembered password; empty when none is remembered
  std::string port;        // port text
};

// The port shown when the dialog opens: the text, or "119" when it is empty or below 1.
std::string InitialPortText(std::string_view port);
// The port number of a text of digits in 1..65535; 0 for anything else.
int PortNumber(std::string_view port);
// True for text that may travel in a channel line: no "|", CR or LF.
bool FitsChannelLine(std::string_view text);
// The text cut to width - 1 bytes without splitting a UTF-8 character.
std::string CutToWidth(std::string_view text, size_t width);

// "Connect" is enabled exactly when host, port and login are filled, the port is 1..65535 and
// no field holds a separator of the channel.
bool CanConnect(const ConnectFields& typed);
// OK: the typed values go into the buffers (cut to their widths); the remembered password is
// the typed one when "Remember password" is checked, else empty.
ConnectFields StoreConnectFields(const ConnectFields& typed, bool remember);

}  // namespace bvk::admin
