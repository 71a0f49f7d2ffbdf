#include "service/store/groupstore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include "common/clampedcount.h"
#include "common/msgindex.h"
#include "common/pathlock.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "service/store/articledb.h"
#include "service/store/articlerecord.h"
#include "service/store/articlewriter.h"
#include "service/store/groupcache.h"
#include "service/store/listturn.h"
#include "service/store/overviewfile.h"
#include "service/store/servicemail.h"
#include "service/store/storeintent.h"

namespace bvk {
namespace {

// Numbers skipped over files that exist already (a catalog that lags behind its files).
constexpr int kMaxNumberProbes = 1000;

// Removes the group's directory and then its parents while they are empty and below NewsPath.
void RemoveEmptyDirectories(std::string dir, const std::string& newsPath) {
  while (dir.size() > newsPath.size() && dir.compare(0, newsPath.size(), newsPath) == 0) {
    if (rmdir(dir.c_str()) != 0) return;
    dir = DirName(dir);
  }
}

// The highest and lowest numbers the group holds besides the slot's: those listed, and those of
// the stores of this process still going on (given, not listed yet). The slot's own record is
// gone from the list when this is asked.
struct HeldRange {
  bool any = false;
  int32_t low = 0, high = 0;
  void Add(int32_t n) {
    low = any ? std::min(low, n) : n;
    high = any ? std::max(high, n) : n;
    any = true;
  }
};
HeldRange HeldBesides(const ArticleSlot& slot) {
  HeldRange held;
  if (GroupList list = OpenGroupList(slot.record.name); list.Count() > 0) {
    held.Add(list.Low());
    held.Add(list.High());
  }
  for (const TurnedNumber& t : TurnsOf(slot.record.name)) {
    if (t.number != slot.number) held.Add(t.number);
  }
  return held;
}

// Gives back the counters the reservation added, in the catalog as it is now (other stores
// may have reserved later numbers meanwhile). A number that was listed (slot.listed) may have been
// seen by a reader: it stays given and the high stays at it. One that was not goes back too when
// `giveBackNumber` and no later one was given, so the next store takes it and no reader meets a
// gap, and the high goes back to what the group holds. A catalog whose last number given is below
// the slot's never learnt of it (a store cut off before its write).
bool ReleaseCounters(const ArticleSlot& slot, bool giveBackNumber, bool seen,
                     const CountersGivenBack& givenBack) {
  PathLock lock(CatalogPath(slot.record.name));
  GroupRecord record;
  if (!FindGroup(slot.record.name, record, false)) return true;
  if (record.lastNumber < slot.number) return true;
  const int given = givenBack ? givenBack(record) : 0;
  if (given < 0) return false;
  if (given == 0) {
    if (record.count > 0) record.count -= 1;
    AddClamped(record.bytes, -slot.size);
    if (record.storedCount > 0) record.storedCount -= 1;
    AddClamped(record.storedBytes, -slot.size);
  }
  if (giveBackNumber && !seen && record.lastNumber == slot.number) record.lastNumber = slot.number - 1;
  if (record.high == slot.number || record.low == slot.number) {
    // The ends come from what the group holds now: the counters before the slot may name a
    // number another store has given up since (two stores cut off side by side).
    const HeldRange held = HeldBesides(slot);
    if (record.high == slot.number && !seen) {  // no later article came meanwhile
      record.high = held.any ? held.high : std::min(slot.previousHigh, record.lastNumber);
      record.lastDate = slot.previousDate;
      record.lastTime = slot.previousTime;
    }
    if (record.low == slot.number) record.low = held.any ? held.low : slot.previousLow;
  }
  return UpdateCatalogGroup(record.name, record, false);
}

void ReleaseCatalogCounters(const ArticleSlot& slot, bool giveBackNumber) {
  ReleaseCounters(slot, giveBackNumber, slot.listed, {});
}

std::function<void(const std::string&)> articleFileMade;

int OpenNewFile(const std::string& path) {
  return OpenOwned(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

// Creates the slot's file exclusively, with the group's directories when the group has none yet.
int CreateArticleFile(const std::string& dir, const std::string& path) {
  int fd = OpenNewFile(path);
  if (fd < 0 && errno == ENOENT && MakeDirectories(dir)) fd = OpenNewFile(path);
  return fd;
}

void NameSlot(ArticleSlot& slot, const std::string& dir, int32_t number) {
  slot.number = number;
  slot.fileName = ArticleFileName(number);
  slot.path = JoinPath(dir, slot.fileName);
}

// The reservation under the catalog's lock. With `makeFile`, numbers whose file exists are passed
// over and the file of the number taken is made here; without, the number is the one after the
// catalog's last, and its file is made by MakeArticleFile once the lock is let go.
SlotResult Reserve(GroupRecord& record, int64_t articleSize, bool subgroupsOnly, ArticleSlot& slot,
                   CatalogGroupFile* catalog, StoreIntent* intent, bool makeFile) {
  const auto settings = Settings();
  const std::string& newsPath = settings->NewsPath;
  const std::string dir = GroupDirectoryPath(record.name);
  if (dir.empty()) return SlotResult::kRefused;
  PathLock catalogLock(CatalogPath(record.name));
  // Numbers are taken from the catalog as it is now, not from an older copy of the record.
  std::optional<CatalogGroupFile> ownCatalog;
  if (!catalog) catalog = &ownCatalog.emplace(record.name);
  if (GroupRecord stored; catalog->Find(stored)) record = stored;

  const int32_t previousLow = record.low, previousHigh = record.high;
  const uint16_t previousDate = record.lastDate, previousTime = record.lastTime;
  if (record.lastNumber == 0) {
    record.low = 1;
    record.high = 0;
    record.count = 0;
  }
  slot.record.name = record.name;
  slot.size = articleSize;
  slot.previousLow = previousLow;
  slot.previousHigh = previousHigh;
  slot.previousDate = previousDate;
  slot.previousTime = previousTime;
  // The intent names each number (and so its file) before the file is made and before the
  // catalog counts it, so a kill at any point leaves nothing that the recovery does not know of.
  int fd = -1;
  int32_t number = record.lastNumber;
  bool named = false;
  for (int probe = 0; probe < kMaxNumberProbes; ++probe) {
    NameSlot(slot, dir, ++number);
    if (intent && !intent->AddSlot(slot)) break;
    named = intent != nullptr;
    if (!makeFile) break;
    fd = CreateArticleFile(dir, slot.path);
    if (fd >= 0) break;
    const int error = errno;
    if (named) intent->DropSlot();
    named = false;
    errno = error;
    if (error != EEXIST) break;
  }
  if (makeFile ? fd < 0 : (intent && !named)) {
    const int error = errno;
    if (named) intent->DropSlot();
    RemoveEmptyDirectories(dir, newsPath);
    errno = error;
    return SlotResult::kFailed;
  }
  if (fd >= 0 && articleFileMade) articleFileMade(slot.path);

  const DosDateTime now = ToDosDateTime(LocalTime(Now()));
  record.lastNumber = number;
  record.high = number;
  record.count += 1;
  if (record.count == 1) record.low = number;
  AddClamped(record.bytes, articleSize);
  record.storedCount += 1;
  AddClamped(record.storedBytes, articleSize);
  record.lastDate = now.date;
  record.lastTime = now.time;
  record.flags |= groupflags::kNewsgroup;

  slot.record = record;
  slot.fd = fd;
  slot.made = fd >= 0;
  slot.stamp = now;

  // A group found in the catalog is written where it was found; a new one is inserted.
  const CatalogWrite written =
      catalog->Found() ? (catalog->Write(record) ? CatalogWrite::kWritten : CatalogWrite::kFailed)
                       : WriteCatalogGroup(record.name, record, subgroupsOnly);
  if (written != CatalogWrite::kWritten) {
    const int error = errno;
    if (fd >= 0) {
      close(fd);
      unlink(slot.path.c_str());
    }
    slot.fd = -1;
    slot.made = false;
    RemoveEmptyDirectories(dir, newsPath);
    if (intent) intent->DropSlot();
    errno = error;
    return written == CatalogWrite::kRefused ? SlotResult::kRefused : SlotResult::kFailed;
  }
  slot.counted = true;
  slot.turn = TakeListTurn(record.name, number, articleSize);
  return SlotResult::kReserved;
}

}  // namespace

void SetArticleFileMadeHook(std::function<void(const std::string&)> hook) {
  articleFileMade = std::move(hook);
}

SlotResult ReserveArticleSlot(GroupRecord& record, int64_t articleSize, bool subgroupsOnly,
                              ArticleSlot& slot, CatalogGroupFile* catalog, StoreIntent* intent) {
  return Reserve(record, articleSize, subgroupsOnly, slot, catalog, intent, false);
}

SlotResult MakeArticleFile(ArticleSlot& slot, bool subgroupsOnly, StoreIntent* intent) {
  if (slot.made) return SlotResult::kReserved;
  const std::string dir = GroupDirectoryPath(slot.record.name);
  const int fd = CreateArticleFile(dir, slot.path);
  if (fd >= 0) {
    slot.fd = fd;
    slot.made = true;
    if (articleFileMade) articleFileMade(slot.path);
    return SlotResult::kReserved;
  }
  if (errno != EEXIST) {
    const int error = errno;
    RemoveEmptyDirectories(dir, Settings()->NewsPath);
    errno = error;
    return SlotResult::kFailed;
  }
  // The catalog is behind its files: the number is given back and the next one whose file does
  // not exist is taken, all under the catalog's lock. The counters go back before the intent lets
  // go of the number: a kill in between leaves a slot whose file is another article's, which the
  // recovery passes over.
  PathLock catalogLock(CatalogPath(slot.record.name));
  ReleaseCatalogCounters(slot, false);  // the next number is taken at once
  slot.counted = false;
  if (intent) intent->TakeBack(slot);
  slot.turn.reset();
  GroupRecord record = slot.record;
  return Reserve(record, slot.size, subgroupsOnly, slot, nullptr, intent, true);
}

bool ReleaseSlotCounters(const ArticleSlot& slot, bool seen, const CountersGivenBack& givenBack) {
  return ReleaseCounters(slot, !seen, seen, givenBack);
}

void ReleaseArticleSlot(ArticleSlot& slot, std::string_view messageId,
                        const std::string& indexFile) {
  if (slot.indexed) IndexRemove(messageId, slot.record.name, indexFile);
  if (slot.listed) RemoveArticleRecord(slot.record.name, slot.number);
  if (slot.fd >= 0) close(slot.fd);
  slot.fd = -1;
  // A file the store did not make may be another article's (a number passed over).
  if (slot.made) unlink(slot.path.c_str());
  // Only now, and with the counters under the catalog's lock: a rebuild of the list (under that
  // lock) counts a number with its turn as the catalog does, and one without as gone.
  if (slot.counted) {
    PathLock catalogLock(CatalogPath(slot.record.name));
    ReleaseCatalogCounters(slot, !slot.listed);
    slot.turn.reset();
  } else {
    slot.turn.reset();
  }
  slot.indexed = slot.listed = slot.made = slot.counted = false;
}

SlotWriter::SlotWriter(std::vector<ArticleSlot>& slots, int receivedFd, const HeaderRecord& header,
                       std::string_view originFeed, std::string indexFile, int64_t hint)
    : slots_(slots),
      receivedFd_(receivedFd),
      header_(header),
      originFeed_(originFeed),
      indexFile_(indexFile.empty() ? "index.dat" : std::move(indexFile)),
      hint_(hint) {}

bool SlotWriter::MakeFiles(bool subgroupsOnly) {
  for (ArticleSlot& slot : slots_) {
    const SlotResult made = MakeArticleFile(slot, subgroupsOnly, intent_);
    if (made == SlotResult::kRefused) errno = ENOENT;  // the group went meanwhile
    if (made != SlotResult::kReserved) return false;
  }
  return true;
}

bool SlotWriter::WriteTexts() {
  if (!MakeFiles()) return false;  // those not made before
  const bool scramble = (Settings()->Flags & flags::kScrambleArticles) != 0;
  std::string stored;
  const bool inMemory = !receivedText_.empty() && !slots_.empty();
  if (inMemory && !FormatStoredArticle(receivedText_, header_, stored)) {
    errno = EIO;
    return false;
  }
  // The text the files get: its overview entry needs no read of them.
  if (inMemory) overviewEntry_ = MakeOverviewEntryFromText(stored, CurrentOverviewFields());
  for (ArticleSlot& slot : slots_) {
    bool ok = true;
    if (scramble) {
      const char mark = 0;
      size_t written = 0;
      ok = WriteScrambled(slot.fd, &mark, 1, written, false) && written == 1;
    }
    if (!inMemory) {
      ok = ok && WriteStoredArticle(receivedFd_, slot.fd, header_, scramble);
    } else if (scramble) {
      size_t written = 0;
      ok = ok && WriteScrambled(slot.fd, stored.data(), stored.size(), written, true) &&
           written == stored.size();
    } else {
      ok = ok && WriteAll(slot.fd, stored);
    }
    // Some file systems report a failed write-back only at the close.
    const int writeError = errno;
    const bool closed = close(slot.fd) == 0;
    slot.fd = -1;
    if (!ok) errno = writeError;
    if (!ok || !closed) return false;
  }
  return true;
}

bool SlotWriter::AppendRecords() {
  // In name order, each after the lower numbers of its group (service/store/listturn.h).
  std::vector<ArticleSlot*> byName;
  for (ArticleSlot& slot : slots_) byName.push_back(&slot);
  std::sort(byName.begin(), byName.end(), [](const ArticleSlot* a, const ArticleSlot* b) {
    return ToLowerAscii(a->record.name) < ToLowerAscii(b->record.name);
  });
  for (ArticleSlot* listing : byName) {
    ArticleSlot& slot = *listing;
    if (slot.turn) WaitForListTurn(*slot.turn);
    ArticleRecord article;
    article.number = slot.number;
    article.messageId = header_.MessageId;
    article.fileName = slot.fileName;
    article.body = header_.BodyLength;
    article.date = slot.stamp.date;
    article.time = slot.stamp.time;
    if (!AppendArticleRecord(slot.record.name, article, overviewEntry_ ? &*overviewEntry_ : nullptr)) {
      return false;
    }
    slot.listed = true;
    slot.turn.reset();
  }
  return true;
}

bool SlotWriter::InsertIndexRecords() {
  std::optional<PathLock> hold;
  if (lookUpWhenInserting_) {
    const std::string path = IndexFilePath(indexFile_);
    if (!path.empty()) hold.emplace(path);
    std::vector<IndexRecord> filed;
    const int64_t hint = IndexFindAll(header_.MessageId, indexFile_, filed);
    if (!filed.empty()) {
      filedMeanwhile_ = true;
      errno = EEXIST;
      return false;
    }
    hint_ = hint;
  }
  for (ArticleSlot& slot : slots_) {
    IndexRecord entry;
    entry.messageId = header_.MessageId;
    entry.group = slot.record.name;
    entry.feed = originFeed_;
    entry.fileName = slot.fileName;
    const int64_t at = IndexInsert(indexFile_, entry, hint_);
    if (at < 0) return false;
    hint_ = at;
    slot.indexed = true;
  }
  return true;
}

void SlotWriter::ReleaseAll() {
  const int error = errno;
  for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) {
    ReleaseArticleSlot(*it, header_.MessageId, indexFile_);
  }
  if (intent_) intent_->Done();
  errno = error;
}

void SlotWriter::SendMailCopies() {
  // On the storing thread: the reply to the poster waits for the SMTP dialogue.
  int heldCopy = -1;  // the mail goes from a file: one is made for an article held in memory
  for (const ArticleSlot& slot : slots_) {
    if (!(slot.record.flags & groupflags::kMailCopy)) continue;
    if (receivedFd_ < 0 && heldCopy < 0) {
      heldCopy = ::memfd_create("article", MFD_CLOEXEC);
      if (heldCopy >= 0 && !WriteAll(heldCopy, receivedText_)) {
        ::close(heldCopy);
        heldCopy = -1;
      }
    }
    const int fd = receivedFd_ >= 0 ? receivedFd_ : heldCopy;
    if (fd < 0) continue;
    ::lseek(fd, 0, SEEK_SET);
    SendArticleCopy(slot.record.mailAddress, fd, header_.From);
  }
  if (heldCopy >= 0) ::close(heldCopy);
}

bool SlotWriter::Store() {
  // The index before the lists: a push walk that finds a listed article also finds where it came
  // from, so a peer's article is never offered back to it.
  if (!WriteTexts() || !InsertIndexRecords() || !AppendRecords()) {
    ReleaseAll();
    return false;
  }
  // Stored whole: from here on nothing may take the article back.
  if (intent_) intent_->Done();
  SendMailCopies();
  return true;
}

int64_t StoreArticleInGroup(int receivedFd, int64_t hint, int64_t articleSize, GroupRecord record,
                            const HeaderRecord& header, std::string_view originFeed,
                            const std::string& indexFile, bool subgroupsOnly) {
  std::vector<ArticleSlot> slots(1);
  StoreIntent intent(header.MessageId, indexFile);
  if (ReserveArticleSlot(record, articleSize, subgroupsOnly, slots[0], nullptr, &intent) !=
      SlotResult::kReserved) {
    return hint;
  }
  SlotWriter writer(slots, receivedFd, header, originFeed, indexFile, hint);
  writer.UseIntent(&intent);
  return writer.Store() ? writer.Hint() : hint;
}

}  // namespace bvk
