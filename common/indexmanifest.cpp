/*
 * Names the side files of an index file P by adding fixed suffixes to its path, and turns a
 * manifest into a line-based text with a version header and back. ReadManifest uses P.set.next
 * only when the inode it records is P's current one, and otherwise uses P.set. WriteManifestFile
 * writes and flushes a manifest under a name without renaming it; callers rename it into place and
 * then call SyncDirectoryOf so the rename survives a crash. ExistingLogs counts log numbers up
 * from logFrom.
 */
#include "common/indexmanifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "platform/fs.h"

namespace bvk::indexset {

std::string SetPath(const std::string& p) { return p + ".set"; }
std::string NextSetPath(const std::string& p) { return p + ".set.next"; }
std::string RunPath(const std::string& p, int64_t seq) { return p + ".run." + std::to_string(seq); }
std::string LogPath(const std::string& p, int64_t seq) { return p + ".log." + std::to_string(seq); }
std::string MergeLockPath(const std::string& p) { return p + ".merge"; }
std::string NewFilePath(const std::string& p) { return p + ".new"; }
std::string PendPath(const std::string& p) { return p + ".pend"; }

std::string FormatManifest(const Manifest& m) {
  std::ostringstream out;
  // Example output with one run: "bvk-index-set 1\nfile 12\nlogs 3\nnext 5\nrun 2 100\n". Runs are
  // written in vector order, and the parser pushes them back in the same order.
  out << "bvk-index-set 1\nfile " << m.fileInode << "\nlogs " << m.logFrom << "\nnext " << m.nextRun << "\n";
  for (const Run& r : m.runs) out << "run " << r.seq << " " << r.records << "\n";
  return out.str();
}

std::optional<Manifest> ParseManifest(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  int version = 0;
  // Any other tag or version, or a missing header, rejects the whole text.
  if (!(in >> word >> version) || word != "bvk-index-set" || version != 1) return std::nullopt;
  Manifest m;
  // Keys may come in any order and may repeat, with the last value winning. A key that never
  // appears keeps its default, so a header alone parses to a manifest with inode 0, logFrom 1 and
  // nextRun 1.
  while (in >> word) {
    if (word == "file") {
      in >> m.fileInode;
    } else if (word == "logs") {
      in >> m.logFrom;
    } else if (word == "next") {
      in >> m.nextRun;
    } else if (word == "run") {
      Run r;
      in >> r.seq >> r.records;
      m.runs.push_back(r);
    } else {
      return std::nullopt;
    }
    // A value that is missing or not numeric, such as "run 4" with no record count, fails the
    // whole parse rather than giving a partial manifest.
    if (!in) return std::nullopt;
  }
  return m;
}

uint64_t InodeOf(const std::string& path) {
  struct stat st {};
  // Returns 0 when stat fails, so ReadManifest never matches a missing P against a manifest.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

// The manifest in force: P.set, or P.set.next when a merge that replaced P was cut short
// before its manifest took P.set's name.
std::optional<Manifest> ReadManifest(const std::string& path) {
  if (auto next = ReadWholeFile(NextSetPath(path))) {
    auto m = ParseManifest(*next);
    // A P.set.next that fails to parse, records inode 0, or names another inode (left from an
    // aborted commit or a merge that did not replace P) is ignored.
    if (m && m->fileInode != 0 && m->fileInode == InodeOf(path)) return m;
  }
  auto text = ReadWholeFile(SetPath(path));
  if (!text) return std::nullopt;
  return ParseManifest(*text);
}

bool SyncDirectoryOf(const std::string& path) {
  UniqueFd dir(::open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.ok() && ::fsync(dir.fd) == 0;
}

bool WriteManifestFile(const std::string& target, const Manifest& m) {
  UniqueFd fd(OpenOwned(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  const std::string text = FormatManifest(m);
  if (!fd.ok() || !WriteAll(fd.fd, text) || ::fsync(fd.fd) != 0) {
    ::unlink(target.c_str());
    return false;
  }
  return true;
}

std::vector<int64_t> ExistingLogs(const std::string& path, const Manifest& m) {
  std::vector<int64_t> seqs;
  // Stops at the first missing number. For example, with logFrom 3 and files .log.3, .log.4 and
  // .log.6, the result is {3, 4}.
  for (int64_t seq = m.logFrom; PathExists(LogPath(path, seq)); ++seq) seqs.push_back(seq);
  return seqs;
}

}  // namespace bvk::indexset
