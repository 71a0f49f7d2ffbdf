/*
 * Reads the dial-up entry names into one ";"-separated text, remotely through the session or
 * locally from the dial-up entries.
 */
#include "admindlg/rasentries.h"

#include <vector>

#include "admindlg/adminchannel.h"
#include "admindlg/remotelists.h"
#include "platform/dialup.h"

namespace bvk::admin {

bool LoadRasEntryList(std::string& text, AdminChannel* session) {
  text.clear();
  if (session && session->IsOpen()) {
    auto reply = session->Exchange("GETSTREAM RASENTRY", ReplyKind::kLine, OnFailure::kKeepSession);
    if (reply) text = RasEntryText(*reply);
    return false;
  }
  std::vector<std::string> entries;
  if (!ListDialupEntries(entries)) return false;
  for (const auto& name : entries) text += name + ";";
  return true;
}

}  // namespace bvk::admin
