#include "common/linegatherer.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/time.h"

namespace bvk {

namespace {

uint64_t Stamp() { return static_cast<uint64_t>(MonotonicNs()); }

size_t Processors() {
  const long n = ::sysconf(_SC_NPROCESSORS_CONF);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

}  // namespace

// One processor's text. `text` and `pieces` are its threads', under `mutex`; `taken*` hold what
// a pass took from them, under the gatherer's writeMutex_, and lend their room back at the next.
struct alignas(64) LineGatherer::Buffer {
  RankedMutex mutex{LockRank::kLogBuffer};
  std::string text;
  std::vector<Piece> pieces;
  bool hurried = false;  // the writer was asked to hurry since its last pass
  std::string takenText;
  std::vector<Piece> takenPieces;
};

LineGatherer::LineGatherer(Write write, size_t maxBuffered)
    : write_(std::move(write)), maxBuffered_(std::max<size_t>(maxBuffered, 2)), buffers_([] {
        std::vector<std::unique_ptr<Buffer>> buffers;
        for (size_t i = Processors(); i > 0; --i) buffers.push_back(std::make_unique<Buffer>());
        return buffers;
      }()) {
  FlushAtExit(this);
  writer_.Start();  // here, not at each Submit: the hand-over is the hot path
}

LineGatherer::~LineGatherer() {
  ForgetAtExit(this);
  Flush();
  writer_.Stop();
}

// The buffer of the processor the thread runs on: a thread moved meanwhile uses another one,
// which only costs it a cache line.
LineGatherer::Buffer& LineGatherer::OwnBuffer() {
  const int cpu = ::sched_getcpu();
  return *buffers_[cpu >= 0 ? static_cast<size_t>(cpu) % buffers_.size() : 0];
}

void LineGatherer::Submit(Target target, std::string_view text) {
  if (text.empty()) return;
  Buffer& b = OwnBuffer();
  size_t held;
  bool wake, hurry = false;
  {
    std::lock_guard lock(b.mutex);
    b.text.append(text);
    b.pieces.push_back(Piece{Stamp(), b.text.size(), target});
    held = b.text.size();
    wake = writer_.Sleeping();  // under the lock that Empty takes too
    if (held > maxBuffered_ / 2 && !b.hurried) hurry = b.hurried = true;
  }
  if (wake) writer_.Wake();
  if (hurry) writer_.Hurry();
  // Full: written here, unless a pass goes on (the writer's thread may have lost the processor in
  // it), in which case only twice as much makes this thread wait for its turn.
  if (held > maxBuffered_) Pass(held > 2 * maxBuffered_);
}

void LineGatherer::Flush() { Pass(true); }

bool LineGatherer::Empty() {
  for (const auto& b : buffers_) {
    std::lock_guard lock(b->mutex);
    if (!b->pieces.empty()) return false;
  }
  return true;
}

bool LineGatherer::Pass(bool wait) {
  const auto turn = WriteTurn(writeMutex_, wait);
  return turn.owns_lock() && TakeAndWrite();
}

bool LineGatherer::TakeAndWrite() {
  // Read before any buffer is looked at: every piece stamped before it is in its buffer by the
  // time the pass takes that buffer's lock.
  const uint64_t cut = Stamp();
  std::vector<Buffer*> taken;
  for (const auto& owned : buffers_) {
    Buffer& b = *owned;
    std::lock_guard lock(b.mutex);
    b.hurried = false;
    if (b.pieces.empty()) continue;
    std::swap(b.text, b.takenText);  // the threads go on in the room of the last pass
    std::swap(b.pieces, b.takenPieces);
    size_t keep = b.takenPieces.size();
    while (keep > 0 && b.takenPieces[keep - 1].at >= cut) --keep;
    if (keep < b.takenPieces.size()) {  // stamped after the cut: left for the next pass
      const size_t from = keep ? b.takenPieces[keep - 1].end : 0;
      b.text.assign(b.takenText, from);
      for (size_t i = keep; i < b.takenPieces.size(); ++i) {
        Piece p = b.takenPieces[i];
        p.end -= from;
        b.pieces.push_back(p);
      }
      b.takenPieces.resize(keep);
      b.takenText.resize(from);
    }
    if (keep > 0) taken.push_back(&b);
  }
  if (taken.empty()) return false;

  // The pieces of all buffers by their stamps (a thread's pieces may lie in several buffers, and
  // its stamps ascend); on equal stamps a buffer's pieces keep their order.
  struct At {
    uint64_t at;
    uint32_t buffer;
    uint32_t piece;
    bool operator<(const At& o) const {
      return at != o.at ? at < o.at : buffer != o.buffer ? buffer < o.buffer : piece < o.piece;
    }
  };
  std::vector<At> order;
  for (size_t bi = 0; bi < taken.size(); ++bi) {
    const auto& pieces = taken[bi]->takenPieces;
    for (size_t pi = 0; pi < pieces.size(); ++pi)
      order.push_back(At{pieces[pi].at, static_cast<uint32_t>(bi), static_cast<uint32_t>(pi)});
  }
  if (taken.size() > 1) std::sort(order.begin(), order.end());

  run_.clear();
  Target current = nullptr;
  for (const At& a : order) {
    const Buffer& b = *taken[a.buffer];
    const Piece& p = b.takenPieces[a.piece];
    const size_t begin = a.piece ? b.takenPieces[a.piece - 1].end : 0;
    if (p.target != current && !run_.empty()) {
      write_(current, run_);
      run_.clear();
    }
    current = p.target;
    run_.append(b.takenText, begin, p.end - begin);
  }
  if (!run_.empty()) write_(current, run_);
  if (run_.capacity() > 4 * maxBuffered_) std::string().swap(run_);

  for (Buffer* b : taken) {
    b->takenPieces.clear();
    b->takenText.clear();
    // A burst's room is not kept for good.
    if (b->takenText.capacity() > maxBuffered_) std::string().swap(b->takenText);
  }
  return true;
}

}  // namespace bvk
