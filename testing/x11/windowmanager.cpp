#include "testing/x11/windowmanager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace bvk::testing {

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r ? r->atom : 0;
  std::free(r);
  return atom;
}

// The window a property of type WINDOW names, 0 when there is none.
xcb_window_t WindowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
  xcb_window_t value = 0;
  if (r && xcb_get_property_value_length(r) >= 4) value = *static_cast<xcb_window_t*>(xcb_get_property_value(r));
  std::free(r);
  return value;
}

// The check of the EWMH: the root names a window that names itself.
bool Announced(xcb_connection_t* c, xcb_window_t root, xcb_atom_t check) {
  const xcb_window_t child = WindowProperty(c, root, check);
  return child != 0 && WindowProperty(c, child, check) == child;
}

}  // namespace

WindowManager::WindowManager(const std::string& display) {
  const char* program = "/usr/bin/openbox";
  if (::access(program, X_OK) != 0) {
    why_ = "openbox is not installed (scripts/install-deps)";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::execl(program, program, "--sm-disable", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (!c || xcb_connection_has_error(c)) {
    why_ = "no connection to the X server";
    if (c) xcb_disconnect(c);
    return;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(ready_ = Announced(c, root, check))) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      why_ = "openbox ended before it managed the screen";
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      why_ = "openbox did not announce itself on the root window";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  xcb_disconnect(c);
}

WindowManager::~WindowManager() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace bvk::testing
