#pragma once
// What the Feeds and Users/Groups cards share: the reply of a list save shown to the user.
#include <string>

#include "applet/recordlist.h"

namespace bvk::applet {

// Reports a save that did not complete (a lost session was reported by the session itself);
// true for kSaved.
bool ReportSave(SaveOutcome outcome, const std::string& path, const std::string& name);

}  // namespace bvk::applet
