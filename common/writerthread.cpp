/*
 * Runs one named thread that sleeps until work is pending or it is woken. It then waits up to
 * kGather for more, unless hurried or stopping, and calls the pass without holding its lock.
 */
#include "common/writerthread.h"

#include <pthread.h>

#include <utility>

namespace bvk {

WriterThread::WriterThread(std::function<bool()> pending, std::function<void()> pass)
    : pending_(std::move(pending)), pass_(std::move(pass)) {}

void WriterThread::Start() {
  std::call_once(started_, [this] {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "log writer");  // to be told apart in top and perf
      Run();
    });
  });
}

void WriterThread::Wake() {
  std::lock_guard lock(mutex_);
  // A thread that is not asleep will ask pending_ again before sleeping, so no notify is needed.
  if (!sleeping_.load()) return;
  sleeping_.store(false);
  changed_.notify_all();
}

void WriterThread::Hurry() {
  std::lock_guard lock(mutex_);
  urgent_ = true;
  sleeping_.store(false);
  changed_.notify_all();
}

void WriterThread::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void WriterThread::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The flag is set before pending_ is asked, so a hand-over that comes after that look sees the
    // flag and wakes the thread.
    sleeping_.store(true);
    if (!stopping_ && !urgent_ && !pending_())
      changed_.wait(lock, [&] { return !sleeping_.load() || stopping_; });
    sleeping_.store(false);
    if (stopping_) return;
    // Hurry ends this gathering wait at once.
    if (!urgent_) changed_.wait_for(lock, kGather, [&] { return urgent_ || stopping_; });
    urgent_ = false;
    lock.unlock();
    pass_();
    lock.lock();
  }
}

}  // namespace bvk
