/*
 * Decides, before any Qt object exists, whether the Qt platform that would be chosen can reach its
 * display. The requested platforms come from the command line or QT_QPA_PLATFORM; each one is
 * checked in turn, and X is probed with a real xcb connection. ReportNoDisplay prints the first
 * reason as one line on standard error.
 */
#include "platform/x11/display.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace bvk {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one both give "".
  return v ? v : "";
}

// The platforms Qt is told to try, in order: "-platform NAME" of the command line, else
// QT_QPA_PLATFORM; empty when neither names one.
std::string RequestedPlatforms(int argc, char** argv) {
  // Only the first option with a value after it counts, given either as "-platform" or as
  // "--platform".
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return argv[i + 1];
  }
  return Env("QT_QPA_PLATFORM");
}

// Empty when the X server at DISPLAY takes a connection.
std::string XProblem() {
  const std::string display = Env("DISPLAY");
  if (display.empty()) return "no display (DISPLAY is not set)";
  // xcb_connect returns a connection object even when it fails; has_error reports the failure and
  // disconnect frees it in both cases.
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  const bool failed = xcb_connection_has_error(c) != 0;
  xcb_disconnect(c);
  return failed ? "no display (cannot connect to the X server at DISPLAY " + display + ")" : "";
}

std::string PlatformProblem(std::string_view name) {
  // Without a colon, npos keeps the whole name as the plugin.
  const size_t colon = name.find(':');  // "xcb:option=..."
  const std::string_view plugin = name.substr(0, colon);
  if (plugin == "xcb") return XProblem();
  // This covers "wayland" and its variants such as "wayland-egl".
  if (plugin.starts_with("wayland")) {
    return Env("WAYLAND_DISPLAY").empty() ? "no display (WAYLAND_DISPLAY is not set)" : "";
  }
  return "";  // offscreen, minimal, vnc, eglfs ...: no display needed
}

}  // namespace

std::string DisplayProblem(int argc, char** argv) {
  const std::string platforms = RequestedPlatforms(argc, argv);
  // With nothing requested, Wayland is preferred, then X.
  if (platforms.empty()) {
    if (!Env("WAYLAND_DISPLAY").empty()) return "";
    if (Env("DISPLAY").empty()) return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return XProblem();
  }
  std::string first;
  size_t start = 0;
  // The loop runs to start == size so the last name is read; empty names from ";;" or a trailing
  // ";" are skipped. The first usable platform ends the check. Otherwise the first reason is kept:
  // "wayland;xcb" with neither variable set reports the Wayland reason. A list of only separators
  // gives "".
  while (start <= platforms.size()) {
    size_t end = platforms.find(';', start);
    if (end == std::string::npos) end = platforms.size();
    const std::string_view name = std::string_view(platforms).substr(start, end - start);
    if (!name.empty()) {
      std::string problem = PlatformProblem(name);
      if (problem.empty()) return "";
      if (first.empty()) first = problem;
    }
    start = end + 1;
  }
  return first;
}

bool ReportNoDisplay(const char* program, const char* hint, int argc, char** argv) {
  const std::string problem = DisplayProblem(argc, argv);
  if (problem.empty()) return false;
  // Prints "program: reason; hint".
  std::fprintf(stderr, "%s: %s; %s\n", program, problem.c_str(), hint);
  return true;
}

}  // namespace bvk
