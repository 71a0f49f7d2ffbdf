#pragma once
// Text of many threads for files, gathered by a writer thread of its own and written in the order
// it was handed over, many threads' text in one write.
//
// A thread appends to the buffer of the processor it runs on, under a lock that only threads on
// that processor and the writer (once a pass) take: a hand-over is a copy into memory that stays
// in that processor's cache, with no allocation, no atomic shared between processors and no
// system call. Woken by the first text after a quiet spell, the writer (common/writerthread)
// takes every buffer each kGather, merges their pieces by the time each was handed over, and
// gives the runs of one target to `write`.
//
// Invariants: a pass reads the clock first and takes exactly the pieces stamped before it (a
// piece is stamped under its buffer's lock, so one stamped earlier cannot be missed, and one
// handed over after another is never written before it, whichever threads handed them over).
// Flush returns once everything handed over before it is written. A thread that finds its
// buffer holding more than the bound writes the buffers itself, or with a pass going on, goes on
// up to twice the bound and then waits its turn: nothing is dropped, and what is held stays
// bounded. `write` runs under writeMutex_, one pass at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/flushatexit.h"
#include "common/lockrank.h"
#include "common/writerthread.h"

namespace bvk {

class LineGatherer : private FlushedAtExit {
 public:
  // Where a piece goes: an address the caller keeps alive as long as the gatherer.
  using Target = const void*;
  // Writes a run of pieces for one target, in order.
  using Write = std::function<void(Target, std::string_view)>;

  // `maxBuffered`: the bytes a processor's buffer may hold before a thread writes it itself.
  LineGatherer(Write write, size_t maxBuffered);
  LineGatherer(const LineGatherer&) = delete;
  LineGatherer& operator=(const LineGatherer&) = delete;
  ~LineGatherer();

  void Submit(Target target, std::string_view text);

  // Returns once everything handed over before the call is written.
  void Flush() override;

 private:
  struct Piece {
    uint64_t at;   // the monotonic clock's nanoseconds when it was handed over
    size_t end;    // where it ends in its buffer's text
    Target target;
  };
  struct Buffer;

  Buffer& OwnBuffer();
  // Takes and writes the pieces stamped before now; false when there were none. Without `wait`,
  // only when no pass is going on.
  bool Pass(bool wait);
  bool TakeAndWrite();
  bool Empty();

  const Write write_;
  const size_t maxBuffered_;
  const std::vector<std::unique_ptr<Buffer>> buffers_;  // one per processor

  RankedMutex writeMutex_{LockRank::kLogWrite};  // a pass; guards run_
  std::string run_;  // the text of one target's run, its room kept between passes

  WriterThread writer_{[this] { return !Empty(); }, [this] { Pass(true); }};
};

}  // namespace bvk
