#include "platform/aio.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace bvk::aio {

namespace {
constexpr size_t kSendfileStep = 1 << 20;
constexpr size_t kChunkSize = 16384;
constexpr int kWorkersPerShard = 4;
// Receives land here; between operations it also carries a small file part into the head.
thread_local char tReceiveBuffer[65536];
// Files up to this size go out in one send together with the head and the tail.
constexpr size_t kInlinePart = sizeof tReceiveBuffer;

// The completion a worker's own operation reached at once, kept for that worker to take next.
struct OwnCompletion {
  CompletionPort* serving = nullptr;  // the port whose worker this thread is
  bool held = false;
  Completion completion;
};
thread_local OwnCompletion tOwn;

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// One event on a shard's wake descriptor: it wakes one thread waiting in that shard.
void Signal(int wake) {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
}
}  // namespace

CompletionPort::Shard CompletionPort::OpenShard() {
  Shard shard;
  shard.epoll = epoll_create1(EPOLL_CLOEXEC);
  // Never read: edge-triggered, each write is one event that wakes one waiting thread.
  shard.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shard.epoll >= 0 && shard.wake >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.ptr = nullptr;  // the wake descriptor
    if (epoll_ctl(shard.epoll, EPOLL_CTL_ADD, shard.wake, &ev) == 0) return shard;
  }
  if (shard.wake >= 0) close(shard.wake);
  if (shard.epoll >= 0) close(shard.epoll);
  return Shard{};
}

CompletionPort::CompletionPort() {
  shards_.push_back(OpenShard());
  valid_ = shards_.front().epoll >= 0;
}

CompletionPort::~CompletionPort() {
  for (const Shard& s : shards_) {
    if (s.wake >= 0) close(s.wake);
    if (s.epoll >= 0) close(s.epoll);
  }
}

bool CompletionPort::Split(size_t count) {
  if (!valid_ || armed_.load() || shards_.size() != 1 || count <= 1) return false;
  std::vector<Shard> more;
  for (size_t i = 1; i < count; ++i) {
    Shard s = OpenShard();
    if (s.epoll < 0) break;
    more.push_back(s);
  }
  shards_.insert(shards_.end(), more.begin(), more.end());
  return shards_.size() > 1;
}

namespace {
// The shard of the port whose worker the calling thread is.
thread_local size_t tShard = 0;
}  // namespace

const CompletionPort::Shard& CompletionPort::OwnShard() const {
  return shards_[tOwn.serving == this ? tShard % shards_.size() : 0];
}

bool CompletionPort::Associate(int fd, Overlapped* ov, uintptr_t key) {
  if (!Valid() || fd < 0 || !ov) return false;
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) return false;
  ov->fd = fd;
  ov->key = key;
  // Registered with epoll only when an operation first waits: a registered descriptor gets
  // error and hang-up events even when no operation is armed.
  return true;
}

void CompletionPort::Dissociate(int fd) {
  if (valid_ && fd >= 0) epoll_ctl(ShardOf(fd).epoll, EPOLL_CTL_DEL, fd, nullptr);
}

bool CompletionPort::Arm(Overlapped* ov, uint32_t events) {
  epoll_event ev{};
  ev.events = events | EPOLLONESHOT;
  ev.data.ptr = ov;
  if (!armed_.load(std::memory_order_relaxed)) armed_.store(true);  // written once, then only read
  const int epoll = ShardOf(ov->fd).epoll;
  if (epoll_ctl(epoll, EPOLL_CTL_MOD, ov->fd, &ev) == 0) return true;
  return errno == ENOENT && epoll_ctl(epoll, EPOLL_CTL_ADD, ov->fd, &ev) == 0;
}

Completion CompletionPort::Finish(Overlapped* ov, bool ok, int error) {
  Completion c;
  c.key = ov->key;
  c.overlapped = ov;
  c.kind = ov->kind;
  c.ok = ok;
  c.error = error;
  c.bytes = ov->kind == OpKind::kReceive ? ov->received.size() : ov->totalBytes;
  return c;
}

void CompletionPort::Wake() {
  const size_t shard = nextWake_.fetch_add(1, std::memory_order_relaxed) % shards_.size();
  Signal(shards_[shard].wake);
}

void CompletionPort::Queue(const Completion& c) {
  if (tOwn.serving == this && !tOwn.held) {
    tOwn.completion = c;
    tOwn.held = true;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(c);
    queued_.fetch_add(1, std::memory_order_release);
  }
  Wake();  // after the count: the thread it wakes finds the completion
}

bool CompletionPort::TakeOwn(Completion& out) {
  if (tOwn.serving != this || !tOwn.held) return false;
  out = tOwn.completion;
  tOwn.held = false;
  return true;
}

bool CompletionPort::TakeQueued(Completion& out) {
  if (queued_.load(std::memory_order_acquire) == 0) return false;
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return false;
    out = queue_.front();
    queue_.pop_front();
    queued_.fetch_sub(1, std::memory_order_relaxed);
    more = !queue_.empty();
  }
  if (more) Wake();  // one event per completion: hand the rest on
  return true;
}

PortCounters CompletionPort::Counters() const {
  PortCounters c;
  c.wakeups = wakeups_.Sum();
  c.idleWakeups = idleWakeups_.Sum();
  c.wouldBlock = wouldBlock_.Sum();
  return c;
}

CompletionPort::Progress CompletionPort::Advance(Overlapped* ov, int& error) {
  error = 0;
  if (ov->kind == OpKind::kReceive) {
    size_t want = std::min(ov->maxBytes, sizeof tReceiveBuffer);
    for (;;) {
      ssize_t n = recv(ov->fd, tReceiveBuffer, want, 0);
      if (n >= 0) {
        ov->received.assign(tReceiveBuffer, static_cast<size_t>(n));
        ov->drained = n > 0 && static_cast<size_t>(n) < want;
        return Progress::kDone;
      }
      if (errno == EINTR) continue;
      if (WouldBlock(errno)) {
        wouldBlock_.Add();
        return Progress::kWait;
      }
      error = errno;
      return Progress::kFailed;
    }
  }
  auto sendText = [&](const std::string& text, size_t& done, bool more) -> Progress {
    while (done < text.size()) {
      ssize_t n = send(ov->fd, text.data() + done, text.size() - done,
                       MSG_NOSIGNAL | (more ? MSG_MORE : 0));
      if (n < 0) {
        if (errno == EINTR) continue;
        if (WouldBlock(errno)) {
          wouldBlock_.Add();
          return Progress::kWait;
        }
        error = errno;
        return Progress::kFailed;
      }
      done += static_cast<size_t>(n);
      ov->totalBytes += static_cast<uint64_t>(n);
    }
    return Progress::kDone;
  };
  bool tailFollows = !ov->tail.empty();
  Progress p = sendText(ov->head, ov->headDone, !ov->partDone || tailFollows);
  if (p != Progress::kDone) return p;
  while (!ov->partDone) {
    TransmitPart& part = ov->part;
    if (part.file >= 0) {
      size_t step = kSendfileStep;
      if (!part.toEnd) {
        if (part.length == 0) {
          ov->partDone = true;
          break;
        }
        step = static_cast<size_t>(std::min<uint64_t>(part.length, kSendfileStep));
      }
      ssize_t n = sendfile(ov->fd, part.file, &part.offset, step);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (WouldBlock(errno)) {
          wouldBlock_.Add();
          return Progress::kWait;
        }
        error = errno;
        return Progress::kFailed;
      }
      if (n == 0) {  // end of the file
        ov->partDone = true;
        break;
      }
      ov->partBytes += static_cast<uint64_t>(n);
      ov->totalBytes += static_cast<uint64_t>(n);
      if (!part.toEnd) part.length -= static_cast<uint64_t>(n);
    } else {
      if (ov->chunkDone >= ov->chunk.size()) {
        ov->chunk.resize(kChunkSize);
        ssize_t n = part.source ? part.source(ov->chunk.data(), ov->chunk.size()) : 0;
        if (n < 0) {
          error = EIO;
          return Progress::kFailed;
        }
        ov->chunk.resize(static_cast<size_t>(n));
        ov->chunkDone = 0;
        if (n == 0) {
          ov->partDone = true;
          break;
        }
      }
      size_t before = ov->chunkDone;
      p = sendText(ov->chunk, ov->chunkDone, true);
      ov->partBytes += ov->chunkDone - before;
      if (p != Progress::kDone) return p;
    }
  }
  return sendText(ov->tail, ov->tailDone, false);
}

bool CompletionPort::Run(Overlapped* ov) {
  int error = 0;
  switch (Advance(ov, error)) {
    case Progress::kDone:
      Queue(Finish(ov, true, 0));
      return true;
    case Progress::kFailed:
      Queue(Finish(ov, false, error));
      return true;
    case Progress::kWait:
      return Arm(ov, ov->kind == OpKind::kReceive ? EPOLLIN : EPOLLOUT);
  }
  return false;
}

bool CompletionPort::StartReceive(Overlapped* ov, size_t maxBytes) {
  if (!ov || ov->fd < 0 || closed_) return false;
  // Right after a reply to bytes that emptied the socket, the peer has had no time to answer.
  const bool afterReply = ov->drained && (ov->kind == OpKind::kSend || ov->kind == OpKind::kTransmit);
  ov->drained = false;
  ov->kind = OpKind::kReceive;
  ov->maxBytes = maxBytes;
  ov->received.clear();
  std::string().swap(ov->head);  // what was sent (a small file among it) is not kept idle
  if (afterReply) return Arm(ov, EPOLLIN);  // bytes already there fire the armed event at once
  return Run(ov);
}

bool CompletionPort::StartSend(Overlapped* ov, std::string data) {
  return StartTransmit(ov, std::move(data), TransmitPart{}, std::string());
}

bool CompletionPort::StartTransmit(Overlapped* ov, std::string head, TransmitPart part,
                                   std::string tail) {
  if (!ov || ov->fd < 0 || closed_) return false;
  ov->kind = part.file >= 0 || part.source || part.inMemory ? OpKind::kTransmit : OpKind::kSend;
  ov->received.clear();
  ov->received.shrink_to_fit();
  ov->head = std::move(head);
  ov->headDone = 0;
  ov->partDone = !(part.file >= 0 || part.source);
  ov->part = std::move(part);
  ov->chunk.clear();
  ov->chunkDone = 0;
  ov->tail = std::move(tail);
  ov->tailDone = 0;
  ov->partBytes = 0;
  ov->totalBytes = 0;
  if (!ov->partDone && ov->part.file >= 0) TakeSmallPartIntoHead(ov);
  if (ov->part.inMemory) {
    ov->head.reserve(ov->head.size() + ov->part.bytes.size() + ov->tail.size());
    ov->head.append(ov->part.bytes);
    ov->head += ov->tail;
    ov->tail.clear();
    ov->partBytes = ov->part.bytes.size();
    ov->part = TransmitPart{};
  }
  return Run(ov);
}

void CompletionPort::TakeSmallPartIntoHead(Overlapped* ov) {
  TransmitPart& part = ov->part;
  if (!part.toEnd && part.length > kInlinePart) return;
  const size_t want = part.toEnd ? kInlinePart : static_cast<size_t>(part.length);
  ssize_t n;
  do {
    n = pread(part.file, tReceiveBuffer, want, part.offset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return;  // sendfile meets the error again and reports it
  ov->head.reserve(ov->head.size() + static_cast<size_t>(n) + ov->tail.size());
  ov->head.append(tReceiveBuffer, static_cast<size_t>(n));
  ov->partBytes = static_cast<uint64_t>(n);
  part.offset += n;
  if (!part.toEnd) part.length -= static_cast<uint64_t>(n);
  // A regular file reads short only at its end; a part that fills the buffer may go on.
  if (static_cast<size_t>(n) < want || (!part.toEnd && part.length == 0)) {
    ov->partDone = true;
    ov->head += ov->tail;
    ov->tail.clear();
  }
}

bool CompletionPort::Post(uintptr_t key, uint64_t bytes, Overlapped* ov) {
  if (closed_) return false;
  Completion c;
  c.key = key;
  c.overlapped = ov;
  c.kind = OpKind::kPosted;
  c.bytes = bytes;
  c.ok = true;
  Queue(c);
  return true;
}

bool CompletionPort::GetQueuedCompletion(Completion& out) {
  for (;;) {
    const Shard& own = OwnShard();
    if (closed_) {
      // The close reaches the next waiting thread of this shard in turn.
      Signal(own.wake);
      return false;
    }
    if (TakeOwn(out) || TakeQueued(out)) return true;
    // One event per call: the other events stay for other threads, each woken for its own.
    epoll_event event;
    int n = epoll_wait(own.epoll, &event, 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) continue;
    wakeups_.Add();
    auto* ov = static_cast<Overlapped*>(event.data.ptr);
    if (!ov) {
      if (closed_) continue;
      if (TakeQueued(out)) return true;
      idleWakeups_.Add();
      continue;
    }
    int error = 0;
    switch (Advance(ov, error)) {
      case Progress::kDone:
        out = Finish(ov, true, 0);
        return true;
      case Progress::kFailed:
        out = Finish(ov, false, error);
        return true;
      case Progress::kWait:
        if (!Arm(ov, ov->kind == OpKind::kReceive ? EPOLLIN : EPOLLOUT)) {
          out = Finish(ov, false, errno);
          return true;
        }
        break;
    }
  }
}

void CompletionPort::Close() {
  if (closed_.exchange(true)) return;
  for (const Shard& s : shards_) {
    if (s.wake >= 0) Signal(s.wake);
  }
}

bool WorkerPool::Start(CompletionPort& port, int count, std::function<void(Completion&)> handler) {
  // A shard for every kWorkersPerShard workers: few enough threads on each instance's lock, and
  // enough on each that one slow command leaves its shard served.
  if (count >= 2 * kWorkersPerShard) port.Split(static_cast<size_t>(count / kWorkersPerShard));
  try {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([&port, handler, i] {
        tOwn.serving = &port;
        tShard = static_cast<size_t>(i);
        Completion c;
        while (port.GetQueuedCompletion(c)) handler(c);
      });
    }
  } catch (...) {
    return false;
  }
  return true;
}

void WorkerPool::Join() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace bvk::aio
