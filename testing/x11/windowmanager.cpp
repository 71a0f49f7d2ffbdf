/*
 * Starts openbox as a child process on the given display and polls the root window over a
 * short-lived connection of its own until the EWMH check window and the work area appear, the
 * child exits, or thirty seconds pass. ClientWindow holds a separate connection and a mapped
 * window that tests use to stand for another program: they read its active, iconic and mapped
 * state, stamp its user time and ask the manager to minimise it. ClientStacking reads the
 * manager's stacking list over a fresh connection on each call.
 */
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

// only_if_exists is 0, so the atom is created when the server lacks it; 0 comes back only when
// there is no reply, as on a broken connection.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r ? r->atom : 0;
  std::free(r);
  return atom;
}

// The window a property of type WINDOW names, 0 when there is none.
xcb_window_t WindowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  // Asks for one 32-bit item of type WINDOW; the length is in bytes, so at least 4 means one
  // window came back, and a missing property or one of another type gives 0.
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
  xcb_window_t value = 0;
  if (r && xcb_get_property_value_length(r) >= 4) value = *static_cast<xcb_window_t*>(xcb_get_property_value(r));
  std::free(r);
  return value;
}

// The check of the EWMH: the root names a window that names itself; and the work area, which
// the manager sets only once it has set up the screen it manages.
bool Announced(xcb_connection_t* c, xcb_window_t root, xcb_atom_t check) {
  // A check window that no longer exists yields no reply, and so 0, which fails the self-naming
  // test.
  const xcb_window_t child = WindowProperty(c, root, check);
  if (child == 0 || WindowProperty(c, child, check) != child) return false;
  auto* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, Atom(c, "_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4), nullptr);
  // Sixteen bytes are four CARDINALs (x, y, width, height) for at least the first desktop.
  const bool workArea = r && xcb_get_property_value_length(r) >= 16;
  std::free(r);
  return workArea;
}

}  // namespace

WindowManager::WindowManager(const std::string& display) {
  const char* program = "/usr/bin/openbox";
  // A missing binary gives a reason in why_ rather than a fork that would only exit 127.
  if (::access(program, X_OK) != 0) {
    why_ = "openbox is not installed (scripts/install-deps)";
    return;
  }
  pid_ = ::fork();
  // In the child, stdout and stderr go to /dev/null and DISPLAY points at the test server;
  // _exit(127) is reached only if execl fails, and it skips the atexit handlers and stream buffers
  // copied from the parent.
  if (pid_ == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::execl(program, program, "--sm-disable", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The parent's polling connection is closed at the end of the constructor; the manager itself
  // keeps running until the destructor.
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (!c || xcb_connection_has_error(c)) {
    why_ = "no connection to the X server";
    if (c) xcb_disconnect(c);
    return;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // ready_ is reassigned each round and ends true only when the loop stops because of Announced;
  // at 20 ms a round, the deadline allows about 1500 checks.
  while (!(ready_ = Announced(c, root, check))) {
    // WNOHANG reaps a child that has already exited; setting pid_ to -1 keeps the destructor from
    // signalling or waiting on a pid that is gone.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      why_ = "openbox ended before it managed the screen";
      break;
    }
    // On timeout pid_ stays set, so the destructor still stops the running openbox.
    if (std::chrono::steady_clock::now() > deadline) {
      why_ = "openbox did not announce itself on the root window";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  xcb_disconnect(c);
}

WindowManager::~WindowManager() {
  // SIGTERM followed by a blocking wait reaps the child, so no zombie outlives the object.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

ClientWindow::ClientWindow(const std::string& display, const std::string& title) {
  c_ = xcb_connect(display.c_str(), nullptr);
  // On failure window_ stays 0, and every method checks the connection before it uses c_.
  if (!c_ || xcb_connection_has_error(c_)) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  root_ = screen->root;
  window_ = xcb_generate_id(c_);
  const uint32_t values[] = {screen->white_pixel};
  // A 500 x 400 input-output window at 50,50 on the root, with the screen's white pixel as
  // background.
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 50, 50, 500, 400, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL, values);
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(title.size()), title.data());
  // ICCCM: it takes the input focus when the manager gives it (InputHint, input True).
  const uint32_t hints[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
  // The map goes to the manager as a request; the flush sends it before the constructor returns.
  xcb_map_window(c_, window_);
  xcb_flush(c_);
}

ClientWindow::~ClientWindow() {
  if (c_) xcb_disconnect(c_);
}

bool ClientWindow::IsActive() const {
  if (!c_ || xcb_connection_has_error(c_)) return false;
  // Reads the root's _NET_ACTIVE_WINDOW afresh on every call, so the answer follows the manager's
  // latest change.
  return WindowProperty(c_, root_, Atom(c_, "_NET_ACTIVE_WINDOW")) == window_;
}

void ClientWindow::Touch() {
  if (!c_ || xcb_connection_has_error(c_)) return;
  // The server's time comes with the notice of a property change on a window of our own.
  const xcb_window_t clock = xcb_generate_id(c_);
  const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, clock, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
  xcb_change_property(c_, XCB_PROP_MODE_APPEND, clock, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
  xcb_flush(c_);
  xcb_timestamp_t now = 0;
  // Other events are freed and skipped until the PropertyNotify arrives; if the connection breaks
  // the wait returns null and now stays 0.
  while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
    // The mask clears the high bit that marks an event delivered through SendEvent.
    const bool found = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
    if (found) now = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
    std::free(event);
    if (found) break;
  }
  xcb_destroy_window(c_, clock);
  // The server time is written as one CARDINAL in _NET_WM_USER_TIME.
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, Atom(c_, "_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, 1, &now);
  xcb_flush(c_);
}

void ClientWindow::Iconify() {
  if (!c_ || xcb_connection_has_error(c_)) return;
  xcb_client_message_event_t change{};
  change.response_type = XCB_CLIENT_MESSAGE;
  change.format = 32;
  change.window = window_;
  change.type = Atom(c_, "WM_CHANGE_STATE");
  change.data.data32[0] = 3;  // IconicState
  // The message goes to the root with the substructure redirect and notify masks, so the window
  // manager, which selects redirect on the root, receives it.
  xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&change));
  xcb_flush(c_);
}

bool ClientWindow::IsIconic() const {
  if (!c_ || xcb_connection_has_error(c_)) return false;
  const xcb_atom_t state = Atom(c_, "WM_STATE");
  // WM_STATE holds two 32-bit values (the state, then the icon window); only the first is read,
  // and a missing property reads as 0, which is not iconic.
  auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, window_, state, state, 0, 2), nullptr);
  uint32_t value = 0;
  if (r && xcb_get_property_value_length(r) >= 4) value = *static_cast<uint32_t*>(xcb_get_property_value(r));
  std::free(r);
  return value == 3;
}

bool ClientWindow::IsMapped() const {
  if (!c_ || xcb_connection_has_error(c_)) return false;
  auto* r = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window_), nullptr);
  // Both viewable and unviewable count as mapped: a window that is mapped inside an unmapped frame
  // reports unviewable.
  const bool mapped = r && r->map_state != XCB_MAP_STATE_UNMAPPED;
  std::free(r);
  return mapped;
}

std::vector<uint32_t> ClientStacking(const std::string& display) {
  std::vector<uint32_t> out;
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (c && !xcb_connection_has_error(c)) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t list = Atom(c, "_NET_CLIENT_LIST_STACKING");
    // Asks for up to 1024 window ids; the byte length divided by 4 gives the count, so a missing
    // property yields an empty vector.
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, 1024), nullptr);
    if (r) {
      const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
      out.assign(w, w + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
  }
  if (c) xcb_disconnect(c);
  return out;
}

}  // namespace bvk::testing
