#include "service/engine/feedsnapshot.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "service/engine/peeraccess.h"

namespace bvk {

namespace {

constexpr int64_t kSecondNs = 1000000000;

int64_t Ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * kSecondNs + t.tv_nsec; }

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Ns(now);
}

}  // namespace

FeedSnapshotSource::Stamp FeedSnapshotSource::TakeStamp() {
  Stamp s;
  s.path = FeedsFilePath();
  struct stat st{};
  if (::stat(s.path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = static_cast<uint64_t>(st.st_size);
  s.modifiedNs = Ns(st.st_mtim);
  s.changedNs = Ns(st.st_ctim);
  return s;
}

// The stamp is taken before the read: a change during the read shows at the next look.
std::shared_ptr<const FeedSnapshot> FeedSnapshotSource::ReadLocked(const Stamp& stamp) {
  auto snapshot = std::make_shared<FeedSnapshot>();
  errno = 0;
  snapshot->readable = LoadFeedRecords(snapshot->records);
  const int error = errno;
  if (!snapshot->readable && stamp.exists &&
      (error == EMFILE || error == ENFILE || error == ENOMEM)) {
    snapshot->unavailable = true;
    current_ = std::move(snapshot);
    stamp_ = Stamp{};  // never equal to a file's: the next look reads again
    return current_;
  }
  current_ = std::move(snapshot);
  stamp_ = stamp;
  // File times tick coarser than the clock; within a second of a write a further write of the
  // same size may leave the stamp as it is.
  recent_ = stamp.exists && NowNs() - stamp.modifiedNs < kSecondNs;
  return current_;
}

std::shared_ptr<const FeedSnapshot> FeedSnapshotSource::Current() {
  Stamp stamp = TakeStamp();
  std::lock_guard<std::mutex> lock(mutex_);
  if (current_ && !recent_ && stamp == stamp_) return current_;
  return ReadLocked(stamp);
}

std::shared_ptr<const FeedSnapshot> FeedSnapshotSource::Reload() {
  Stamp stamp = TakeStamp();
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadLocked(stamp);
}

std::optional<FeedRecord> FeedSnapshotSource::FindClientEntry(std::string_view peerAddress) {
  return CheckPeer(peerAddress).entry;
}

FeedSnapshotSource::PeerCheck FeedSnapshotSource::CheckPeer(std::string_view peerAddress) {
  std::shared_ptr<const FeedSnapshot> snapshot = Current();
  PeerCheck check;
  check.unavailable = snapshot->unavailable;
  if (!check.unavailable) check.entry = FindPeerFeed(snapshot->records, peerAddress);
  return check;
}

}  // namespace bvk
