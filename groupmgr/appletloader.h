#pragma once
// The control-panel applet opened from the manager: its library is loaded by absolute path and
// driven through its CPlApplet entry (INIT, GETCOUNT, NEWINQUIRE, DBLCLK 0, STOP, EXIT). The
// DBLCLK call runs the applet's sheet modally and returns when the sheet closes. A library
// stays loaded until the process ends.
#include <string>

class QWidget;

namespace bvk::groupmgr {

namespace cpl {
constexpr unsigned kInit = 1;
constexpr unsigned kGetCount = 2;
constexpr unsigned kDblClk = 5;
constexpr unsigned kStop = 6;
constexpr unsigned kExit = 7;
constexpr unsigned kNewInquire = 8;
}  // namespace cpl

using CPlAppletFn = long (*)(void* owner, unsigned message, long param1, long param2);

// The loaded library, or null with the loader's reason.
void* LoadApplet(const std::string& path, std::string& error);
// Runs the applet's first entry; false when the library has no CPlApplet or INIT refused.
bool RunApplet(void* module, void* owner);
// The applet's open sheet: through the library's BvkCtlActiveSheet hook, else the top-level
// widget of the sheet's class. Null when none is open.
QWidget* FindAppletSheet(void* module);

}  // namespace bvk::groupmgr
