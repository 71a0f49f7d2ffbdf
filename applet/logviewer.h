#pragma once
// The log viewer a tool starts. LogViewer lies in the service's settings file, which the
// service's account writes: a program named there would run as whoever runs the tool (root, or
// an administrator). So the setting is taken only when that file is trusted (nobody but root and
// this user may change it); otherwise the default viewer, or the program chosen in the viewer
// dialog during this run of the tool.
#include <string>

namespace bvk::applet {

// The pure rule: the choice of this run (empty: none), else the stored setting when its file is
// trusted, else "NOTEPAD.EXE" (the default viewer).
std::string LogViewerSetting(const std::string& chosen, const std::string& stored, bool storedTrusted);

// The same for this machine's settings file and the choice kept in the applet's state.
std::string LogViewerSetting(const std::string& stored);
// A program chosen in the viewer dialog: it stands for the rest of this run.
void ChooseLogViewer(const std::string& viewer);

}  // namespace bvk::applet
