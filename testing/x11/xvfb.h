#pragma once
// An X server of the test's own: Xvfb on the display number it picks itself (-displayfd),
// stopped when the object goes. Display() is empty, and Why() says why, when it could not start.
#include <sys/types.h>

#include <string>

namespace bvk::testing {

class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& Display() const { return display_; }
  const std::string& Why() const { return why_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string why_;
};

}  // namespace bvk::testing
