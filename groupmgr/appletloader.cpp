/*
 * Loads an applet library by absolute path and drives its CPlApplet entry through init, count,
 * inquire, double-click, stop and exit. It also finds the applet's visible sheet, either from the
 * library's exported hook or by scanning top-level widgets for one whose class name ends in
 * "TIndexDialog".
 */
#include "groupmgr/appletloader.h"

#include <dlfcn.h>

#include <QApplication>
#include <QWidget>

#include <cstdint>

namespace bvk::groupmgr {

namespace {
using SheetHook = void* (*)();
}  // namespace

void* LoadApplet(const std::string& path, std::string& error) {
  error.clear();
  // Relative paths are refused before dlopen, so the library search path is never consulted.
  if (path.empty() || path.front() != '/') {
    error = "not an absolute path";
    return nullptr;
  }
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = ::dlerror();
    error = why ? why : "cannot be loaded";
  }
  return module;
}

bool RunApplet(void* module, void* owner) {
  auto entry = reinterpret_cast<CPlAppletFn>(::dlsym(module, "CPlApplet"));
  if (!entry) return false;
  // Init returning 0 means failure; a count below 1 still gets its exit call before returning
  // false.
  if (entry(owner, cpl::kInit, 0, 0) == 0) return false;
  if (entry(owner, cpl::kGetCount, 0, 0) < 1) {
    entry(owner, cpl::kExit, 0, 0);
    return false;
  }
  // Room for the library's NEWCPLINFO, whatever its size; it fills the record itself.
  alignas(16) static unsigned char info[4096];
  std::fill(std::begin(info), std::end(info), 0);
  entry(owner, cpl::kNewInquire, 0, static_cast<long>(reinterpret_cast<intptr_t>(info)));
  entry(owner, cpl::kDblClk, 0, 0);
  entry(owner, cpl::kStop, 0, 0);
  entry(owner, cpl::kExit, 0, 0);
  return true;
}

QWidget* FindAppletSheet(void* module) {
  if (module) {
    if (auto hook = reinterpret_cast<SheetHook>(::dlsym(module, "BvkCtlActiveSheet"))) {
      return static_cast<QWidget*>(hook());
    }
  }
  // Fallback when no module or no hook is available: the first visible top-level widget with a
  // matching class name.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && QByteArray(w->metaObject()->className()).endsWith("TIndexDialog")) return w;
  }
  return nullptr;
}

}  // namespace bvk::groupmgr
