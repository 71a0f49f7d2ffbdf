/*
 * Runs one pull session over the run's socket. PullFeed fills the dialogue's settings from the
 * feed and the run, then loops: it sends each step's command, waits for readable data or a stop,
 * and hands the received bytes or a time-out back to PullDialogue. ServiceSink is the dialogue's
 * side toward the service. It passes selected group-list lines to GroupListFiles, walks the
 * selected catalog groups, spools each article to a temporary file and stores it, and collects
 * each group's walked number. HighWaterFile keeps those numbers per feed and is saved only when
 * the dialogue reports a finished walk.
 */
#include "service/feeds/pullfeed.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <sstream>

#include "common/clientsocket.h"
#include "common/eventlog.h"
#include "common/fileutil.h"
#include "common/groupname.h"
#include "common/msgindex.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "service/feeds/feedstamps.h"
#include "service/feeds/pulldialogue.h"
#include "service/feeds/pullgroups.h"
#include "service/store/groupselect.h"
#include "service/store/headercheck.h"
#include "service/store/runindexes.h"
#include "service/store/servicemail.h"
#include "service/store/storepipeline.h"

namespace bvk {

namespace {

// Size of the stack buffer that each ReceiveLine call fills; each received chunk goes to the
// dialogue as one piece.
constexpr size_t kReceiveBuffer = 8162;

// Per group (lower case) the highest peer number a complete run walked.
class HighWaterFile {
 public:
  // Loads "group number" pairs from the feed's .hwm file in NewsPath; a missing file leaves no
  // marks. Reading stops at the first pair that does not parse. Pairs with an invalid name or a
  // number outside 1..INT32_MAX are skipped, and a later pair for a group overrides an earlier
  // one.
  explicit HighWaterFile(const std::string& feedName)
      : path_(JoinPath(Settings()->NewsPath, FeedFileName(feedName, ".hwm"))) {
    auto text = ReadWholeFile(path_);
    if (!text) return;
    std::istringstream in(*text);
    std::string group;
    long high;
    while (in >> group >> high) {
      if (IsValidGroupName(group) && high > 0 && high <= INT32_MAX) marks_[group] = static_cast<int32_t>(high);
    }
  }
  // Looks the group up by its lower-case name; a group without a mark gives 0, so its walk starts
  // from the beginning.
  int32_t Get(const std::string& group) const {
    auto it = marks_.find(ToLowerAscii(group));
    return it == marks_.end() ? 0 : it->second;
  }
  void Set(const std::string& group, int32_t high) {
    marks_[ToLowerAscii(group)] = high;
    changed_ = true;
  }
  // Writes nothing unless Set was called; otherwise the whole map is rewritten atomically, one
  // line per group in name order.
  void Save() const {
    if (!changed_) return;
    std::string text;
    for (const auto& [group, high] : marks_) text += group + " " + std::to_string(high) + "\n";
    WriteFileAtomic(path_, text);
  }

 private:
  std::string path_;
  std::map<std::string, int32_t> marks_;
  bool changed_ = false;
};

// Holds references to the feed and the run, so it must not outlive the PullFeed block that creates
// it.
class ServiceSink : public PullSink {
 public:
  ServiceSink(const FeedRecord& feed, const PullRun& run, std::string indexFile)
      : feed_(feed), run_(run), indexFile_(std::move(indexFile)), marks_(feed.name) {
    SplitGroupSelection(feed.list, inclusion_, exclusion_);
  }
  // Closes and deletes any spool file still open, as when the session broke off mid-article.
  ~ServiceSink() override { Discard(); }

  void Log(int level, std::string_view direction, std::string_view text) override {
    WriteLog(level, run_.socket, run_.peerAddress, direction, text);
  }
  void Notify(int kind, std::string_view second) override { NotifyAdmin(kind, feed_.name, second); }

  bool GroupLine(const GroupRecord& record) override {
    // An invalid or unselected name is skipped but still counts as handled (true); only a failed
    // write in GroupListFiles gives false.
    if (!IsValidGroupName(record.name) || !IsGroupSelected(record.name, inclusion_, exclusion_)) return true;
    return lists_.Add(record);
  }
  bool GroupListEnd() override {
    if (lists_.MergeAll()) return true;
    Log(kLogError, "***", "Cannot save the group list (" + lists_.Error() + ")\r\n");
    return false;
  }
  void Description(const std::string& group, const std::string& text) override {
    if (IsValidGroupName(group) && IsGroupSelected(group, inclusion_, exclusion_)) {
      SetGroupDescription(group, text);
    }
  }

  bool NextGroup(std::string& group) override {
    // The hierarchies are listed when the walk starts, after the group list has been merged,
    // so a hierarchy this run created is walked in this run.
    if (!walkStarted_) {
      walkStarted_ = true;
      hierarchies_ = ListHierarchies(inclusion_);
    }
    // NextCatalogGroup takes the walk state and returns it advanced; a state that converts to
    // false ends the walk.
    walk_ = NextCatalogGroup(std::move(walk_), hierarchies_, inclusion_, exclusion_, group);
    return static_cast<bool>(walk_);
  }
  int32_t HighWater(const std::string& group) override { return marks_.Get(group); }
  // Walked numbers are only collected here; they reach the .hwm file only through SaveMarks.
  void Walked(const std::string& group, int32_t high) override { walked_[group] = high; }
  bool Known(const std::string& messageId) override { return IsIdFiled(messageId); }

  // Each article gets a fresh spool file. A failed creation is recorded in writeFailed_, so the
  // data is still counted and the failure is reported at EndArticle.
  void BeginArticle() override {
    Discard();
    fd_ = CreateTempFile(path_);
    writeFailed_ = fd_ < 0;
    size_ = 0;
  }
  void ArticleData(std::string_view bytes) override {
    // The size is counted even without a file or after a failed write, so the limit check in Store
    // still sees the full length.
    size_ += static_cast<int64_t>(bytes.size());
    if (fd_ >= 0 && !writeFailed_ && !WriteAll(fd_, bytes)) writeFailed_ = true;
  }
  bool EndArticle(bool complete) override {
    // An incomplete transfer is never stored and gives true; only a failed Store of a complete
    // article gives false.
    const bool stored = !complete || Store();
    Discard();
    return stored;
  }

  // The walked marks of a run that finished its walk.
  void SaveMarks() {
    for (const auto& [group, high] : walked_) marks_.Set(group, high);
    marks_.Save();
  }

 private:
  // False when the article could not be stored for a failure of ours (not for a refusal).
  bool Store() {
    // An article at or over the limit is dropped with a notice and gives true, as a refusal. With
    // a limit of 100000, an article of exactly 100000 bytes is dropped.
    if (run_.maxArticleBytes > 0 && size_ >= run_.maxArticleBytes) {
      Notify(kNotifyLimitReached, std::to_string(run_.maxArticleBytes));
      return true;
    }
    std::string error;
    StoreOutcome outcome;
    // A failed spool write is a failure of ours: the store is not tried, and false is returned
    // after the notice.
    if (writeFailed_) {
      error = kCannotSaveError;
      outcome.failed = true;
    } else {
      StoreOptions options;
      options.originFeed = feed_.name;
      options.storeInAnyGroup = true;
      options.rights.createGroups = (feed_.flags & feedflags::kCreateGroups) != 0;
      options.rights.subgroupsOnly = (feed_.flags & feedflags::kSubgroupsOnly) != 0;
      options.rights.noHeaderCheck = (feed_.flags & feedflags::kNoHeaderCheck) != 0;
      options.indexFile = indexFile_;
      ::lseek(fd_, 0, SEEK_SET);
      if (StoreReceivedArticle(fd_, error, options, &outcome)) return true;
    }
    Notify(kNotifyCannotSave, error);
    // A store that failed without outcome.failed counts as a refusal and still gives true.
    return !outcome.failed;
  }
  // Also unlinks path_, which CreateTempFile filled. Resetting fd_ makes a second call do nothing.
  void Discard() {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(path_.c_str());
    }
    fd_ = -1;
  }

  const FeedRecord& feed_;
  const PullRun& run_;
  std::string indexFile_;
  std::string inclusion_, exclusion_;
  GroupListFiles lists_;
  bool walkStarted_ = false;
  std::string hierarchies_;
  CatalogWalk walk_;
  HighWaterFile marks_;
  std::map<std::string, int32_t> walked_;
  int fd_ = -1;
  std::string path_;
  bool writeFailed_ = false;
  int64_t size_ = 0;
};

}  // namespace

void CleanFeedLeftovers() {
  const std::string news = Settings()->NewsPath;
  // index.dat is the merge target itself and is skipped.
  for (const DirEntry& e : ListDirectory(news, "*.idx")) {
    // One that cannot be merged now (a full disk) is merged at a later minute, and asked till then.
    if (!e.isDirectory && !EqualsNoCase(e.name, "index.dat")) MergeRunIndex(e.name);
  }
  // Leftover sent indexes of push runs are removed, not merged.
  for (const DirEntry& e : ListDirectory(news, "*.snt")) {
    if (!e.isDirectory) IndexRemoveFile(e.name);
  }
  RemovePullWorkDirectories();
}


// The claim on the run's index is held for the whole call, across both merges.
PullResult PullFeed(const FeedRecord& feed, const PullRun& run) {
  const std::string indexFile = FeedFileName(feed.name, ".idx");
  RunIndexClaim claim(indexFile);
  MergeRunIndex(indexFile);  // what a broken run or a full disk left

  PullSettings settings;
  settings.feedName = feed.name;
  settings.login = feed.login;
  settings.password = feed.password;
  settings.flags = feed.flags;
  settings.articleLimit = feed.articleLimit;
  settings.groupStamp = run.groupStamp;
  settings.articleStamp = run.articleStamp;

  PullResult result;
  {
    // The sink and the dialogue are destroyed at the end of this block, before the final merge.
    ServiceSink sink(feed, run, indexFile);
    PullDialogue dialogue(settings, sink);
    PullDialogue::Step step = dialogue.Start();
    char buffer[kReceiveBuffer];
    for (;;) {
      // A failed send is logged and handed to the dialogue, whose new step is checked for finished
      // before any wait.
      if (!step.command.empty() && !SendAll(run.socket, step.command)) {
        WriteLog(kLogError, run.socket, run.peerAddress, "***", "Send failed\r\n");
        step = dialogue.OnSendFailed();
      }
      if (step.finished) break;
      int n = 0;
      // When the wait ends with neither data nor a stop, n stays 0 and the dialogue sees a
      // time-out.
      if (WaitReadableUnlessStopped(run.socket, step.waitMs, run.stop)) {
        n = ReceiveLine(run.socket, buffer, sizeof buffer, step.lineMode, 0);
      } else if (Stopped(run.stop)) {
        step = dialogue.OnSendFailed();  // the service stops: the run ends unfinished
        break;
      }
      // A zero or negative count from ReceiveLine is also handed over as a time-out.
      step = n > 0 ? dialogue.OnData(std::string_view(buffer, static_cast<size_t>(n)))
                   : dialogue.OnTimeout();
    }
    ::close(run.socket);
    // The results are read before the block closes. Marks are saved only when the walk finished,
    // so a broken walk keeps the old numbers.
    result.sessionEnded = !dialogue.Broken();
    result.complete = dialogue.Complete();
    result.articles = dialogue.ArticlesTransferred();
    if (dialogue.WalkFinished()) sink.SaveMarks();
  }
  MergeRunIndex(indexFile);  // under the claim: its ids are never unknown in between
  return result;
}

// Reads the group stamp (slot 0) and the article stamp (slot 1) before the run; the run's complete
// flag becomes the normal end.
FeedClientResult PullFeedClient::Run(FeedRecord& feed, const FeedRunContext& context) {
  FeedStamps stamps;
  PullRun run;
  run.socket = context.socket;
  run.peerAddress = context.peerAddress;
  run.maxArticleBytes = context.maxArticleBytes;
  run.groupStamp = stamps.Read(feed.name, feedflags::kPull, 0).stamp;
  run.articleStamp = stamps.Read(feed.name, feedflags::kPull, 1).stamp;
  run.stop = context.stop;
  const PullResult result = PullFeed(feed, run);
  // The run's end, as the push feed reports its own: the session is over and its articles filed.
  WriteLog(kLogInfo, 0, "SYSTEM", "***",
           "Pull feed " + feed.name + ": " + std::to_string(result.articles) + " articles received\r\n");
  FeedClientResult out;
  out.normalEnd = result.complete;
  return out;
}

}  // namespace bvk
