#pragma once
// Whether a graphical program can open a window here, asked before Qt's application object is
// made: without a display Qt aborts the process with a message about reinstalling it. A person
// on a server over ssh without X forwarding gets one line instead, and a status that says the
// program did not run.
#include <string>

namespace bvk {

// Empty when the Qt platform that would be chosen can open: a platform named by "-platform" or
// QT_QPA_PLATFORM (a ";"-list of choices) that needs no display (offscreen, minimal ...), an X
// server at DISPLAY that accepts a connection, or WAYLAND_DISPLAY. Otherwise why not.
std::string DisplayProblem(int argc, char** argv);

// When there is no display: prints "<program>: <why>; <hint>" on standard error and returns
// true; the caller then ends with kNoDisplayStatus.
bool ReportNoDisplay(const char* program, const char* hint, int argc, char** argv);

// Apart from the tools' other statuses (1 and 2).
constexpr int kNoDisplayStatus = 3;
// Where the administration tools send a person without a display.
constexpr const char* kAdministrationHint =
    "how to administer the news service without one: /usr/share/doc/brantovik/README.Debian";

}  // namespace bvk
