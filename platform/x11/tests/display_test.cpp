/*
 * Tests DisplayProblem, which takes a program's arguments and tells why no display platform can
 * open, or gives "" when one can. Each table case sets DISPLAY, WAYLAND_DISPLAY and
 * QT_QPA_PLATFORM through a DisplayEnv, which puts the old values back when it goes out of scope,
 * then calls Problem, which adds a program name in front of the arguments. A second test starts a
 * virtual X server and expects no problem; when the server cannot be started, that test is skipped
 * with the server's reason.
 */
#include "platform/x11/display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testing/x11/xvfb.h"

namespace bvk {
namespace {

// Sets the three variables for one case and puts back what was there.
class DisplayEnv {
 public:
  // All three old values are saved before any is changed, in the order of kNames, so that the
  // destructor can pair saved_[i] with kNames[i].
  DisplayEnv(const char* display, const char* wayland, const char* platform) {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    Set("DISPLAY", display);
    Set("WAYLAND_DISPLAY", wayland);
    Set("QT_QPA_PLATFORM", platform);
  }
  ~DisplayEnv() {
    // A variable that was unset stays unset rather than becoming empty: nullopt gives nullptr,
    // which Set turns into unsetenv.
    for (size_t i = 0; i < std::size(kNames); ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }

 private:
  static void Set(const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<std::optional<std::string>> saved_;
};

// The arguments are taken by value so that argv can point into their own buffers; they must
// outlive the call. For example, {"-platform", "offscreen"} becomes argc 3, "tool -platform
// offscreen", with the nullptr that a real argv ends with.
std::string Problem(std::vector<std::string> args) {
  args.insert(args.begin(), "tool");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return DisplayProblem(static_cast<int>(args.size()), argv.data());
}

TEST(DisplayProblem, TellsWhenNoPlatformCanOpen) {
  const struct {
    const char* display;
    const char* wayland;
    const char* platform;
    std::vector<std::string> args;
    const char* problem;  // a part of the reason, or "" for none
  } cases[] = {
      {nullptr, nullptr, nullptr, {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"", "", "", {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {nullptr, nullptr, "offscreen", {}, ""},
      {nullptr, nullptr, "minimal", {}, ""},
      {nullptr, nullptr, "xcb", {}, "DISPLAY is not set"},
      {nullptr, nullptr, "xcb;offscreen", {}, ""},
      {nullptr, nullptr, "wayland;xcb", {}, "WAYLAND_DISPLAY is not set"},
      {nullptr, "wayland-0", "wayland", {}, ""},
      {nullptr, "wayland-0", nullptr, {}, ""},
      {nullptr, nullptr, nullptr, {"-platform", "offscreen"}, ""},
      {nullptr, nullptr, "offscreen", {"-platform", "xcb"}, "DISPLAY is not set"},
      // A display nobody serves (a stale DISPLAY after the session went).
      {":4711", nullptr, nullptr, {}, "cannot connect to the X server at DISPLAY :4711"},
      {":4711", nullptr, "xcb", {}, "cannot connect"},
  };
  for (const auto& c : cases) {
    DisplayEnv env(c.display, c.wayland, c.platform);
    const std::string problem = Problem(c.args);
    const std::string what = std::string(c.display ? c.display : "-") + " " + (c.platform ? c.platform : "-");
    // An empty expected reason demands exactly "". Any other reason only has to appear somewhere
    // in the message, and rfind at position 0 returns 0 only when the message begins with "no
    // display".
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "") << what;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << what << ": " << problem;
      EXPECT_EQ(problem.rfind("no display", 0), 0u) << problem;
    }
  }
}

TEST(DisplayProblem, AnXServerThatAnswersIsADisplay) {
  testing::Xvfb server;
  if (server.Display().empty()) GTEST_SKIP() << server.Why();
  DisplayEnv env(server.Display().c_str(), nullptr, nullptr);
  EXPECT_EQ(Problem({}), "");
}

}  // namespace
}  // namespace bvk
