#include "service/store/storepipeline.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "common/catalog.h"
#include "common/clampedcount.h"
#include "common/eventlog.h"
#include "common/groupname.h"
#include "common/lockrank.h"
#include "common/msgindex.h"
#include "common/pathlock.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "service/store/articlecompletion.h"
#include "service/store/articledb.h"
#include "service/store/filterrules.h"
#include "service/store/groupselect.h"
#include "service/store/groupstore.h"
#include "service/store/headercheck.h"
#include "service/store/pushmark.h"
#include "service/store/runindexes.h"
#include "service/store/storeintent.h"

namespace bvk {
namespace {

// Message-ids being stored right now. A second copy that arrives meanwhile (two peers offering
// the same article) is not taken: the first store may still fail, so it is told to try again.
class InFlightClaim {
 public:
  explicit InFlightClaim(const std::string& messageId) : key_(ToLowerAscii(messageId)) {
    std::lock_guard<RankedMutex> lock(Mutex());
    claimed_ = Ids().insert(key_).second;
  }
  ~InFlightClaim() {
    if (!claimed_) return;
    std::lock_guard<RankedMutex> lock(Mutex());
    Ids().erase(key_);
  }
  InFlightClaim(const InFlightClaim&) = delete;
  InFlightClaim& operator=(const InFlightClaim&) = delete;
  bool Claimed() const { return claimed_; }

 private:
  static RankedMutex& Mutex() {
    static RankedMutex m(LockRank::kStoreClaims);
    return m;
  }
  static std::set<std::string>& Ids() {
    static std::set<std::string> ids;
    return ids;
  }
  std::string key_;
  bool claimed_ = false;
};

void LogRefusal(const std::string& group, std::string_view reason) {
  WriteLog(kLogError, 0, "SYSTEM", "***",
           "Can not store article to newsgroup " + group + "; " + std::string(reason) + "\r\n");
}

void CompleteHeader(HeaderRecord& h, const StoreOptions& options, const std::string& host) {
  if (h.Date.empty()) h.Date = FormatLocalDate();
  if (h.MessageId.empty()) h.MessageId = FormatMessageId(LocalTime(Now()), TakeMessageIdCounter(), host);
  if (!options.readerAddress.empty() && !h.NntpPostingHost.empty()) {
    h.NntpPostingHost = options.readerAddress;  // a reader cannot name another host
  } else if (h.NntpPostingHost.empty()) {
    h.NntpPostingHost = host;
  }
  h.Path = CompletePath(host, h.Path);
  h.Xref = host;
}

std::string RefusalText(const std::string& group, std::string_view reason) {
  return "Can not store article to newsgroup " + group + "; " + std::string(reason);
}

// Articles up to this size are read once and written to every group from memory.
constexpr int64_t kWholeArticleLimit = 1 << 20;

std::string CannotSaveText(int error) {
  return std::string(kCannotSaveError) + "; " + std::strerror(error);
}

// Decides, group by group, where the article goes and reserves its numbers there, each under
// the lock of the group's catalog only: stores of different groups go side by side.
class TargetPlanner {
 public:
  // `filed`: the index records the article has already, looked up once for every item.
  TargetPlanner(const HeaderRecord& header, const StoreOptions& options, int64_t size,
                const std::vector<IndexRecord>& filed, StoreIntent& intent)
      : header_(header), options_(options), size_(size), filed_(filed), intent_(intent) {}

  void PlanItem(const std::string& item) {
    if (item.empty()) return;
    if (!IsValidGroupName(item)) return Refuse("Invalid newsgroup name");
    if (Handled(item) || Targeted(item)) return;
    if (options_.accessList && !MatchGroupPatterns(item, *options_.accessList)) {
      LogRefusal(item, "Permission denied");
      return Refuse(RefusalText(item, "Permission denied"));
    }
    if (Filed(item)) return;
    std::string copyTarget;
    bool allowed = Decide(item, copyTarget);
    if (copyTarget.empty()) return;
    // A filter rule's target is taken under its own catalog's lock alone (holding two catalogs
    // could deadlock two stores whose rules copy into each other's groups); the item's record is
    // then read again.
    StoreInto(copyTarget);
    if (allowed) StoreInto(item);
  }

  std::vector<ArticleSlot>& Slots() { return slots_; }
  // A reservation could not be written; errno of that failure in FailedErrno.
  bool Failed() const { return failedErrno_ != 0; }
  int FailedErrno() const { return failedErrno_; }
  // A filter rule dropped or moved the article somewhere.
  bool Filtered() const { return filtered_; }
  // Why the first group that did not take the article refused it.
  const std::string& FirstRefusal() const { return firstRefusal_; }

 private:
  // Checks the item under its catalog's lock (held from the lookup to the write-back) and
  // reserves its number there, unless a filter rule names another group (`copyTarget`): then
  // the result tells whether the item itself is still to take the article.
  bool Decide(const std::string& item, std::string& copyTarget) {
    if (!CatalogMayExist(item)) {
      Refuse(RefusalText(item, "No such newsgroup"));
      return false;
    }
    PathLock catalogLock(CatalogPath(item));
    CatalogGroupFile catalog(item);
    GroupRecord record;
    if (!LookUp(item, record, catalog)) {
      Refuse(RefusalText(item, "No such newsgroup"));
      return false;
    }

    bool allowed = (record.flags & groupflags::kPosting) || options_.storeInAnyGroup;
    if (!allowed) {
      LogRefusal(item, "Posting not allowed");
      Refuse(RefusalText(item, "Posting not allowed"));
    }
    if (allowed && (record.flags & groupflags::kSizeLimit)) {
      allowed = int64_t{record.bytes} + size_ <= int64_t{record.sizeLimitKb} * 1024;
      if (!allowed) {
        LogRefusal(item, "The size limit has reached");
        Refuse(RefusalText(item, "The size limit has reached"));
      }
    }
    std::string action;
    if (allowed && !record.filterRules.empty() &&
        MatchFilterRules(header_, record.filterRules, options_.originFeed, size_, action)) {
      const char verb = action.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(action[0])));
      if (verb == 'D') allowed = false;
      if (verb == 'C' || verb == 'M') {
        copyTarget = FilterActionTarget(action);
        if (verb == 'M') allowed = false;
      }
      if (verb == 'D' || verb == 'M') filtered_ = true;
    }
    handled_.push_back(item);
    if (copyTarget.empty() && allowed) Reserve(record, catalog);
    return allowed;
  }
  void Refuse(std::string text) {
    if (firstRefusal_.empty()) firstRefusal_ = std::move(text);
  }
  bool Handled(const std::string& name) const {
    for (const auto& h : handled_) {
      if (EqualsNoCase(h, name)) return true;
    }
    return false;
  }
  bool Targeted(const std::string& name) const {
    for (const auto& s : slots_) {
      if (EqualsNoCase(s.record.name, name)) return true;
    }
    return false;
  }
  bool Filed(const std::string& name) const {
    for (const auto& r : filed_) {
      if (EqualsNoCase(r.group, name)) return true;
    }
    return false;
  }
  // False when the group's catalog is not there and this store would not make it: the group
  // is refused without its catalog's lock, whose lock file would only be left behind.
  bool CatalogMayExist(const std::string& name) const {
    if (options_.rights.createGroups && !options_.rights.subgroupsOnly) return true;
    const std::string path = CatalogPath(name);
    return path.empty() || PathExists(path);
  }
  bool LookUp(const std::string& name, GroupRecord& record, CatalogGroupFile& catalog) {
    if (catalog.Find(record)) return true;
    if (!options_.rights.createGroups) return false;
    record = GroupRecord{};
    record.name = name;
    record.flags = groupflags::kPosting;
    const DosDateTime now = ToDosDateTime(LocalTime(Now()));
    record.createdDate = now.date;
    record.createdTime = now.time;
    return true;
  }
  void StoreInto(const std::string& name) {
    if (!IsValidGroupName(name) || Targeted(name) || !CatalogMayExist(name)) return;
    PathLock catalogLock(CatalogPath(name));
    CatalogGroupFile catalog(name);
    GroupRecord record;
    if (LookUp(name, record, catalog)) Reserve(record, catalog);
  }
  void Reserve(GroupRecord& record, CatalogGroupFile& catalog) {
    if (Targeted(record.name) || Failed()) return;
    ArticleSlot slot;
    switch (ReserveArticleSlot(record, size_, options_.rights.subgroupsOnly, slot, &catalog,
                               &intent_)) {
      case SlotResult::kReserved:
        slots_.push_back(std::move(slot));
        return;
      case SlotResult::kRefused:
        return Refuse(RefusalText(record.name, "No such newsgroup"));
      case SlotResult::kFailed:
        failedErrno_ = errno != 0 ? errno : EIO;
        return;
    }
  }

  const HeaderRecord& header_;
  const StoreOptions& options_;
  const int64_t size_;
  const std::vector<IndexRecord>& filed_;
  StoreIntent& intent_;
  std::vector<std::string> handled_;
  std::vector<ArticleSlot> slots_;
  std::string firstRefusal_;
  int failedErrno_ = 0;
  bool filtered_ = false;
};

bool Fail(std::string& error, StoreOutcome* outcome, int errnoValue) {
  error = CannotSaveText(errnoValue);
  if (outcome) {
    outcome->failed = true;
    outcome->stored.clear();
  }
  return false;
}

// The store of either form: from the file when `held` is null, else from the bytes held.
bool StoreArticle(int articleFile, const std::string_view* held, std::string& error,
                  const StoreOptions& options, StoreOutcome* outcome) {
  error.clear();
  std::string text;  // the whole article read from the file, when it is small enough to be held
  std::string_view whole;
  std::string_view headerPart;
  std::string headerCopy;
  bool hasEmptyLine = false;
  struct stat st;
  bool readable = held || fstat(articleFile, &st) == 0;
  const int64_t size = held ? static_cast<int64_t>(held->size()) : readable ? st.st_size : 0;
  // Refused before anything of it is read: its size could not be counted.
  if (readable && size > kMaxArticleBytes) {
    error = kArticleTooLargeError;
    return false;
  }
  if (held) {
    whole = *held;
    readable = SplitReceivedHeader(whole, headerPart, hasEmptyLine);
  } else if (readable && size <= kWholeArticleLimit) {
    readable = ReadWholeArticle(articleFile, static_cast<size_t>(size), text) &&
               SplitReceivedHeader(text, headerPart, hasEmptyLine);
    whole = text;
  } else if (readable) {
    readable = ReadReceivedHeader(articleFile, headerCopy, hasEmptyLine);
    headerPart = headerCopy;
  }
  if (!readable) {
    error = HasBareLineFeed(whole.substr(0, kMaxHeaderBytes)) ? kBareLineFeedError : kNoHeaderError;
    return false;
  }
  HeaderRecord header;
  ParseReceivedHeader(headerPart, header);
  header.Size = ClampedCount(size);
  header.BodyLength = hasEmptyLine ? 1 : 0;
  if (!options.rights.noHeaderCheck) {
    error = CheckRequiredHeaders(header);
    if (!error.empty()) {
      if (HasBareLineFeed(headerPart)) error = kBareLineFeedError;
      return false;
    }
  }
  // The groups it is filed in are the ones readers see named, or none.
  error = CheckNewsgroupsField(headerPart);
  if (!error.empty()) return false;
  // The id the index, the article lists and every reply use is the one the header carries: one
  // that cannot be offered or found again (blanks, no brackets, cut to its field) is refused,
  // and an empty one is made here and written into the header.
  error = CheckMessageId(headerPart, header.MessageId);
  if (!error.empty()) return false;
  if (!options.offeredId.empty()) {
    if (header.MessageId.empty()) {
      error = kMissingMessageIdError;
      return false;
    }
    if (!EqualsNoCase(header.MessageId, StripAngleBrackets(options.offeredId))) {
      error = kOfferedIdMismatchError;
      return false;
    }
  }
  const auto settings = Settings();
  CompleteHeader(header, options, settings->HostName);
  if (header.Newsgroups.empty()) {
    error = HasBareLineFeed(headerPart) ? kBareLineFeedError : kCannotSaveNoNewsgroupsError;
    return false;
  }
  if (outcome) outcome->messageId = header.MessageId;

  // Another connection is storing this id right now. It is not filed yet and that store may
  // fail: nothing is acknowledged here, transit tries again later. A reader's second POST of
  // the id is refused as a known one, as before.
  InFlightClaim claim(header.MessageId);
  if (!claim.Claimed()) {
    if (options.post) {
      error = kDuplicateIdError;
      return false;
    }
    error = kIdInFlightError;
    if (outcome) outcome->failed = true;
    return false;
  }
  // The groups that hold the id already, and where its index records go.
  const bool intoIndexDat = options.indexFile.empty() || options.indexFile == "index.dat";
  const bool lookUpWhenInserting = options.offerLookedUp && !options.post && intoIndexDat;
  // Filed by a feed run not merged yet; asked first, as a merge takes ids from there to index.dat.
  std::vector<IndexRecord> inRuns;
  FindInRunIndexes(header.MessageId, inRuns);
  std::vector<IndexRecord> filed;
  const int64_t indexHint =
      lookUpWhenInserting ? -1 : IndexFindAll(header.MessageId, "index.dat", filed);
  filed.insert(filed.end(), inRuns.begin(), inRuns.end());
  if (options.post && !filed.empty()) {
    error = kDuplicateIdError;
    return false;
  }

  // What the store adds is named in its intent record first, so a kill cannot leave half of it.
  StoreIntent intent(header.MessageId, intoIndexDat ? "index.dat" : options.indexFile);
  intent.Prepare();  // made before any catalog is locked; should it fail, the first slot tries again
  TargetPlanner planner(header, options, size, filed, intent);
  for (const std::string& item : SplitNewsgroups(header.Newsgroups)) planner.PlanItem(item);
  std::vector<ArticleSlot>& slots = planner.Slots();
  SlotWriter writer(slots, articleFile, header, options.originFeed, options.indexFile,
                    intoIndexDat ? indexHint : -1);
  writer.UseIntent(&intent);
  if (lookUpWhenInserting) writer.LookUpWhenInserting();
  if (!whole.empty()) writer.UseReceivedText(whole);
  if (planner.Failed()) {
    writer.ReleaseAll();
    return Fail(error, outcome, planner.FailedErrno());
  }
  if (!writer.MakeFiles(options.rights.subgroupsOnly)) {
    writer.ReleaseAll();
    return Fail(error, outcome, errno != 0 ? errno : EIO);
  }
  std::vector<std::pair<std::string, long>> xref;
  for (const auto& slot : slots) xref.emplace_back(slot.record.name, slot.number);
  header.Xref = FormatXref(settings->HostName, xref);
  if (!writer.Store()) {
    // Another copy was filed since the offer: it stands, as if it had been found before.
    if (writer.FiledMeanwhile()) return true;
    return Fail(error, outcome, errno != 0 ? errno : EIO);
  }
  if (outcome) {
    for (const auto& slot : slots) outcome->stored.emplace_back(slot.record.name, slot.number);
  }
  if (slots.empty()) {
    // A reader's article that no group took is lost unless a filter rule meant it so.
    if (options.post && !options.storeInAnyGroup && !planner.Filtered()) {
      error = planner.FirstRefusal().empty() ? std::string("No such newsgroup") : planner.FirstRefusal();
      return false;
    }
    return true;
  }
  // Push feeds are marked by the groups that took the article, not by what it names.
  std::vector<std::string> groups;
  for (const auto& slot : slots) groups.push_back(slot.record.name);
  MarkPushFeeds(groups, ArticleOrigin{options.originFeed, header.Path});
  return true;
}

}  // namespace

bool StoreReceivedArticle(int articleFile, std::string& error, const StoreOptions& options,
                          StoreOutcome* outcome) {
  return StoreArticle(articleFile, nullptr, error, options, outcome);
}

bool StoreReceivedText(std::string_view text, std::string& error, const StoreOptions& options,
                       StoreOutcome* outcome) {
  return StoreArticle(-1, &text, error, options, outcome);
}

bool StoreReceivedArticle(int articleFile, std::string& error, std::string_view originFeed,
                          bool storeInAnyGroup, bool createGroups, bool subgroupsOnly,
                          bool noHeaderCheck, std::string_view indexFile) {
  StoreOptions options;
  options.originFeed = std::string(originFeed);
  options.storeInAnyGroup = storeInAnyGroup;
  options.rights.createGroups = createGroups;
  options.rights.subgroupsOnly = subgroupsOnly;
  options.rights.noHeaderCheck = noHeaderCheck;
  options.indexFile = std::string(indexFile);
  return StoreReceivedArticle(articleFile, error, options);
}

}  // namespace bvk
