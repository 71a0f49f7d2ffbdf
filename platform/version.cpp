#include "platform/version.h"

#include <fstream>

#ifndef BVK_VERSION
#define BVK_VERSION "1.0.0"  // the project version of the build
#endif

// The marker the reader looks for. Every program and library names it as undefined at link time
// (bvk_version_record in cmake/BvkTargets.cmake), so this object is linked into each of them,
// also into those that never ask for their own version.
// Hidden: a library exports nothing more for it.
extern "C" __attribute__((used, visibility("hidden"))) const char bvk_version_record[] =
    "BVKVERSION:" BVK_VERSION;

namespace bvk {

namespace {

constexpr const char* kVersionRecord = bvk_version_record;
constexpr size_t kMarkerLength = 11;

bool IsVersionChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
         c == '-' || c == '+' || c == '_';
}

}  // namespace

std::string ProgramVersion() { return kVersionRecord + kMarkerLength; }

bool ReadProgramVersion(const std::string& path, std::string& version) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // A match counts only with version text and its NUL after it, so stray copies of the
  // marker text in a file are passed over.
  const std::string marker(kVersionRecord, kMarkerLength);
  std::string window;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    window.append(buf, size_t(in.gcount()));
    for (size_t pos = window.find(marker); pos != std::string::npos;
         pos = window.find(marker, pos + 1)) {
      size_t end = pos + marker.size();
      while (end < window.size() && IsVersionChar(window[end])) ++end;
      if (end == window.size() && in) break;  // may continue in the next block
      if (end > pos + marker.size() && end < window.size() && window[end] == '\0') {
        version = window.substr(pos + marker.size(), end - pos - marker.size());
        return true;
      }
    }
    // Keep a tail long enough for a marker and its text split across blocks.
    if (window.size() > 256) window.erase(0, window.size() - 256);
  }
  return false;
}

}  // namespace bvk
