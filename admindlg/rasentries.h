#pragma once
// The names of the dial-up entries that feeds may dial: of this machine in local mode, of the
// service's machine through the session.
#include <string>

namespace bvk::admin {

class AdminChannel;

// Local (no session): every entry followed by ";"; true when the list could be read. Remote:
// "GETSTREAM RASENTRY", the names joined by ";" without a final one; false. A service that does
// not answer leaves the list empty and keeps the session.
bool LoadRasEntryList(std::string& text, AdminChannel* session);

}  // namespace bvk::admin
