#include "service/store/storeintent.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/eventlog.h"
#include "common/groupname.h"
#include "common/msgindex.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "service/store/articleheader.h"
#include "service/store/articlerecord.h"

namespace bvk {
namespace {

constexpr std::string_view kPrefix = "store", kSuffix = ".int";

std::string Escape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '%' || c <= 0x20 || c == 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(std::string_view value, std::string& out) {
  out.clear();
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    if (i + 2 >= value.size()) return false;
    const int hi = HexDigit(value[i + 1]), lo = HexDigit(value[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at <= line.size()) {
    const size_t blank = line.find(' ', at);
    const size_t end = blank == std::string_view::npos ? line.size() : blank;
    words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

bool Number(std::string_view word, int64_t low, int64_t high, int64_t& out) {
  if (word.empty() || word.size() > 18) return false;
  int64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < low || v > high) return false;
  out = v;
  return true;
}

// A catalog counter as the catalog holds it (int32, possibly below zero).
bool Signed(std::string_view word, int64_t& out) {
  const bool negative = !word.empty() && word[0] == '-';
  if (!Number(negative ? word.substr(1) : word, 0, INT32_MAX, out)) return false;
  if (negative) out = -out;
  return true;
}

// One "key value" line.
bool Field(std::string_view line, std::string_view key, std::string& value) {
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') {
    return false;
  }
  return Unescape(line.substr(key.size() + 1), value);
}

bool DecodeSlot(std::string_view line, ArticleSlot& slot) {
  const std::vector<std::string_view> w = Words(line);
  if (w.size() != 8 || w[0] != "slot") return false;
  std::string group;
  int64_t number, size, low, high, date, time;
  if (!Unescape(w[1], group) || !IsValidGroupName(group) ||
      !Number(w[2], 1, INT32_MAX, number) || !Number(w[3], 0, INT64_MAX / 2, size) ||
      !Number(w[4], 0, INT32_MAX, low) || !Number(w[5], 0, INT32_MAX, high) ||
      !Number(w[6], 0, UINT16_MAX, date) || !Number(w[7], 0, UINT16_MAX, time)) {
    return false;
  }
  slot = ArticleSlot{};
  slot.record.name = group;
  slot.number = static_cast<int32_t>(number);
  slot.fileName = ArticleFileName(slot.number);
  slot.path = JoinPath(GroupDirectoryPath(group), slot.fileName);
  slot.size = size;
  slot.previousLow = static_cast<int32_t>(low);
  slot.previousHigh = static_cast<int32_t>(high);
  slot.previousDate = static_cast<uint16_t>(date);
  slot.previousTime = static_cast<uint16_t>(time);
  // How far the store got is not known: every step is taken back.
  slot.listed = slot.indexed = slot.made = slot.counted = true;
  return true;
}

// Writes zeros over the bytes: what a store wrote is taken out again without giving back the
// file's blocks, which the next store of the thread would only take again.
bool Zero(int fd, int64_t at, int64_t size) {
  static const char zeros[512] = {};
  while (size > 0) {
    const auto n = static_cast<size_t>(std::min<int64_t>(size, sizeof zeros));
    if (!WriteAllAt(fd, zeros, n, at)) return false;
    at += static_cast<int64_t>(n);
    size -= static_cast<int64_t>(n);
  }
  return true;
}

// Where intent files go: TempPath, or GroupPath where temporary files go when it cannot be made.
std::vector<std::string> IntentDirectories() {
  const auto settings = Settings();
  std::vector<std::string> dirs;
  if (!settings->TempPath.empty() && IsDirectory(settings->TempPath)) {
    dirs.push_back(settings->TempPath);
  }
  if (!settings->GroupPath.empty() && (dirs.empty() || dirs[0] != settings->GroupPath)) {
    dirs.push_back(settings->GroupPath);
  }
  return dirs;
}

}  // namespace

bool IsIntentFileName(std::string_view name) {
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  const std::string_view middle =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  for (char c : middle) {
    if ((c < '0' || c > '9') && c != '-') return false;
  }
  return true;
}

std::string EncodeIntentHead(std::string_view messageId, std::string_view indexFile) {
  return "id " + Escape(messageId) + "\nindex " + Escape(indexFile) + "\n";
}

std::string EncodeIntentSlot(const ArticleSlot& slot) {
  return "slot " + Escape(slot.record.name) + " " + std::to_string(slot.number) + " " +
         std::to_string(slot.size) + " " + std::to_string(slot.previousLow) + " " +
         std::to_string(slot.previousHigh) + " " + std::to_string(slot.previousDate) + " " +
         std::to_string(slot.previousTime) + "\n";
}

std::string EncodeIntentUndone(size_t slot) { return "undone " + std::to_string(slot) + "\n"; }
std::string EncodeIntentUnindex(size_t slot) { return "unindex " + std::to_string(slot) + "\n"; }
std::string EncodeIntentUnlist(size_t slot) { return "unlist " + std::to_string(slot) + "\n"; }
std::string EncodeIntentUncount(size_t slot, const IntentRecord::Counters& before) {
  return "uncount " + std::to_string(slot) + " " + std::to_string(before.count) + " " +
         std::to_string(before.bytes) + " " + std::to_string(before.storedCount) + " " +
         std::to_string(before.storedBytes) + "\n";
}

std::string_view IntentText(std::string_view file) { return file.substr(0, file.find('\0')); }

bool DecodeIntent(std::string_view file, IntentRecord& out) {
  const std::string_view text = IntentText(file);
  out = IntentRecord{};
  std::vector<std::string_view> lines;
  for (size_t at = 0;;) {
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // a torn last line does not count
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() < 2 || !Field(lines[0], "id", out.messageId) || out.messageId.empty() ||
      !Field(lines[1], "index", out.indexFile) || IndexFilePath(out.indexFile).empty()) {
    return false;
  }
  // Undone entries name slots by their place among all slot lines, valid or not.
  std::vector<int> placeOfLine;
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.substr(0, 5) == "slot ") {
      ArticleSlot slot;
      placeOfLine.push_back(DecodeSlot(line, slot) ? static_cast<int>(out.reserved.size()) : -1);
      if (placeOfLine.back() >= 0) {
        out.reserved.push_back(std::move(slot));
        out.undone.push_back(false);
        out.unindexing.push_back(false);
        out.unlisted.push_back(false);
        out.uncounting.emplace_back();
      }
      continue;
    }
    // A note names a slot by its place among all slot lines, as "undone" does.
    const std::vector<std::string_view> w = Words(line);
    int64_t n;
    if (w.size() < 2 || !Number(w[1], 0, INT32_MAX, n) ||
        n >= static_cast<int64_t>(placeOfLine.size()) || placeOfLine[n] < 0) {
      continue;
    }
    const auto place = static_cast<size_t>(placeOfLine[n]);
    if (w[0] == "undone" && w.size() == 2) {
      out.undone[place] = true;
    } else if (w[0] == "unindex" && w.size() == 2) {
      out.unindexing[place] = true;
    } else if (w[0] == "unlist" && w.size() == 2) {
      out.unlisted[place] = true;
    } else if (IntentRecord::Counters c; w[0] == "uncount" && w.size() == 6 &&
               Signed(w[2], c.count) && Signed(w[3], c.bytes) && Signed(w[4], c.storedCount) &&
               Signed(w[5], c.storedBytes)) {
      out.uncounting[place] = c;
    }
  }
  return true;
}

StoreIntent::StoreIntent(std::string messageId, std::string indexFile)
    : messageId_(std::move(messageId)),
      indexFile_(indexFile.empty() ? "index.dat" : std::move(indexFile)) {}

StoreIntent::~StoreIntent() { Done(); }

namespace {

// Recoveries of this process so far: each may have removed files of its threads.
std::atomic<uint64_t> recoveries{0};

// The intent file of the thread: made by its first store, zeroed (not removed) after each one
// and removed when the thread ends, so a store costs no create and no unlink in TempPath. The
// flock taken when it is made is held for the thread's life; a file of zeros takes nothing back.
struct ThreadIntentFile {
  int fd = -1;
  std::string path;
  std::string tempPath;  // the TempPath it was made under
  bool busy = false;     // a store of the thread holds it; a nested store makes its own

  ~ThreadIntentFile() { Drop(); }
  void Drop() {
    if (fd < 0) return;
    ::unlink(path.c_str());
    ::close(fd);
    fd = -1;
  }
  // Still the file of its name: one removed or replaced meanwhile is left, or a kill's intent
  // would be written where no recovery looks. Looked at once a second, as the stores of a busy
  // thread follow one another closely, and after every recovery of this process.
  bool Usable(const std::string& currentTempPath) {
    if (fd < 0) return false;
    if (tempPath == currentTempPath) {
      const int64_t now = MonotonicNs();
      const uint64_t recovered = recoveries.load(std::memory_order_acquire);
      if (now - linkedNs < kRelinkCheckNs && recovered == linkedAfter) return true;
      struct stat st;
      if (::fstat(fd, &st) == 0 && st.st_nlink > 0) {
        linkedNs = now;
        linkedAfter = recovered;
        return true;
      }
    }
    ::close(fd);  // its name, if any is left, is another file's now
    fd = -1;
    return false;
  }
  static constexpr int64_t kRelinkCheckNs = 1000000000;
  int64_t linkedNs = 0;      // when the file was last found linked (monotonic)
  uint64_t linkedAfter = 0;  // the recoveries made by then
};

ThreadIntentFile& ThreadFile() {
  thread_local ThreadIntentFile file;
  return file;
}

}  // namespace

bool StoreIntent::Open() {
  static std::atomic<uint64_t> counter{0};
  ThreadIntentFile& own = ThreadFile();
  std::string tempPath;
  if (!own.busy) {
    tempPath = Settings()->TempPath;
    if (own.Usable(tempPath)) {
      own.busy = threadFile_ = true;
      fd_ = own.fd;
      path_ = own.path;
      size_ = 0;
      return true;
    }
  }
  const std::vector<std::string> dirs = IntentDirectories();
  if (dirs.empty()) {
    errno = ENOENT;
    return false;
  }
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "store%ld-%llu.int", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(counter++));
    path_ = JoinPath(dirs[0], name);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                 0600);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    path_.clear();
    return false;
  }
  // Held until the file is gone: the recovery never takes a store that is still going on.
  ::flock(fd_, LOCK_EX);
  size_ = 0;
  if (!own.busy) {
    own.fd = fd_;
    own.path = path_;
    own.tempPath = std::move(tempPath);
    own.busy = threadFile_ = true;
  }
  return true;
}

bool StoreIntent::Prepare() {
  if (fd_ >= 0) return true;
  return Open();
}

bool StoreIntent::AddSlot(const ArticleSlot& slot) {
  if (fd_ < 0 && !Prepare()) return false;
  // The head goes with the first slot, in one write: a file with a head alone takes nothing back.
  const std::string head = size_ == 0 ? EncodeIntentHead(messageId_, indexFile_) : std::string();
  const std::string text = head + EncodeIntentSlot(slot);
  if (!WriteAllAt(fd_, text.data(), text.size(), size_)) {
    const int error = errno;
    // A torn line has no line end and so does not count.
    Zero(fd_, size_, static_cast<int64_t>(text.size()));
    errno = error;
    return false;
  }
  beforeLastSlot_ = size_ + static_cast<int64_t>(head.size());
  size_ += static_cast<int64_t>(text.size());
  slots_.emplace_back(slot.record.name, slot.number);
  return true;
}

void StoreIntent::DropSlot() {
  if (fd_ < 0 || beforeLastSlot_ >= size_) return;
  if (Zero(fd_, beforeLastSlot_, size_ - beforeLastSlot_)) {
    size_ = beforeLastSlot_;
    if (!slots_.empty()) slots_.pop_back();
  }
}

void StoreIntent::TakeBack(const ArticleSlot& slot) {
  for (size_t i = slots_.size(); i-- > 0;) {
    if (slots_[i].second != slot.number || slots_[i].first != slot.record.name) continue;
    if (i + 1 == slots_.size() && beforeLastSlot_ < size_) return DropSlot();
    const std::string text = EncodeIntentUndone(i);
    if (WriteAllAt(fd_, text.data(), text.size(), size_)) {
      size_ += static_cast<int64_t>(text.size());
      beforeLastSlot_ = size_;  // the undone line is not a slot to drop
    }
    return;
  }
}

void StoreIntent::Done() {
  slots_.clear();
  if (fd_ < 0) return;
  // The thread's file is zeroed for its next store; any other is removed before the lock goes
  // with the descriptor. A file that cannot be zeroed is removed, one that cannot be removed is
  // zeroed: either way it takes nothing back.
  bool gone = false;
  if (threadFile_) {
    ThreadIntentFile& own = ThreadFile();
    own.busy = threadFile_ = false;
    gone = Zero(fd_, 0, size_);
    if (!gone) {
      own.fd = -1;
      gone = ::unlink(path_.c_str()) == 0;
      ::close(fd_);
    }
  } else {
    gone = ::unlink(path_.c_str()) == 0 || Zero(fd_, 0, size_);
    ::close(fd_);
  }
  if (!gone) {
    WriteLog(kLogError, 0, "SYSTEM", "***", "Cannot remove the store intent " + path_ + "\r\n");
  }
  fd_ = -1;
}

namespace {

// The slot's file is named before it is made: a file of that name that holds another article
// existed already (the store passed over its number), and neither it nor its records are the
// store's. An empty file, or one with the store's article, or none, is the store's to take back.
bool SlotIsTheStores(const ArticleSlot& slot, const IntentRecord& intent) {
  struct stat st {};
  if (::lstat(slot.path.c_str(), &st) != 0) return true;
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_size == 0) return true;
  HeaderRecord header;
  return ParseArticleHeader(slot.path, header) && EqualsNoCase(header.MessageId, intent.messageId);
}

}  // namespace

namespace {

// Whether the index holds a record of the id filed in the group; nullopt when it cannot be read.
std::optional<bool> IndexedIn(const IntentRecord& intent, const std::string& group) {
  std::vector<IndexRecord> filed;
  errno = 0;
  IndexFindAll(intent.messageId, intent.indexFile, filed);
  for (const IndexRecord& r : filed) {
    if (EqualsNoCase(r.group, group)) return true;
  }
  if (filed.empty() && errno != 0 && errno != ENOENT) return std::nullopt;
  return false;
}

IntentRecord::Counters CountersOf(const GroupRecord& record) {
  return {record.count, record.bytes, record.storedCount, record.storedBytes};
}

// The notes of one recovery, appended after the intent's text.
class Notes {
 public:
  Notes(int fd, int64_t end) : fd_(fd), end_(end) {}
  bool Add(const std::string& line) {
    if (!WriteAllAt(fd_, line.data(), line.size(), end_)) return false;
    last_ = end_;
    end_ += static_cast<int64_t>(line.size());
    return true;
  }
  // The last note taken out again (its step did not happen): the text ends before it.
  void DropLast() {
    if (last_ >= 0 && Zero(fd_, last_, end_ - last_)) end_ = last_;
    last_ = -1;
  }

 private:
  int fd_;
  int64_t end_;
  int64_t last_ = -1;
};

// Takes one slot back, each step decided by what the database holds now and the notes of an
// earlier recovery cut off, so that it ends the same however often it is begun. False when a step
// did not hold: the intent stays for the next start.
bool RecoverSlot(size_t i, IntentRecord& intent, Notes& notes) {
  ArticleSlot& slot = intent.reserved[i];
  const std::string& group = slot.record.name;
  // The index record: by id and group, never by place.
  const std::optional<bool> indexed = IndexedIn(intent, group);
  if (!indexed) return false;
  const bool removalBegun = intent.unindexing[i];  // by a recovery cut off or failed
  bool indexOk = true;
  if (*indexed) {
    if (!removalBegun && !notes.Add(EncodeIntentUnindex(i))) return false;
    intent.unindexing[i] = true;
    indexOk = IndexRemove(intent.messageId, group, intent.indexFile);
  }
  // A removal that moved the records but did not cut the file leaves one of them twice.
  if (removalBegun || !indexOk) indexOk = IndexFinishRemoval(intent.messageId, intent.indexFile);
  if (!indexOk || IndexedIn(intent, group) != false) return false;

  // The record: a number its list holds may have been seen by a reader and is never given again.
  ArticleRecord listed;
  if (FindArticleRecord(group, slot.number, nullptr, listed) &&
      EqualsNoCase(listed.messageId, intent.messageId)) {
    if (!intent.unlisted[i] && !notes.Add(EncodeIntentUnlist(i))) return false;
    intent.unlisted[i] = true;
    if (!RemoveArticleRecord(group, slot.number)) return false;
  }
  // Only once no record names it.
  if (::unlink(slot.path.c_str()) != 0 && errno != ENOENT) return false;

  // The counters: given back once, told by the catalog's counters against those noted before.
  bool notedNow = false;
  const auto givenBack = [&](const GroupRecord& record) {
    const IntentRecord::Counters now = CountersOf(record);
    if (intent.uncounting[i]) return *intent.uncounting[i] == now ? 0 : 1;
    if (!notes.Add(EncodeIntentUncount(i, now))) return -1;
    intent.uncounting[i] = now;
    notedNow = true;
    return 0;
  };
  if (!ReleaseSlotCounters(slot, intent.unlisted[i], givenBack)) {
    // The catalog was not written: left noted, the next run would take its counters (changed by
    // stores meanwhile) as given back.
    const int error = errno;
    if (notedNow) notes.DropLast();
    errno = error;
    return false;
  }
  return notes.Add(EncodeIntentUndone(i));
}

}  // namespace

bool RecoverStoreIntent(const std::string& path) {
  // After the file is gone (a store's check that came before it looks again).
  struct Counted {
    ~Counted() { recoveries.fetch_add(1, std::memory_order_acq_rel); }
  } counted;
  UniqueFd fd(OpenNoFollow(path, O_RDWR));
  if (!fd.ok()) return false;
  if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) return false;  // a store of a running process
  const std::optional<std::string> file = ReadWholeFile(path);
  if (!file) return false;
  IntentRecord intent;
  bool whole = true;
  if (DecodeIntent(*file, intent)) {
    Notes notes(fd.fd, static_cast<int64_t>(IntentText(*file).size()));
    for (size_t i = intent.reserved.size(); i-- > 0;) {
      if (intent.undone[i] || !SlotIsTheStores(intent.reserved[i], intent)) continue;
      if (!RecoverSlot(i, intent, notes)) {
        const int error = errno;
        whole = false;
        WriteLog(kLogError, 0, "SYSTEM", "***",
                 "Cannot take back the cut-off store of article <" + intent.messageId + "> in " +
                     intent.reserved[i].record.name + " (" + std::strerror(error) +
                     "); tried again at the next start\r\n");
      }
    }
    if (whole && !intent.reserved.empty()) {
      WriteLog(kLogWarning, 0, "SYSTEM", "***",
               "Store of article <" + intent.messageId + "> was cut off; taken back\r\n");
    }
  }
  if (!whole) return false;
  return ::unlink(path.c_str()) == 0 && !intent.reserved.empty();
}

int RecoverStoreIntents() {
  int recovered = 0;
  for (const std::string& dir : IntentDirectories()) {
    for (const DirEntry& e : ListDirectory(dir)) {
      if (!e.isDirectory && IsIntentFileName(e.name) && RecoverStoreIntent(JoinPath(dir, e.name))) {
        ++recovered;
      }
    }
  }
  return recovered;
}

}  // namespace bvk
