#pragma once
// feeds.dat as the service holds it: an immutable snapshot of every record in file order, taken
// at start and at every reload, and taken again when the file has changed since. The change test
// is one stat per look (file identity, size, modification and change time), so a file edited by a
// tool counts from the next connection on, as if it were read at every accept; a file written
// within a second before its reading is read again at the next look, since its times may not yet
// tell a further write. Readers hold a snapshot for a piece of work; a newer one replaces it
// whole, so they see the old or the new file, never a half of it.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/feedrecord.h"

namespace bvk {

struct FeedSnapshot {
  bool readable = false;            // feeds.dat could be read; a missing file admits nobody
  // The file is there but could not be read for want of descriptors or memory: nobody can be
  // checked now (which is no refusal); the next look reads it again.
  bool unavailable = false;
  std::vector<FeedRecord> records;  // every record, passwords recovered
};

class FeedSnapshotSource {
 public:
  // The current snapshot, read again first when feeds.dat changed; never null.
  std::shared_ptr<const FeedSnapshot> Current();
  // Reads feeds.dat whether or not it changed (start, reload).
  std::shared_ptr<const FeedSnapshot> Reload();
  // The first client entry of the current snapshot that admits the peer (FindPeerFeed).
  std::optional<FeedRecord> FindClientEntry(std::string_view peerAddress);
  struct PeerCheck {
    bool unavailable = false;  // the entries could not be read now: neither admitted nor refused
    std::optional<FeedRecord> entry;
  };
  PeerCheck CheckPeer(std::string_view peerAddress);

 private:
  // What a stat tells of the file; equal stamps: the file is as it was read.
  struct Stamp {
    std::string path;
    bool exists = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modifiedNs = 0, changedNs = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp TakeStamp();
  std::shared_ptr<const FeedSnapshot> ReadLocked(const Stamp& stamp);

  std::mutex mutex_;  // one look at a time; readers keep their snapshot without it
  std::shared_ptr<const FeedSnapshot> current_;
  Stamp stamp_;
  bool recent_ = true;  // the file was changed shortly before it was read: read it again
};

}  // namespace bvk
