#pragma once
// A real window manager (openbox) on a test's X server, so that windows get frames, focus and
// stacking as on a desktop. Ready() waits until the manager has announced itself on the root
// window (_NET_SUPPORTING_WM_CHECK naming a live window) and set up the screen (_NET_WORKAREA);
// the process ends with the object.
#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bvk::testing {

class WindowManager {
 public:
  explicit WindowManager(const std::string& display);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // True once the manager runs and manages the screen; Why() says why not.
  bool Ready() const { return ready_; }
  const std::string& Why() const { return why_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string why_;
};

// A plain window of another X client (a connection of its own), mapped at once: the window the
// user works in while a program of ours opens one.
class ClientWindow {
 public:
  explicit ClientWindow(const std::string& display, const std::string& title = "another program");
  ~ClientWindow();
  ClientWindow(const ClientWindow&) = delete;
  ClientWindow& operator=(const ClientWindow&) = delete;

  uint32_t Id() const { return window_; }
  // True while the window manager names it the active window.
  bool IsActive() const;
  // Stands for the user's typing in it now: its _NET_WM_USER_TIME becomes the server's time,
  // which a window manager weighs before it lets a new window of another program take over.
  void Touch();
  // Asks the window manager to minimise it (ICCCM WM_CHANGE_STATE). It is done when IsIconic()
  // and not IsMapped(): the manager sets WM_STATE before its unmap reaches the server, and a map
  // or activation request that comes in between is lost (the map is one of a mapped window, and
  // openbox drops a client message for a window whose UnmapNotify is still queued).
  void Iconify();
  // True while its WM_STATE is IconicState.
  bool IsIconic() const;
  // True while the window itself is mapped on the server, whether or not its frame is (the
  // manager unmaps the frame first, then the window).
  bool IsMapped() const;

 private:
  xcb_connection_t* c_ = nullptr;
  uint32_t root_ = 0;
  uint32_t window_ = 0;
};

// The managed client windows from bottom to top (_NET_CLIENT_LIST_STACKING); empty when none.
std::vector<uint32_t> ClientStacking(const std::string& display);

}  // namespace bvk::testing
