/*
 * Fetches one header-only article's body from the pull feed that brought it and appends that body
 * to the stored article file. FetchArticleBody finds the group's index record and its feed, then
 * passes the process-wide FetchGate. It opens dial-up if needed, connects, and calls RunSession,
 * which loops BodyDialogue steps over the socket while TempBodySink writes the body into a
 * temporary file. AppendBody adds the body under the group's PathLock, and only when the sink saw
 * it complete. GateUse, DialupHold and TempBodySink undo their part in their destructors on every
 * return path.
 */
#include "service/feeds/bodyfetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common/clientsocket.h"
#include "common/dialup.h"
#include "common/eventlog.h"
#include "common/feedrecord.h"
#include "common/fileutil.h"
#include "common/msgindex.h"
#include "common/pathlock.h"
#include "common/scramble.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "service/engine/peeraccess.h"
#include "service/feeds/bodydialogue.h"
#include "service/feeds/feedclient.h"
#include "service/feeds/feedrun.h"
#include "service/feeds/pullfeed.h"
#include "service/feeds/schedulerclock.h"
#include "service/store/articlerecord.h"
#include "service/store/runindexes.h"
#include "service/store/servicemail.h"

namespace bvk {

namespace {

// This is the most one ReceiveLine call can take, so a longer body arrives over several OnData
// calls.
constexpr size_t kReceiveBuffer = 4096;

// The fetches going on: by article (group and id, lower case) and by origin feed.
class FetchGate {
 public:
  enum class Entry { kFetch, kWaited, kBusyFeed };
  // A request for an article already in the set waits in 200 ms slices until that fetch leaves or
  // stop is set. It returns kWaited either way and never fetches itself. The feed is checked only
  // after that, so a busy feed is answered at once. Only kFetch registers the pair, and only that
  // caller may call Leave.
  Entry Enter(const std::string& article, const std::string& feed, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (articles_.count(article)) {
      while (articles_.count(article) && !stop) done_.wait_for(lock, std::chrono::milliseconds(200));
      return Entry::kWaited;
    }
    if (feeds_.count(feed)) return Entry::kBusyFeed;
    articles_.insert(article);
    feeds_.insert(feed);
    return Entry::kFetch;
  }
  void Leave(const std::string& article, const std::string& feed) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      articles_.erase(article);
      feeds_.erase(feed);
    }
    // Notified after the lock is released; each waiter re-checks its own article, since one
    // condition serves all articles.
    done_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::set<std::string> articles_, feeds_;
};

FetchGate& Gate() {
  static FetchGate gate;
  return gate;
}

class GateUse {
 public:
  GateUse(std::string article, std::string feed) : article_(std::move(article)), feed_(std::move(feed)) {}
  ~GateUse() { Gate().Leave(article_, feed_); }
  GateUse(const GateUse&) = delete;
  GateUse& operator=(const GateUse&) = delete;

 private:
  std::string article_, feed_;
};

class DialupHold {
 public:
  DialupHold(std::string entry, std::string key) : entry_(std::move(entry)), key_(std::move(key)) {}
  ~DialupHold() {
    // Only a line this fetch opened is closed; a failed or skipped OpenDialup leaves nothing to
    // close.
    if (open_) CloseDialup(entry_, key_);
  }
  DialupHold(const DialupHold&) = delete;
  DialupHold& operator=(const DialupHold&) = delete;
  void Opened() { open_ = true; }

 private:
  std::string entry_, key_;
  bool open_ = false;
};

// Receives the body into a temporary file.
class TempBodySink : public BodySink {
 public:
  TempBodySink(const FeedRecord& feed, std::string host) : feed_(feed), host_(std::move(host)) {
    fd_ = CreateTempFile(path_);
  }
  ~TempBodySink() override {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(path_.c_str());
    }
  }
  void SetConnection(int socket) { socket_ = socket; }
  void Log(int level, std::string_view direction, std::string_view text) override {
    WriteLog(level, socket_, host_, direction, text);
  }
  void Notify(int kind) override { NotifyAdmin(kind, feed_.name, {}); }
  void BodyData(std::string_view bytes) override {
    if (fd_ < 0 || !WriteAll(fd_, bytes)) failed_ = true;
  }
  // A body counts as complete only if no BodyData write failed, including the case where the
  // temporary file could not be created.
  void BodyComplete() override { complete_ = !failed_; }
  bool Complete() const { return complete_; }
  int File() const { return fd_; }

 private:
  const FeedRecord& feed_;
  std::string host_;
  int socket_ = 0;
  int fd_ = -1;
  std::string path_;
  bool failed_ = false;
  bool complete_ = false;
};

// The text a body must follow: an empty line ends the header.
std::string Separator(int fd, bool scrambled) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "\r\n\r\n";
  const off_t start = scrambled ? 1 : 0;
  // A scrambled file carries one leading byte that is not article text, so it is left out of the
  // size: a scrambled file of 11 bytes has 10 bytes of text.
  const off_t textSize = st.st_size - start;
  char tail[4] = {};
  const off_t want = textSize < 4 ? textSize : 4;
  if (want > 0 && ::pread(fd, tail, static_cast<size_t>(want), st.st_size - want) != want) return "\r\n\r\n";
  if (scrambled) UnscrambleBytes(tail, static_cast<size_t>(want));
  const std::string_view t(tail, static_cast<size_t>(want));
  // Text that ends in an empty line needs nothing, and text that ends in CR LF needs one more CR
  // LF. Anything else, or a failed stat or read, gets a full empty line. For example, a file
  // ending "Subject: x\r\n" gets "\r\n".
  if (t.size() >= 4 && t == "\r\n\r\n") return {};
  if (t.size() >= 2 && t.substr(t.size() - 2) == "\r\n") return "\r\n";
  return "\r\n\r\n";
}

// Appends separator and body to the article file; the file keeps its old size on a failure.
bool AppendBody(const std::string& articlePath, int bodyFd) {
  const int fd = ::open(articlePath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The separator and the body are written in the file's own form, so a scrambled file stays
  // scrambled to its end.
  const bool scrambled = ok && IsScrambledFile(fd);
  auto put = [&](const char* data, size_t n) {
    size_t written = 0;
    return WriteScrambled(fd, data, n, written, scrambled) && written == n;
  };
  if (ok) {
    const std::string separator = Separator(fd, scrambled);
    ok = ::lseek(fd, 0, SEEK_END) >= 0 && put(separator.data(), separator.size());
    char block[8192];
    off_t at = 0;
    // Reading with pread from offset 0 copies the body file whatever its position after the sink's
    // writes. A count of 0 ends the copy, and a negative count fails it.
    for (ssize_t n; ok && (n = ::pread(bodyFd, block, sizeof block, at)) != 0; at += n) {
      ok = n > 0 && put(block, static_cast<size_t>(n));
    }
    ok = ok && ::fsync(fd) == 0;
    // Truncating to the size seen before the writes drops a partial separator or body, so a failed
    // append leaves the file as it was.
    if (!ok) (void)!::ftruncate(fd, st.st_size);
  }
  ::close(fd);
  return ok;
}

bool RunSession(int socket, const std::string& messageId, const FeedRecord& feed,
                TempBodySink& sink, const std::atomic<bool>& stop) {
  BodyDialogue dialogue(messageId, (feed.flags & feedflags::kLogin) != 0, feed.login,
                        feed.password, sink);
  BodyDialogue::Step step = dialogue.Start();
  char buffer[kReceiveBuffer];
  for (;;) {
    // A failed send is handled like a missing reply, so the dialogue ends broken unless it had
    // already finished.
    if (!step.command.empty() && !SendAll(socket, step.command)) {
      sink.Log(kLogError, "***", "Send failed\r\n");
      step = dialogue.OnTimeout();
      break;
    }
    if (step.finished) break;
    int n = 0;
    if (WaitReadableUnlessStopped(socket, step.waitMs, &stop)) {
      n = ReceiveLine(socket, buffer, sizeof buffer, step.lineMode, 0);
    }
    step = n > 0 ? dialogue.OnData(std::string_view(buffer, static_cast<size_t>(n)))
                 : dialogue.OnTimeout();
  }
  // A QUIT that gets no reply after a complete body still counts as broken here; the caller
  // appends according to sink.Complete(), not this result.
  return !dialogue.Broken();
}

}  // namespace

bool FetchArticleBody(const std::string& group, const std::string& messageId,
                      const std::atomic<bool>& stop) {
  // This group's copy, and the feed that brought it.
  IndexRecord record;
  bool found = false;
  std::vector<IndexRecord> filed;
  FindFiledRecords(messageId, filed);  // with a pull's, listed before its index is merged
  for (IndexRecord& r : filed) {
    if (EqualsNoCase(r.group, group)) {
      record = std::move(r);
      found = true;
      break;
    }
  }
  // The group match ignores case, and a record without a feed name cannot be fetched.
  if (!found || record.feed.empty()) return false;
  FeedRecord feed;
  if (!ReadFeed(record.feed, feed, feedflags::kPull) || !(feed.flags & feedflags::kBodyOnDemand)) {
    return false;
  }
  const std::string directory = GroupDirectoryPath(group);
  // A file name containing '/' is refused, so the joined path stays inside the group's directory.
  if (directory.empty() || record.fileName.empty() || record.fileName.find('/') != std::string::npos) {
    return false;
  }
  const std::string article = ToLowerAscii(group) + " " + ToLowerAscii(messageId);
  const std::string feedKey = ToLowerAscii(feed.name);
  if (Gate().Enter(article, feedKey, stop) != FetchGate::Entry::kFetch) return false;
  GateUse gate(article, feedKey);

  WriteLog(kLogInfo, 0, "SYSTEM", "***", "Connecting to " + feed.name + "\r\n");
  const std::string key = BodyDialupKey(feed.name);
  DialupHold dialup(feed.dialEntry, key);
  if (feed.flags & feedflags::kDialUp) {
    std::string error;
    if (!OpenDialup(feed.dialEntry, feed.dialUser, feed.dialPassword, error, key)) {
      WriteLog(kLogNone, 0, "SYSTEM", "***",
               "Could not open dial-up profile '" + feed.dialEntry + "';" + error + "\r\n");
      NotifyAdmin(kNotifyDialupFailed, feed.dialEntry, error);
      return false;
    }
    dialup.Opened();
  }
  SystemSchedulerClock clock;
  std::string peer;
  bool timedOut = false;
  const int socket = ConnectToPeer(feed, peer, timedOut, clock, stop);
  if (socket < 0) {
    if (timedOut) {
      WriteLog(kLogError, 0, peer, "***", "Connection timed out\r\n");
      NotifyAdmin(kNotifyConnectionTimeout, feed.name, {});
    }
    return false;
  }
  TempBodySink sink(feed, peer);
  sink.SetConnection(socket);
  const bool ended = RunSession(socket, messageId, feed, sink, stop);
  ::close(socket);
  // The append happens before GateUse, destroyed last, leaves the gate, so a request waiting on
  // this article reads the file with the body already appended.
  if (sink.Complete()) {
    PathLock lock(GroupDatPath(group));
    if (AppendBody(JoinPath(directory, record.fileName), sink.File())) {
      MarkArticleComplete(group, messageId);
    }
  }
  return ended;
}

}  // namespace bvk
