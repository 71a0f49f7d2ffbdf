#pragma once
// A small system-tray host for tests: an X client that owns _NET_SYSTEM_TRAY_S0, announces
// itself with the MANAGER message, and docks every icon that asks (SYSTEM_TRAY_REQUEST_DOCK):
// the icon's window is reparented into the host's mapped window, given 22 x 22 and mapped, as a
// desktop's notification area would. It runs on a thread of its own with its own connection.
// Click() sends a button press and release to a docked icon as the X server would deliver them.
#include <xcb/xcb.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bvk::testing {

class TrayHost {
 public:
  explicit TrayHost(const std::string& display);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // True when the host holds the selection.
  bool Ok() const { return ok_; }
  // The icon windows docked so far, in the order they asked.
  std::vector<xcb_window_t> Docked() const;
  // A click of `button` (1 left, 3 right) in the middle of a docked icon; twice within the
  // double-click time for `count` 2.
  void Click(xcb_window_t icon, int button, int count = 1);

 private:
  void Run();
  void Dock(xcb_window_t icon);
  xcb_atom_t Atom(const char* name);

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t window_ = 0;
  xcb_atom_t opcode_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<xcb_window_t> docked_;
  std::thread thread_;
};

}  // namespace bvk::testing
