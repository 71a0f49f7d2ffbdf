#pragma once
// The Properties command of the tray: starts the control panel program bvkctl from the
// directory of the running program, or says that it is not there. While the program it started
// still runs, Properties brings that program's sheet to the front (SIGUSR1, which bvkctl answers
// by raising its windows) instead of starting a second one; an open sheet started in any other
// way (from a menu) is found on the desktop by its title and brought to the front. The starting,
// the signal, the search and the message are seams, so that the choice is tested without a
// desktop.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace bvk {

constexpr const char* kControlProgram = "bvkctl";
constexpr const char* kControlProgramTitle = "BRANTOVIK NNTP-Server";
// A program younger than this may not have set up its answer to the signal yet: it is left to
// open its sheet.
constexpr std::chrono::milliseconds kControlProgramSettling{2000};

struct ControlProgramSeams {
  // Starts the program detached; its process id, or -1 when it cannot be started. The flag is
  // set to false once the process has ended.
  std::function<pid_t(const std::string& path, std::shared_ptr<std::atomic<bool>> running)> start;
  std::function<void(const std::string& text)> message;
  // Asks the running program to raise its sheet.
  std::function<void(pid_t pid)> raise;
  // Brings an open sheet to the front, however it was started; false when none is open.
  std::function<bool()> bringOpen;
};

// The titles of the control panel's sheet: as it opens, and once it shows its mode.
bool IsControlSheetTitle(std::string_view title);

class ControlProgram {
 public:
  ControlProgram(std::string programDirectory, ControlProgramSeams seams)
      : directory_(std::move(programDirectory)), seams_(std::move(seams)) {}
  // True when the program runs now (started, or raised).
  bool Show();

 private:
  std::string directory_;
  ControlProgramSeams seams_;
  pid_t pid_ = -1;
  std::shared_ptr<std::atomic<bool>> running_;
  std::chrono::steady_clock::time_point started_;
};

// Starts a program with no arguments in a session of its own, with the default signal mask (this
// host blocks its control signals), not waiting for it; a thread reaps it and clears `running`.
pid_t StartDetached(const std::string& path, std::shared_ptr<std::atomic<bool>> running = nullptr);
// The raise request of the seams: SIGUSR1 to the process.
void RaiseControlProgram(pid_t pid);

}  // namespace bvk
