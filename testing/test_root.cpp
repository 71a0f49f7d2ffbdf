/*
 * Gives one test a private temporary root: the constructor saves BRANTOVIK_ROOT and
 * XDG_CONFIG_HOME and points them into the new directory, and the destructor restores both and
 * removes the tree.
 */
#include "testing/test_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace bvk::testing {

namespace {
// A variable that was absent is unset again rather than set to an empty value.
void Restore(const char* name, bool had, const std::string& value) {
  if (had) setenv(name, value.c_str(), 1);
  else unsetenv(name);
}
}  // namespace

TestRoot::TestRoot() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "bvkroot.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  if (const char* r = std::getenv("BRANTOVIK_ROOT")) { hadRoot_ = true; oldRoot_ = r; }
  if (const char* c = std::getenv("XDG_CONFIG_HOME")) { hadConfig_ = true; oldConfig_ = c; }
  setenv("BRANTOVIK_ROOT", path_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (path_ + "/home/.config").c_str(), 1);
}

TestRoot::~TestRoot() {
  Restore("BRANTOVIK_ROOT", hadRoot_, oldRoot_);
  Restore("XDG_CONFIG_HOME", hadConfig_, oldConfig_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Plain concatenation: "/etc/x" becomes `path_` + "/etc/x", so the argument needs its leading
// slash.
std::string TestRoot::Under(const std::string& absolutePath) const { return path_ + absolutePath; }

void TestRoot::WriteFile(const std::string& absolutePath, const std::string& content) const {
  std::filesystem::path p = Under(absolutePath);
  // Throws if the directories cannot be made.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string BinDir() {
  const char* bin = std::getenv("BVK_BIN");
  // The default is relative, resolved against the working directory of the test.
  return bin ? bin : "build/bin";
}

}  // namespace bvk::testing
