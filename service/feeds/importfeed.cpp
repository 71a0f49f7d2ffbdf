/*
 * Imports articles from files in an import feed's directory. ImportFeedFiles lists the directory
 * with the feed's mask, opens each settled regular file and passes it to ImportFile. ImportFile
 * reads the file in 64 KiB chunks, either as one article through SingleArticle or, when the feed
 * has the dial-up flag, as an rnews batch through RnewsBatchReader. Both push article bytes into
 * an ArticleSpool, which writes each article to a temporary file of its own and stores it when it
 * ends. A file is deleted only when nothing of it must be kept and the feed lacks the no-posting
 * flag.
 */
#include "service/feeds/importfeed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/eventlog.h"
#include "common/fileutil.h"
#include "common/msgindex.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "service/feeds/importformat.h"
#include "service/store/feedfilename.h"
#include "service/store/servicemail.h"
#include "service/store/storepipeline.h"

namespace bvk {

namespace {

constexpr size_t kReadSize = 64 * 1024;

void LogImportError(const std::string& file, std::string_view error) {
  WriteLog(kLogWarning, 0, "SYSTEM", "***", "Unable import file " + file + "; " + std::string(error) + "\r\n");
}

// One article at a time in a temporary file of its own, stored when it is whole.
class ArticleSpool : public BatchSink {
 public:
  ArticleSpool(const FeedRecord& feed, const std::string& source) : feed_(feed), source_(source) {}
  ~ArticleSpool() override { Discard(); }
  ArticleSpool(const ArticleSpool&) = delete;
  ArticleSpool& operator=(const ArticleSpool&) = delete;

  void Begin(int64_t) override {
    // An earlier article that never got End is dropped here without a log line.
    Discard();
    fd_ = CreateTempFile(name_);
    // fd_ stays -1, so this article's Data and End do nothing.
    if (fd_ < 0) Lost("Can not create a temporary file");
  }
  void Data(std::string_view stored) override {
    // After a failed write fd_ is -1, so the rest of the article's data is ignored and the file is
    // kept.
    if (fd_ >= 0 && !WriteAll(fd_, stored)) {
      Lost("Can not write a temporary file");
      Discard();
    }
  }
  void End() override {
    // An article whose temporary file failed is not stored.
    if (fd_ < 0) return;
    Store();
    Discard();
  }
  // The article never ended: nothing of it is stored.
  void Discard() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    std::remove(name_.c_str());
  }

  long Stored() const { return stored_; }
  // Something of the file did not reach the store whole: the file must stay.
  bool MustKeep() const { return keep_; }
  void Keep() { keep_ = true; }

 private:
  void Lost(std::string_view why) {
    keep_ = true;
    LogImportError(source_, why);
  }
  void Store() {
    StoreOptions options;
    options.storeInAnyGroup = true;
    options.rights.createGroups = (feed_.flags & feedflags::kCreateGroups) != 0;
    options.rights.subgroupsOnly = (feed_.flags & feedflags::kSubgroupsOnly) != 0;
    options.rights.noHeaderCheck = (feed_.flags & feedflags::kNoHeaderCheck) != 0;
    std::string error;
    StoreOutcome outcome;
    // The article was written to the end of the file; a seek back to offset 0 must succeed before
    // storing.
    if (::lseek(fd_, 0, SEEK_SET) == 0 && StoreReceivedArticle(fd_, error, options, &outcome)) {
      // A transit store succeeds also when every group held the id already: not imported.
      if (!outcome.stored.empty()) ++stored_;
      return;
    }
    if (error.empty()) error = "Can not read the article";
    // An error without `failed` is the article's own: it is logged and notified, but the file may
    // still be deleted.
    if (outcome.failed) keep_ = true;  // ours, not the article's: try again next run
    LogImportError(source_, error);
    NotifyAdmin(kNotifyImportFailed, feed_.name, source_, error);
  }

  const FeedRecord& feed_;
  const std::string& source_;
  int fd_ = -1;
  std::string name_;
  long stored_ = 0;
  bool keep_ = false;
};

// The file as one article.
class SingleArticle {
 public:
  // Beginning the spool at construction makes the whole file one article from its first byte.
  explicit SingleArticle(ArticleSpool& spool) : spool_(spool) { spool_.Begin(0); }
  void Feed(std::string_view data) {
    out_.clear();
    // The buffer is cleared each time, so only the bytes converted from this chunk reach the
    // spool.
    writer_.Feed(data, out_);
    spool_.Data(out_);
  }
  void Finish() {
    out_.clear();
    writer_.Finish(out_);
    spool_.Data(out_);
    spool_.End();
  }

 private:
  ArticleSpool& spool_;
  StoredFormWriter writer_;
  std::string out_;
};

// Reads and stores one opened file; true when it may be deleted.
bool ImportFile(int fd, const FeedRecord& feed, const std::string& path, long& stored) {
  ArticleSpool spool(feed, path);
  // The dial-up flag chooses the rnews batch format; otherwise the file is one article.
  const bool batch = (feed.flags & feedflags::kDialUp) != 0;
  RnewsBatchReader reader;
  std::optional<SingleArticle> single;
  if (!batch) single.emplace(spool);
  std::vector<char> buffer(kReadSize);
  bool unsupported = false;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // An interrupted read is retried; any other error keeps the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LogImportError(path, "Read error");
      spool.Keep();
      break;
    }
    if (n == 0) break;
    std::string_view data(buffer.data(), static_cast<size_t>(n));
    if (!batch) {
      single->Feed(data);
    } else if (reader.Feed(data, spool) == RnewsBatchReader::Status::kUnsupported) {
      unsupported = true;
      break;
    }
  }
  // Finish runs even after an unsupported chunk; in single mode the end counts as complete.
  const RnewsBatchReader::End end = batch ? reader.Finish(spool) : RnewsBatchReader::End::kComplete;
  if (!batch) {
    // After a read or write failure the partial article is not finished, and the spool's
    // destructor removes its temporary file.
    if (!spool.MustKeep()) single->Finish();
  } else if (unsupported || end == RnewsBatchReader::End::kUnsupported) {
    LogImportError(path, "Unsupported batch");
    spool.Keep();
  } else if (end == RnewsBatchReader::End::kTruncated) {
    // The unfinished last article is dropped and the file kept for another run.
    spool.Discard();
    LogImportError(path, "Incomplete article");
    spool.Keep();
  }
  stored += spool.Stored();
  return !spool.MustKeep();
}

// Opens a regular file without following a link and without waiting on a FIFO; -1 otherwise,
// and for a file changed too recently.
int OpenSettledFile(const std::string& path, std::time_t listed, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // O_NONBLOCK keeps the open from waiting on a FIFO, fstat rejects anything but a regular file,
  // and a file changed within kImportSettleSeconds of the listing is left for a later run.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime > listed - kImportSettleSeconds) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Deletes the name only while it still names the file that was read.
void RemoveReadFile(const std::string& path, const struct stat& read) {
  struct stat now;
  // Comparing device and inode through lstat leaves a name that was replaced during the import.
  if (::lstat(path.c_str(), &now) == 0 && now.st_dev == read.st_dev && now.st_ino == read.st_ino) {
    ::unlink(path.c_str());
  }
}

std::string SourceDirectory(std::string_view list) {
  // Example: " /in/ " gives "/in", "//" gives "/", and a blank list gives "", for which
  // ImportFeedFiles imports nothing.
  std::string dir(TrimBlanks(list));
  const bool given = !dir.empty();
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  if (dir.empty() && given) dir = "/";
  return dir;
}

}  // namespace

long ImportFeedFiles(const FeedRecord& feed) {
  // A feed index left over from a broken run of an older build.
  const std::string feedIndex = FeedFileName(feed.name, ".idx");
  const std::string feedIndexPath = IndexFilePath(feedIndex);
  if (!feedIndexPath.empty() && PathExists(feedIndexPath)) IndexMerge(feedIndex, "index.dat");

  const std::string dir = SourceDirectory(feed.list);
  if (dir.empty()) return 0;
  // A blank mask means every file.
  const std::string mask = TrimBlanks(feed.dialEntry).empty() ? std::string("*") : feed.dialEntry;
  const std::time_t listed = std::time(nullptr);
  long stored = 0;
  for (const DirEntry& e : ListDirectory(dir, mask)) {
    // The listing's time is a first filter; OpenSettledFile checks the opened file again.
    if (e.isDirectory || e.modified > listed - kImportSettleSeconds) continue;
    const std::string path = JoinPath(dir, e.name);
    struct stat st;
    UniqueFd fd(OpenSettledFile(path, listed, st));
    if (!fd.ok()) continue;
    // The start line is written before each opened file until some article is stored, so several
    // can appear when early files store nothing.
    if (stored == 0) WriteLog(kLogInfo, 0, "SYSTEM", "***", "Starting file import for feed " + feed.name + "\r\n");
    const bool deletable = ImportFile(fd.fd, feed, path, stored);
    // With the no-posting flag, imported files stay in the directory.
    if (deletable && !(feed.flags & feedflags::kNoPosting)) RemoveReadFile(path, st);
  }
  if (stored > 0) {
    WriteLog(kLogInfo, 0, "SYSTEM", "***", std::to_string(stored) + " articles imported successfully\r\n");
  }
  return stored;
}

namespace {

class ImportFeedClient : public FeedClient {
 public:
  FeedClientResult Run(FeedRecord& feed, const FeedRunContext&) override {
    FeedClientResult out;
    out.imported = ImportFeedFiles(feed);
    // The end is always normal, even when files failed, so the run's stamps move.
    out.normalEnd = true;
    return out;
  }
};

}  // namespace

std::shared_ptr<FeedClient> MakeImportFeedClient() { return std::make_shared<ImportFeedClient>(); }

}  // namespace bvk
