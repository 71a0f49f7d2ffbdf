#pragma once
// The Properties command of the tray: starts the control panel program bvkctl from the
// directory of the running program, or says that it is not there. The starting and the message
// are seams, so that the choice is tested without a desktop.
#include <functional>
#include <string>

namespace bvk {

constexpr const char* kControlProgram = "bvkctl";
constexpr const char* kControlProgramTitle = "BRANTOVIK NNTP-Server";

struct ControlProgramSeams {
  // Starts the program detached; false when it cannot be started.
  std::function<bool(const std::string& path)> start;
  std::function<void(const std::string& text)> message;
};

// True when the program was started.
bool ShowControlProgram(const std::string& programDirectory, const ControlProgramSeams& seams);

// Starts a program with no arguments in a session of its own, with the default signal mask (this
// host blocks its control signals), not waiting for it.
bool StartDetached(const std::string& path);

}  // namespace bvk
