/*
 * Chooses the viewer command: a viewer chosen during this run first, then the stored setting when
 * IsTrustedFile accepts the local-machine hive path, else "NOTEPAD.EXE".
 */
#include "applet/logviewer.h"

#include "applet/appletstate.h"
#include "platform/registry.h"
#include "platform/trustedfile.h"

namespace bvk::applet {

std::string LogViewerSetting(const std::string& chosen, const std::string& stored, bool storedTrusted) {
  if (!chosen.empty()) return chosen;
  return storedTrusted ? stored : std::string("NOTEPAD.EXE");
}

std::string LogViewerSetting(const std::string& stored) {
  const std::string& chosen = State().chosenViewer;
  // The file check runs only when nothing was chosen.
  return LogViewerSetting(chosen, stored, chosen.empty() && IsTrustedFile(HivePath(Hive::kLocalMachine)));
}

void ChooseLogViewer(const std::string& viewer) { State().chosenViewer = viewer; }

}  // namespace bvk::applet
