#pragma once
// Control requests by signal: SIGTERM and SIGINT ask for a stop, SIGHUP for an interrogate.
// The signals are blocked in every thread and taken by one thread that hands them on. SIGPIPE and
// SIGXFSZ are ignored: a closed peer or a file size cap fails the write, not the process.
#include <atomic>
#include <functional>
#include <thread>

namespace bvk {

class ControlSignals {
 public:
  enum Request { kStop = 1, kInterrogate = 4 };
  // Blocks the signals in the calling thread and in every thread it starts afterwards:
  // call before other threads exist.
  static void BlockInThisThread();

  ~ControlSignals() { Stop(); }
  bool Start(std::function<void(Request)> handler);
  void Stop();

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
};

}  // namespace bvk
