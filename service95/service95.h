#pragma once
// The single-threaded host as a whole: start-up (settings, port check, pid file, feed table,
// listener, timer, feed runs of service start), the event loop that serves the connections and
// runs the minute passes, and the end by the Stop command, SIGTERM or the administration
// channel. The pid file, named after the window class that the service control looks for, exists
// from a successful port check until the end.
#include <string>

namespace bvk {

enum class Host95End {
  kStartFailed,  // nothing was served; the reason is on standard error and in the event log
  kStopped,
  kRestart,  // the administration channel asked for a reload: start the program again
};

// Runs the host until it ends. argc and argv go to Qt.
Host95End RunService95(int argc, char** argv);

// The program entry: RunService95, then a restart by executing the program again; exit code 0,
// or 1 when the start failed.
int Service95Main(int argc, char** argv);

// Writes this process's pid; removes the file when it still names this process.
bool WriteService95PidFile();
void RemoveService95PidFile();

}  // namespace bvk
