#pragma once
// The names of a message-id index's side files and its manifest, the list of the runs that
// belong to the index (common/indexset tells the whole layout). Only the index set uses these.
//
// Invariants: a manifest is written whole and flushed under P.set.next and then renamed over
// P.set, so P.set always holds one complete manifest. P.set.next counts only while it names P's
// current inode (a merge that replaced P was cut short before the rename); else P.set counts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bvk::indexset {

std::string SetPath(const std::string& p);
std::string NextSetPath(const std::string& p);
std::string RunPath(const std::string& p, int64_t seq);
std::string LogPath(const std::string& p, int64_t seq);
std::string MergeLockPath(const std::string& p);
std::string NewFilePath(const std::string& p);
std::string PendPath(const std::string& p);

struct Run {
  int64_t seq = 0;
  int64_t records = 0;
};

struct Manifest {
  uint64_t fileInode = 0;  // of P when the manifest was written
  int64_t logFrom = 1;
  int64_t nextRun = 1;
  std::vector<Run> runs;  // oldest first
};

std::string FormatManifest(const Manifest& m);
std::optional<Manifest> ParseManifest(const std::string& text);

// The inode of the file, 0 when there is none.
uint64_t InodeOf(const std::string& path);

// The manifest in force (P.set.next or P.set, as above); empty when there is none.
std::optional<Manifest> ReadManifest(const std::string& path);
// Writes the manifest under `target` (flushed) without renaming it anywhere; a failed write
// leaves no file.
bool WriteManifestFile(const std::string& target, const Manifest& m);
bool SyncDirectoryOf(const std::string& path);

// The logs from the manifest's first one up, while they exist.
std::vector<int64_t> ExistingLogs(const std::string& path, const Manifest& m);

}  // namespace bvk::indexset
