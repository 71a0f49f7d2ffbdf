#include "service/feeds/pushfeed.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <unordered_set>
#include <vector>

#include "common/articlesource.h"
#include "common/clientsocket.h"
#include "common/eventlog.h"
#include "common/msgindex.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "platform/linesplitter.h"
#include "platform/net.h"
#include "service/feeds/feedstamps.h"
#include "service/feeds/pushtrigger.h"
#include "service/store/articleheader.h"
#include "service/store/feedfilename.h"
#include "service/store/groupselect.h"
#include "service/store/runindexes.h"
#include "service/store/servicemail.h"

namespace bvk {

namespace {

constexpr size_t kReplyBufferSize = 4096;
constexpr char kEndOfData[] = "\r\n.\r\n";

bool CameFromPeer(const FeedRecord& feed, std::string_view group, const PushArticle& article) {
  // A pull run going on files its articles in its own index until it ends.
  std::vector<IndexRecord> records;
  IndexFindAll(article.messageId, "index.dat", records);
  FindInRunIndexes(article.messageId, records);
  for (const auto& r : records) {
    if (EqualsNoCase(r.group, group) && !r.feed.empty() && EqualsNoCase(r.feed, feed.name)) return true;
  }
  std::string path;
  return GetArticleHeader(article.path, "Path", path) && PathNames(path, feed.name);
}

bool IsField(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name);
}

// The header lines up to and including the CR LF of the last one, without the fields that the
// receiving reader server sets itself.
std::string PostHeader(std::string_view header) {
  std::string out;
  out.reserve(header.size());
  bool dropping = false;
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find("\r\n", pos);
    end = end == std::string_view::npos ? header.size() : end + 2;
    std::string_view line = header.substr(pos, end - pos);
    const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!continuation) dropping = IsField(line, "Xref") || IsField(line, "NNTP-Posting-Host");
    if (!dropping) out += line;
    pos = end;
  }
  return out;
}

// Once the service stops, the peer has kStopGraceMs in all for the replies the run still waits
// for (to its last command, then to QUIT): a run with a live peer still ends with its QUIT, one
// with a silent or slow peer holds the stop no longer than that.
constexpr int kStopGraceMs = 2000;

class StopGrace {
 public:
  // What is left of the grace; it begins at the first call.
  int LeftMs() {
    const auto now = std::chrono::steady_clock::now();
    if (!end_) end_ = now + std::chrono::milliseconds(kStopGraceMs);
    return static_cast<int>(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(*end_ - now).count()));
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> end_;
};

bool WaitForReply(int socket, int waitMs, const std::atomic<bool>* stop, StopGrace& grace) {
  if (WaitReadableUnlessStopped(socket, waitMs, stop)) return true;
  return Stopped(stop) && WaitReadableUnlessStopped(socket, std::min(waitMs, grace.LeftMs()), nullptr);
}

// The peer's next reply line: received in pieces into the splitter, so that a reply split over
// reads is whole, two in one read are two, and an endless line ends the run (kTooLong). kNone:
// nothing came in time, the peer closed, or the service stops.
LineSplitter::Result ReadReply(int socket, LineSplitter& replies, std::vector<char>& buffer, int waitMs,
                               const std::atomic<bool>* stop, StopGrace& grace, std::string& reply) {
  for (;;) {
    const LineSplitter::Result r = replies.Next(reply);
    if (r != LineSplitter::Result::kNone) return r;
    if (!WaitForReply(socket, waitMs, stop, grace)) return LineSplitter::Result::kNone;
    const int n = ReceiveLine(socket, buffer.data(), buffer.size(), true, 0);
    if (n <= 0) return LineSplitter::Result::kNone;
    replies.Append(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
}

void LogReceived(int socket, const std::string& peer, std::string_view text) {
  WriteLog(kLogDebug, socket, peer, "-->", text);
}

// LogLevel 5: the article as it went out, one "<DATA>" entry marked as sent.
void LogSentArticle(int socket, int fd, bool scrambled, off_t from, const std::string& head) {
  if (Settings()->LogLevel < kLogExtended) return;
  std::string text = head;
  char block[16 * 1024];
  for (off_t at = from;;) {
    const ssize_t n = ::pread(fd, block, sizeof block, at);
    if (n <= 0) break;
    if (scrambled) UnscrambleBytes(block, static_cast<size_t>(n));
    text.append(block, static_cast<size_t>(n));
    at += n;
  }
  WriteLog(kLogExtended, socket, PeerAddressText(socket), "<DATA>", text, "n", {}, true);
}

}  // namespace

bool SendPushArticle(int socket, const std::string& path, bool post) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.ok()) return SendAll(socket, kEndOfData) == 1;
  const bool scrambled = IsScrambledFile(fd.fd);
  std::string head;
  if (post) {
    const off_t start = scrambled ? 1 : 0;
    std::string text(kMaxHeaderBytes, '\0');
    ssize_t n = ::pread(fd.fd, text.data(), text.size(), start);
    if (n < 0) return SendAll(socket, kEndOfData) == 1;
    text.resize(static_cast<size_t>(n));
    if (scrambled) UnscrambleBytes(text.data(), text.size());
    size_t cut = std::string::npos;
    if (text.rfind("\r\n", 0) == 0) {
      cut = 0;  // no header lines at all
    } else if (size_t blank = text.find("\r\n\r\n"); blank != std::string::npos) {
      cut = blank + 2;
    } else if (text.size() < kMaxHeaderBytes) {
      cut = text.size();  // a header without a body
    }
    if (cut != std::string::npos) {
      head = PostHeader(std::string_view(text).substr(0, cut));
      if (::lseek(fd.fd, start + static_cast<off_t>(cut), SEEK_SET) < 0) return false;
    }
  }
  off_t from = ::lseek(fd.fd, 0, SEEK_CUR);
  if (scrambled && from == 0) from = 1;  // the mark is no article text
  const bool sent = TransmitArticle(socket, fd.fd, scrambled, -1, head, kEndOfData);
  if (sent && from >= 0) LogSentArticle(socket, fd.fd, scrambled, from, head);
  return sent;
}

struct PushWalk::State {
  const FeedRecord& feed;
  DosDateTime since;
  std::string inclusion, exclusion, hierarchies, group;
  CatalogWalk groups;
  ArticleWalk articles;
  bool started = false;
  std::unordered_set<std::string> sent;  // ids in the one name order's case
};

PushWalk::PushWalk(const FeedRecord& feed, DosDateTime since)
    : state_(new State{feed, since, {}, {}, {}, {}, {}, {}, false, {}}) {
  SplitGroupSelection(feed.list, state_->inclusion, state_->exclusion);
  state_->hierarchies = ListHierarchies(state_->inclusion);
}

PushWalk::~PushWalk() = default;

bool PushWalk::Next(PushArticle& out) {
  State& s = *state_;
  for (;;) {
    if (!s.articles) {
      if (s.started && !s.groups) return false;
      s.started = true;
      s.groups = NextCatalogGroup(std::move(s.groups), s.hierarchies, s.inclusion, s.exclusion, s.group);
      if (!s.groups) return false;
    }
    s.articles = NextNewArticle(std::move(s.articles), s.since.date, s.since.time, s.group, out.path,
                                out.messageId, "");
    if (!s.articles) continue;
    if (!s.sent.insert(ToLowerAscii(out.messageId)).second) continue;
    if (CameFromPeer(s.feed, s.group, out)) continue;
    return true;
  }
}

PushResult PushFeed(int socket, const std::string& peerAddress, FeedRecord& feed, const PushOptions& options) {
  // Older builds kept the run's sent ids in this file; one may be left from a killed run.
  const std::string sentIndex = FeedFileName(feed.name, ".snt");
  if (const std::string sentPath = IndexFilePath(sentIndex); !sentPath.empty()) {
    if (PathExists(sentPath)) IndexRemoveFile(sentIndex);
  }
  const StampAnswer stamp = FeedStamps().Read(feed.name, feedflags::kPush, 1);

  // Every article ends in a short terminator after its last block; without this the terminator
  // waits for the peer's delayed acknowledgement of that block (about 40 ms per article).
  const int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  PushResult result;
  {
    PushWalk walk(feed, stamp.stamp);
    bool stopped = false;  // a stop is not the walk's end: what is left waits for the next run
    PushDialogue dialogue(feed, [&](PushArticle& out) {
      stopped = options.stop && *options.stop;
      return !stopped && walk.Next(out);
    });
    const bool post = !(feed.flags & feedflags::kIhave);
    std::vector<char> buffer(kReplyBufferSize);
    LineSplitter replies;
    StopGrace grace;
    for (;;) {
      PushDialogue::Step step;
      std::string reply;
      const LineSplitter::Result got =
          ReadReply(socket, replies, buffer, options.replyWaitMs, options.stop, grace, reply);
      if (got == LineSplitter::Result::kTooLong) {
        WriteLog(kLogError, socket, peerAddress, "***", "Line too long from the peer; the session ends\r\n");
        step = dialogue.OnBroken();
      } else if (got == LineSplitter::Result::kNone) {
        if (Stopped(options.stop)) {
          stopped = true;  // the service stops: no time-out to tell of, the rest waits for the next run
        } else if (dialogue.AwaitsReply()) {
          WriteLog(kLogInfo, socket, peerAddress, "***", "Connection timed out\r\n");
          NotifyAdmin(kNotifyConnectionTimeout, feed.name, {});
        }
        step = dialogue.OnBroken();
      } else {
        reply += "\r\n";
        LogReceived(socket, peerAddress, reply);
        step = dialogue.OnReply(reply);
      }
      if (step.action == PushDialogue::Action::kFinish) break;
      bool sent;
      if (step.action == PushDialogue::Action::kSend) {
        WriteLog(kLogDebug, socket, peerAddress, "<--", step.command);
        sent = SendAll(socket, step.command) == 1;
      } else {
        sent = SendPushArticle(socket, dialogue.Current().path, post);
        WriteLog(kLogDebug, socket, peerAddress, "<--", ".\r\n");
      }
      if (!sent) {
        WriteLog(kLogError, socket, peerAddress, "***", "Send failed\r\n");
        dialogue.OnBroken();
        break;
      }
    }
    result.ok = !dialogue.Broken();
    result.complete = dialogue.Complete() && !stopped;
    result.offered = dialogue.Offered();
    result.accepted = dialogue.Accepted();
    result.refused = dialogue.Refused();
  }
  ::close(socket);
  return result;
}

namespace {

class PushFeedClient : public FeedClient {
 public:
  FeedClientResult Run(FeedRecord& feed, const FeedRunContext& context) override {
    PushOptions options;
    options.stop = context.stop;
    PushResult r = PushFeed(context.socket, context.peerAddress, feed, options);
    WriteLog(kLogInfo, 0, "SYSTEM", "***",
             "Push feed " + feed.name + ": " + std::to_string(r.offered) + " offered, " +
                 std::to_string(r.accepted) + " sent, " + std::to_string(r.refused) + " refused\r\n");
    FeedClientResult out;
    out.normalEnd = r.complete;
    return out;
  }
};

}  // namespace

std::shared_ptr<FeedClient> MakePushFeedClient() { return std::make_shared<PushFeedClient>(); }

}  // namespace bvk
