// Log files, directories and drives through the administration channel. FILE and DELFILE
// reach only the daily log files: a plain file named "n" + six digits + ".txt" whose real path
// lies directly in LogPath; a link, another name or another place answers as a failure. FILE
// sends at most a piece of the log, dot-stuffed, from memory. DIREC lists directories only, each
// request into its own listing file; names beginning with "." stay out of it, so no line is ".".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <optional>

#include "common/adminrecords.h"
#include "common/eventlog.h"
#include "common/fileutil.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "service/admin/adminparts.h"

namespace bvk {

namespace {

constexpr const char* kDeletedReply = "OK\r\n>";
constexpr const char* kNotDeletedReply = "ERR\r\n>";
constexpr uint32_t kMaxListedSize = std::numeric_limits<uint32_t>::max();

bool IsLogFileName(std::string_view name) {
  if (name.size() != 11 || name[0] != 'n' || name.substr(7) != ".txt") return false;
  for (size_t i = 1; i < 7; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

std::optional<std::string> RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

// The real path of a log file the channel may touch.
std::optional<std::string> ConfinedLogFile(std::string_view requested) {
  const std::string path(requested);
  if (!IsLogFileName(BaseName(path))) return std::nullopt;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto logDir = RealPath(Settings()->LogPath);
  auto real = RealPath(path);
  if (!logDir || !real || DirName(*real) != *logDir || !IsLogFileName(BaseName(*real))) return std::nullopt;
  return real;
}

Answer TerminatorOnly() { return Answer::Unlogged(kTerminator); }

// The listing file goes when its transfer is done or the connection closes.
Answer SendListingFile(Session& session, int fd, const std::string& name) {
  ::lseek(fd, 0, SEEK_SET);
  session.tempFileName = name;
  return Answer::WholeFileUnlogged("", fd);
}

// One piece of the file from the offset on, sent from memory (no room needed on the disk), its
// lines that begin with "." stuffed. The offset and the piece's size count bytes of the file.
Answer SendPiece(int source, int64_t offset) {
  std::string bytes(kLogPieceBytes, '\0');
  size_t have = 0;
  while (have < bytes.size()) {
    ssize_t n = ::pread(source, bytes.data() + have, bytes.size() - have, offset + static_cast<int64_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return TerminatorOnly();
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  return Answer::Unlogged(StuffLogPiece(bytes) + kTerminator);
}

DirEntryRecord ListedDirectory(const std::string& dir, const DirEntry& entry) {
  DirEntryRecord record;
  record.name = entry.name;
  record.attributes = dirattr::kDirectory;
  record.size = static_cast<uint32_t>(std::min<uint64_t>(entry.size, kMaxListedSize));
  DosDateTime when = ToDosDateTime(LocalTime(static_cast<std::time_t>(entry.modified)));
  record.dosTime = when.time;
  record.dosDate = when.date;
  for (const DirEntry& inner : ListDirectory(JoinPath(dir, entry.name), "*")) {
    if (inner.isDirectory && inner.name[0] != '.') {
      record.attributes |= dirattr::kHasSubdirectories;
      break;
    }
  }
  return record;
}

}  // namespace

Answer GetLogs(Session&, std::string_view) {
  std::vector<std::string> names;
  for (const DirEntry& entry : ListDirectory(Settings()->LogPath, "n*.txt")) {
    if (!entry.isDirectory && IsLogFileName(entry.name)) names.push_back(entry.name);
  }
  return Answer::Unlogged(FormatRecordList(names));
}

Answer GetFile(Session&, std::string_view text) {
  auto fields = SplitRecordLine(text);
  if (fields.empty() || fields.size() > 2) return TerminatorOnly();
  int64_t offset = 0;
  if (fields.size() == 2) {
    auto n = RecordNumber(fields[1], std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    if (!n) return TerminatorOnly();
    offset = std::max<int64_t>(0, *n);
  }
  auto path = ConfinedLogFile(fields[0]);
  if (!path) return TerminatorOnly();
  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.ok() || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return TerminatorOnly();
  if (offset >= st.st_size) return TerminatorOnly();
  return SendPiece(fd.fd, offset);
}

Answer GetDeleteFile(Session&, std::string_view text) {
  auto fields = SplitRecordLine(text);
  if (fields.size() != 1) return Answer::Unlogged(kNotDeletedReply);
  auto path = ConfinedLogFile(fields[0]);
  if (!path || ::unlink(path->c_str()) != 0) return Answer::Unlogged(kNotDeletedReply);
  NoteLogFileRemoved();  // lines from now on go to a new file, none to the removed one
  return Answer::Unlogged(kDeletedReply);
}

Answer GetDirectory(Session& session, std::string_view text) {
  auto fields = SplitRecordLine(text);
  if (fields.empty() || fields.size() > 2) return TerminatorOnly();
  uint32_t mask = 0;
  if (fields.size() == 2) {
    auto n = RecordNumber(fields[1], std::numeric_limits<int32_t>::min(), std::numeric_limits<uint32_t>::max());
    if (!n) return TerminatorOnly();
    mask = static_cast<uint32_t>(*n);
  }
  const std::string query(fields[0]);
  if (query.empty() || query[0] != '/') return TerminatorOnly();
  const std::string dir = DirName(query);  // "/" at least
  if (!IsDirectory(dir)) return TerminatorOnly();
  std::string name;
  int fd = CreateTempFile(name);
  if (fd < 0) return TerminatorOnly();
  bool ok = true;
  // Names beginning with "." stay out: the directory chooser ends its listing at one.
  if (mask == 0 || (mask & dirattr::kDirectory)) {
    for (const DirEntry& entry : ListDirectory(dir, BaseName(query))) {
      if (!entry.isDirectory || entry.name[0] == '.') continue;
      auto line = FormatDirEntryLine(ListedDirectory(dir, entry));
      if (line && !WriteAll(fd, *line)) ok = false;
    }
  }
  if (!ok) {
    ::close(fd);
    ::unlink(name.c_str());
    return TerminatorOnly();
  }
  return SendListingFile(session, fd, name);
}

// One drive: the root, a fixed disk.
Answer GetDrives(Session&, std::string_view) { return Answer::Unlogged(FormatRecordList({"/3"})); }

}  // namespace bvk
