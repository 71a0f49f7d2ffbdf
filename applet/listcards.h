#pragma once
// What the Feeds and Users/Groups cards share: the reply of a list save shown to the user.
#include <functional>
#include <string>
#include <string_view>

#include "applet/recordlist.h"

namespace bvk::admin {
class AdminChannel;
}

namespace bvk::applet {

// Reads the records of a service one by one ("GETSTREAM FEED #n", "GETSTREAM USER #n") up to the
// empty one; `take` parses a reply line. False when the session ended (a bad line ends it).
enum class RemoteRecord { kTaken, kEnd, kBad };
bool LoadRecordsRemote(admin::AdminChannel& channel, std::string_view word,
                       const std::function<RemoteRecord(std::string_view line)>& take);

// Reports a save that did not complete (a lost session was reported by the session itself);
// true for kSaved.
bool ReportSave(SaveOutcome outcome, const std::string& path, const std::string& name);

}  // namespace bvk::applet
