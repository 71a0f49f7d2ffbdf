// bvkctl: the control-panel host. It loads libbvkctl.so from its own directory by absolute path
// and opens the applet the way a control panel does; --inquire prints the information record.
// The inquiry opens no window, so it runs without a display: only the sheet needs Qt's
// application object.
#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "applet/cplapplet.h"
#include "platform/x11/display.h"

namespace {

// SIGUSR1 asks an open sheet to come to the front (a second Properties of the tray).
volatile std::sig_atomic_t gRaiseRequested = 0;
void OnRaiseRequest(int) { gRaiseRequested = 1; }

void RaiseWhenAsked() {
  if (!gRaiseRequested) return;
  gRaiseRequested = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    // A minimised sheet is mapped again before it is raised.
    if (w->isMinimized()) w->showNormal();
    w->raise();
    w->activateWindow();
  }
}

std::string OwnDirectory() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGUSR1, OnRaiseRequest);
  const bool inquire = argc > 1 && std::strcmp(argv[1], "--inquire") == 0;
  if (!inquire && bvk::ReportNoDisplay("bvkctl", bvk::kAdministrationHint, argc, argv)) return bvk::kNoDisplayStatus;
  std::optional<QApplication> app;
  if (!inquire) app.emplace(argc, argv);
  QTimer raiser;
  if (app) {
    QObject::connect(&raiser, &QTimer::timeout, &RaiseWhenAsked);
    raiser.start(200);
  }
  const std::string library = OwnDirectory() + "/libbvkctl.so";
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "bvkctl: %s\n", ::dlerror());
    return 2;
  }
  auto entry = reinterpret_cast<CPlAppletFunction>(::dlsym(handle, "CPlApplet"));
  if (!entry) {
    std::fprintf(stderr, "bvkctl: no CPlApplet in %s\n", library.c_str());
    return 2;
  }
  if (entry(nullptr, CPL_INIT, 0, 0) != 1) return 1;
  const long count = entry(nullptr, CPL_GETCOUNT, 0, 0);
  NEWCPLINFO info{};
  entry(nullptr, CPL_NEWINQUIRE, 0, reinterpret_cast<long>(&info));
  if (inquire) {
    std::printf("count %ld\nsize %u\nflags %u\nhelp context %u\ndata %ld\nicon %ld\nname %s\ninfo %s\nhelp file %s\n",
                count, info.dwSize, info.dwFlags, info.dwHelpContext, static_cast<long>(info.lData),
                static_cast<long>(info.hIcon), info.szName, info.szInfo, info.szHelpFile);
  } else {
    entry(nullptr, CPL_DBLCLK, 0, 0);
  }
  entry(nullptr, CPL_STOP, 0, 0);
  entry(nullptr, CPL_EXIT, 0, 0);
  return 0;
}
