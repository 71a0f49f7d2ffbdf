#pragma once
// A private root directory for one test: BRANTOVIK_ROOT and XDG_CONFIG_HOME point into it for
// the object's life, and it is removed afterwards.
#include <string>

namespace bvk::testing {

class TestRoot {
 public:
  TestRoot();
  ~TestRoot();
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;
  const std::string& Path() const { return path_; }
  // Path of an absolute system path below this root.
  std::string Under(const std::string& absolutePath) const;
  void WriteFile(const std::string& absolutePath, const std::string& content) const;

 private:
  std::string path_;
  std::string oldRoot_;
  std::string oldConfig_;
  bool hadRoot_ = false;
  bool hadConfig_ = false;
};

// Directory of the built programs (BVK_BIN, set by CTest).
std::string BinDir();

}  // namespace bvk::testing
