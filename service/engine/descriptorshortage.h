#pragma once
// What a listener does when accepting fails for want of descriptors (EMFILE, ENFILE). The kernel
// then fails at once, whether a connection waits or not, and waiting connections would sit in the
// backlog in silence. So the listener keeps one spare descriptor: it gives it up to take the
// waiting connection, and when no descriptor can be had again the connection is told to try
// again later ("400") and closed. Only when no spare could be kept does the listener pause
// (kPauseMs) before it tries again. The condition is logged at most once a minute.
// One object per listener, used by its accepting thread only.
#include <chrono>
#include <cstdint>

namespace bvk {

class DescriptorShortage {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint32_t kPauseMs = 100;
  static constexpr Clock::duration kReportEvery = std::chrono::minutes(1);

  DescriptorShortage();  // opens the spare
  ~DescriptorShortage();
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

  static bool IsShortage(int error);

  struct Outcome {
    enum class Kind {
      kRefused,   // a connection was told to try again later and closed
      kAccepted,  // there was room after all: `socket` is a connection to serve as usual
      kPause,     // nothing taken for want of a spare: pause before accepting again
      kNone,      // nothing taken; `error` is what accept said (EAGAIN: nothing waits)
    };
    Kind kind = Kind::kNone;
    int socket = -1;
    int error = 0;
  };
  // After accept on `listener` failed with a shortage: takes one connection with the spare
  // (waiting for one when the listener blocks). `acceptFlags` as for accept4.
  Outcome Take(int listener, int acceptFlags);

  // A connection accepted the usual way is served only while the spare is kept beside it. A
  // thread that opened a file while the spare was given up takes its descriptor, and the
  // connection accepted after that file is closed would take the last one: with the table then
  // full of readers, no later one could be answered. So when the spare is missing and cannot be
  // had again, the connection is told to try again later and closed (true: serve it).
  bool Admit(int socket);

  // Logs "Accept failed: <error>" unless it was logged less than a minute before `now`; the
  // connections told to try again later meanwhile are counted in the line.
  void Report(int error, Clock::time_point now = Clock::now());

 private:
  void Refuse(int socket);

  int spare_ = -1;
  bool reported_ = false;
  Clock::time_point lastReport_{};
  uint64_t refusedSinceReport_ = 0;
};

}  // namespace bvk
