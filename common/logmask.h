#pragma once
// How one text line of a log entry is written: passwords masked, the rest as given.
#include <string>
#include <string_view>

namespace bvk {

// The line as it goes to the log: "PASS x" and "AUTHINFO PASS x" (in every spacing the service
// reads as that command, "AUTHINFOPASS x" included) lose the password, a received
// line holding " login " loses what follows the login name; "<DATA>" lines stay as they are.
std::string MaskLogLine(std::string_view direction, std::string_view line);

// False for a line that MaskLogLine gives back as it is, nearly every line: one naming neither
// "pass" nor "login", or a "<DATA>" line. Spares the rest the copy.
bool MayMaskLogLine(std::string_view direction, std::string_view line);

// MaskLogLine's line appended to `out`; a line that names no password or login goes as it is.
void AppendMaskedLogLine(std::string& out, std::string_view direction, std::string_view line);

// Each line of a text masked as above, line ends kept (an ODBC row holds a whole entry).
std::string MaskLogText(std::string_view direction, std::string_view text);

}  // namespace bvk
