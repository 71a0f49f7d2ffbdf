#pragma once
// A real window manager (openbox) on a test's X server, so that windows get frames, focus and
// stacking as on a desktop. Ready() waits until the manager has announced itself on the root
// window (_NET_SUPPORTING_WM_CHECK naming a live window); the process ends with the object.
#include <sys/types.h>

#include <string>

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

}  // namespace bvk::testing
