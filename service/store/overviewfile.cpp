#include "service/store/overviewfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>

#include "common/groupname.h"
#include "common/keptfile.h"
#include "common/pathlock.h"
#include "common/recordslots.h"
#include "platform/fs.h"
#include "service/store/articleheader.h"
#include "service/store/overview.h"

namespace bvk {

namespace {

constexpr size_t kRecordSize = kArticleRecordSize;
constexpr int64_t kChunkRecords = 1024;

std::atomic<void (*)(std::string_view)> rebuildRequest{nullptr};

std::string IndexPath(const std::string& dir) { return JoinPath(dir, kOverviewIndexName); }
std::string DataPath(const std::string& dir) { return JoinPath(dir, kOverviewDataName); }

std::optional<ino_t> InodeOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return st.st_ino;
}

std::optional<OverviewFileId> IdOf(int fd) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
  OverviewFileId id;
  id.inode = st.stx_ino;
  if (st.stx_mask & STATX_BTIME) {
    id.birth = static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec;
  }
  return id;
}

int64_t SizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// `buffer`: room for the bytes, kept by a caller that reads again.
bool ReadRecordsAt(int fd, int64_t from, int64_t to, std::vector<ArticleRecord>& out,
                   std::vector<uint32_t>* hashes = nullptr, std::string* buffer = nullptr) {
  out.clear();
  if (hashes) hashes->clear();
  if (to <= from) return true;
  std::string own;
  std::string& bytes = buffer ? *buffer : own;
  bytes.resize(static_cast<size_t>(to - from) * kRecordSize);
  const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), from * int64_t{kRecordSize});
  if (got < 0) return false;
  const size_t whole = static_cast<size_t>(got) / kRecordSize;
  out.reserve(whole);
  if (hashes) hashes->reserve(whole);
  for (size_t i = 0; i < whole; ++i) {
    out.push_back(DecodeArticleRecord(reinterpret_cast<const uint8_t*>(bytes.data()) + i * kRecordSize));
    if (hashes) hashes->push_back(OverviewHash(std::string_view(bytes).substr(i * kRecordSize, kRecordSize)));
  }
  return whole == static_cast<size_t>(to - from);
}

std::optional<OverviewSlot> ReadSlot(int fd, int64_t place) {
  OverviewBytes b;
  if (::pread(fd, b.data(), b.size(), (place + 1) * int64_t{kOverviewSlotSize}) !=
      static_cast<ssize_t>(b.size())) {
    return std::nullopt;
  }
  return DecodeOverviewSlot(b.data());
}

// The slot and entry of a record, the entry appended to the data file at `end` (moved on).
struct Made {
  OverviewSlot slot;
  std::string entry;
};

// `made`: the entry made before (without a lock), if any.
Made MakeItem(const std::string& dir, const ArticleRecord& r, const std::vector<std::string>& fields,
              uint32_t previousLatest, const PreparedOverviewEntry* made = nullptr) {
  Made m;
  m.slot.number = r.number;
  m.slot.stamp = OverviewStamp(r.date, r.time);
  m.slot.latest = std::max(previousLatest, m.slot.stamp);
  m.slot.recordHash = OverviewRecordHash(r);
  std::optional<std::string> entry;
  if (made && made->made) {
    entry = made->entry;
  } else if (IsPlainFileName(r.fileName)) {
    entry = MakeOverviewEntry(JoinPath(dir, r.fileName), fields);
  }
  if (entry) {
    m.entry = std::move(*entry);
  } else {
    m.slot.flags |= overviewflags::kNoEntry;
  }
  m.slot.length = static_cast<uint32_t>(m.entry.size());
  m.slot.dataHash = OverviewHash(m.entry);
  return m;
}

// Buffered appends of slots and entries to a pair of side files.
class Appender {
 public:
  Appender(int index, int data, int64_t slots, int64_t dataEnd)
      : index_(index), data_(data), slots_(slots), dataEnd_(dataEnd) {}
  void Add(Made& m) {
    m.slot.offset = static_cast<uint64_t>(dataEnd_ + static_cast<int64_t>(data_buf_.size()));
    data_buf_ += m.entry;
    const OverviewBytes b = EncodeOverviewSlot(m.slot);
    index_buf_.append(reinterpret_cast<const char*>(b.data()), b.size());
    latest_ = m.slot.latest;
    if (data_buf_.size() + index_buf_.size() > (size_t{1} << 18)) Flush();
  }
  // Entries first: a slot never points at bytes not yet written.
  bool Flush() {
    if (!ok_) return false;
    ok_ = WriteAllAt(data_, data_buf_.data(), data_buf_.size(), dataEnd_) &&
          WriteAllAt(index_, index_buf_.data(), index_buf_.size(),
                     (slots_ + 1) * int64_t{kOverviewSlotSize});
    dataEnd_ += static_cast<int64_t>(data_buf_.size());
    slots_ += static_cast<int64_t>(index_buf_.size() / kOverviewSlotSize);
    data_buf_.clear();
    index_buf_.clear();
    return ok_;
  }
  uint32_t Latest() const { return latest_; }
  int64_t DataEnd() const { return dataEnd_ + static_cast<int64_t>(data_buf_.size()); }
  void SetLatest(uint32_t latest) { latest_ = latest; }
  int64_t Slots() const { return slots_ + static_cast<int64_t>(index_buf_.size() / kOverviewSlotSize); }

 private:
  int index_, data_;
  int64_t slots_, dataEnd_;
  std::string data_buf_, index_buf_;
  uint32_t latest_ = 0;
  bool ok_ = true;
};

// A group.dat's records, read in chunks, each given with its place.
template <typename Fn>
bool ForEachRecordFrom(int fd, int64_t from, int64_t to, Fn fn) {
  std::vector<ArticleRecord> chunk;
  for (int64_t at = from; at < to; at += kChunkRecords) {
    const int64_t end = std::min(to, at + kChunkRecords);
    if (!ReadRecordsAt(fd, at, end, chunk)) return false;
    for (size_t i = 0; i < chunk.size(); ++i) fn(at + static_cast<int64_t>(i), chunk[i]);
  }
  return true;
}

// The entries of the side files found in a directory, offered again to a build of new ones: a
// rewrite of group.dat keeps most records as they were, and an entry copied costs a read of the
// side files where one made anew costs a read of its article. The side files need not belong to
// the group.dat being built for; an entry is taken only for a record equal to the one its slot
// was made for (number and hash of the whole record), after its slot's and its own check. The
// records are asked for in ascending number order, as both lists hold them.
class PreviousEntries {
 public:
  explicit PreviousEntries(const std::string& dir) {
    index_.fd = OpenNoFollow(IndexPath(dir), O_RDONLY);
    data_.fd = OpenNoFollow(DataPath(dir), O_RDONLY);
    if (!index_.ok() || !data_.ok()) return;
    OverviewBytes b;
    if (::pread(index_.fd, b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) return;
    const auto head = DecodeOverviewHead(b.data());
    const auto dataInode = InodeOf(data_.fd);
    // An index beside another data file points into bytes it did not write.
    if (!head || !dataInode || head->dataInode != *dataInode) return;
    slots_ = recordslots::Count(index_.fd, kOverviewSlotSize) - 1;
  }

  // The entry kept for the record, if its slot stands for the same record.
  std::optional<std::string> Take(const ArticleRecord& r) {
    while (const OverviewSlot* slot = Current()) {
      if (slot->number > r.number) return std::nullopt;
      if (slot->number < r.number) {
        ++at_;
        continue;
      }
      ++at_;
      if ((slot->flags & overviewflags::kNoEntry) || slot->recordHash != OverviewRecordHash(r)) {
        continue;  // a number listed twice may have its record in the next slot
      }
      std::string entry(slot->length, '\0');
      if (::pread(data_.fd, entry.data(), entry.size(), static_cast<off_t>(slot->offset)) !=
              static_cast<ssize_t>(entry.size()) ||
          OverviewHash(entry) != slot->dataHash) {
        continue;
      }
      return entry;
    }
    return std::nullopt;
  }

 private:
  // The slot at the cursor, read a chunk at a time; torn or unreadable slots are passed over.
  const OverviewSlot* Current() {
    for (;;) {
      if (at_ >= slots_) return nullptr;
      if (at_ < chunkFrom_ || at_ >= chunkFrom_ + static_cast<int64_t>(chunk_.size())) {
        if (!ReadChunk()) return nullptr;
      }
      const std::optional<OverviewSlot>& slot = chunk_[static_cast<size_t>(at_ - chunkFrom_)];
      if (slot) return &*slot;
      ++at_;
    }
  }
  bool ReadChunk() {
    const int64_t to = std::min(slots_, at_ + kChunkRecords);
    std::string bytes(static_cast<size_t>(to - at_) * kOverviewSlotSize, '\0');
    const ssize_t got = ::pread(index_.fd, bytes.data(), bytes.size(), (at_ + 1) * int64_t{kOverviewSlotSize});
    if (got < static_cast<ssize_t>(kOverviewSlotSize)) return false;
    chunk_.clear();
    for (size_t i = 0; i + kOverviewSlotSize <= static_cast<size_t>(got); i += kOverviewSlotSize) {
      chunk_.push_back(DecodeOverviewSlot(reinterpret_cast<const uint8_t*>(bytes.data()) + i));
    }
    chunkFrom_ = at_;
    return true;
  }

  UniqueFd index_, data_;
  int64_t slots_ = 0, at_ = 0, chunkFrom_ = 0;
  std::vector<std::optional<OverviewSlot>> chunk_;
};

void RemoveSideFiles(const std::string& dir) {
  ::unlink(IndexPath(dir).c_str());
  ::unlink(DataPath(dir).c_str());
}

// The side files the writers had open lately, kept open between stores. They are written under
// their list's lock, not a lock of their own, so a kept one is never taken as current here: each
// use checks it is still linked (a rebuild renames new ones into place) and reads its head again.
// (An append that finds them as the last one left them goes by SideFilesTail instead.)
KeptFiles& KeptSideFiles() {
  static KeptFiles* files = new KeptFiles(128);
  return *files;
}

// The side files open for a writer that holds group.dat's lock, checked to belong to it.
struct WriterFiles {
  UniqueFd ownList;
  std::shared_ptr<KeptFile> keptIndex, keptData;
  int list = -1, index = -1, data = -1;
  int64_t slots = 0;
  // `listFd`: group.dat as the caller has it open, or -1.
  bool Open(const std::string& dir, int listFd = -1) {
    if (listFd < 0) {
      ownList.fd = ::open(JoinPath(dir, "group.dat").c_str(), O_RDONLY | O_CLOEXEC);
      listFd = ownList.fd;
    }
    list = listFd;
    if (list < 0) return false;
    keptIndex = KeptSideFiles().Open(IndexPath(dir)).file;
    keptData = KeptSideFiles().Open(DataPath(dir)).file;
    if (!keptIndex || !keptData) return false;
    index = keptIndex->fd.fd;
    data = keptData->fd.fd;
    OverviewBytes b;
    if (::pread(index, b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) return false;
    const auto head = DecodeOverviewHead(b.data());
    const auto listId = IdOf(list);
    const auto dataInode = InodeOf(data);
    if (!head || !listId || !dataInode || head->list != *listId || head->dataInode != *dataInode) {
      return false;
    }
    slots = recordslots::Count(index, kOverviewSlotSize) - 1;
    return slots >= 0;
  }
};

// What an append leaves of a list's side files for the next one (beside group.dat's kept file).
// It is kept only while the list's kept file is current; the sizes are looked at all the same,
// so that side files cut, grown or removed by hand are checked again as before.
struct SideFilesTail : KeptBeside {
  std::shared_ptr<KeptFile> index, data;  // checked to belong to the list
  int64_t slots = 0;
  int64_t dataEnd = 0;
  uint32_t latest = 0;
  bool StillAsLeft() const {
    struct stat i {}, d {};
    return ::fstat(index->fd.fd, &i) == 0 && ::fstat(data->fd.fd, &d) == 0 && i.st_nlink > 0 &&
           d.st_nlink > 0 && i.st_size == (slots + 1) * int64_t{kOverviewSlotSize} &&
           d.st_size == dataEnd;
  }
};

}  // namespace

uint32_t OverviewRecordHash(const ArticleRecord& r) {
  const std::vector<uint8_t> enc = EncodeArticleRecord(r);
  return OverviewHash(std::string_view(reinterpret_cast<const char*>(enc.data()), enc.size()));
}

bool SlotMatchesRecord(const OverviewSlot& slot, const ArticleRecord& record, uint32_t bytesHash) {
  return slot.number == record.number &&
         (slot.recordHash == bytesHash || slot.recordHash == OverviewRecordHash(record));
}

std::vector<std::string> CurrentOverviewFields() {
  // Read again only when the file changed: every store asks.
  static std::mutex mutex;
  static std::optional<FileIdentity> seen;
  static std::vector<std::string> fields;
  static bool known = false;
  const std::optional<FileIdentity> now = FileIdentityOf(OverviewFormatPath());
  std::lock_guard lock(mutex);
  if (!known || now != seen) {
    std::vector<std::string> names;
    for (const OverviewField& f : LoadOverviewFormat()) names.push_back(f.name);
    fields = OverviewEntryFields(names);
    seen = now;
    known = true;
  }
  return fields;
}

std::optional<std::string> MakeOverviewEntry(const std::string& articlePath,
                                             const std::vector<std::string>& fields) {
  std::string header;
  if (!ReadArticleHeaderText(articlePath, header)) return std::nullopt;
  HeaderRecord h;
  ParseArticleHeader(articlePath, h);
  return EncodeOverviewEntry(header, h.Size, h.Lines, fields);
}

std::optional<std::string> MakeOverviewEntryFromText(std::string_view text,
                                                     const std::vector<std::string>& fields) {
  int32_t size = 0, lines = 0;
  if (!ArticleSizeAndLinesOfText(text, size, lines)) return std::nullopt;
  // The header with its last line's CR LF, as ReadArticleHeaderText gives it.
  return EncodeOverviewEntry(text.substr(0, text.find("\r\n\r\n") + 2), size, lines, fields);
}

void SetOverviewRebuildRequest(void (*request)(std::string_view group)) { rebuildRequest = request; }

void RequestOverviewRebuild(std::string_view group) {
  if (auto request = rebuildRequest.load()) request(group);
}

bool AdoptOverviewFiles(std::string_view group) {
  const std::string dir = GroupDirectoryPath(group);
  if (dir.empty()) return false;
  PathLock lock(JoinPath(dir, "group.dat"));
  UniqueFd list(::open(JoinPath(dir, "group.dat").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd index(OpenNoFollow(IndexPath(dir), O_RDWR));
  UniqueFd data(OpenNoFollow(DataPath(dir), O_RDONLY));
  if (!list.ok() || !index.ok() || !data.ok()) return false;
  OverviewBytes b;
  if (::pread(index.fd, b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) return false;
  const auto head = DecodeOverviewHead(b.data());
  const auto listId = IdOf(list.fd);
  const auto dataInode = InodeOf(data.fd);
  if (!head || !listId || !dataInode) return false;
  const OverviewHead now{*listId, *dataInode};
  if (*head == now) return false;  // stale by what they hold, not by whose they are
  const int64_t records = recordslots::Count(list.fd, kRecordSize);
  const int64_t usable = std::min(recordslots::Count(index.fd, kOverviewSlotSize) - 1, records);
  if (usable <= 0 || records - usable > kOverviewCatchUp) return false;
  // A list rewritten by another program shifts or changes its records: its first, middle and
  // last slot would not match. Readers check every slot against its record all the same.
  for (const int64_t place : {int64_t{0}, usable / 2, usable - 1}) {
    const auto slot = ReadSlot(index.fd, place);
    std::vector<ArticleRecord> r;
    if (!slot || !ReadRecordsAt(list.fd, place, place + 1, r) || r.size() != 1 ||
        slot->number != r[0].number || slot->recordHash != OverviewRecordHash(r[0])) {
      return false;
    }
  }
  const OverviewBytes stamped = EncodeOverviewHead(now);
  return WriteAllAt(index.fd, stamped.data(), stamped.size(), 0);
}

bool BuildOverviewFiles(std::string_view group, const std::atomic<bool>* stop) {
  const std::string dir = GroupDirectoryPath(group);
  if (dir.empty()) return false;
  const std::string listPath = JoinPath(dir, "group.dat");
  UniqueFd list(OpenNoFollow(listPath, O_RDONLY));
  if (!list.ok()) {
    if (errno != ENOENT) return false;
    PathLock lock(listPath);
    if (!PathExists(listPath)) RemoveSideFiles(dir);
    return true;
  }
  const auto listId = IdOf(list.fd);
  if (!listId) return false;
  const std::vector<std::string> fields = CurrentOverviewFields();

  // The new files, beside the old ones, to be renamed over them.
  std::string indexTmp = IndexPath(dir) + ".XXXXXX", dataTmp = DataPath(dir) + ".XXXXXX";
  UniqueFd index(::mkostemp(indexTmp.data(), O_CLOEXEC));
  if (!index.ok()) return false;
  UniqueFd data(::mkostemp(dataTmp.data(), O_CLOEXEC));
  if (!data.ok()) {
    ::unlink(indexTmp.c_str());
    return false;
  }
  auto fail = [&] {
    ::unlink(indexTmp.c_str());
    ::unlink(dataTmp.c_str());
    return false;
  };
  const auto dataInode = InodeOf(data.fd);
  if (!dataInode) return fail();

  // Without the lock: every record as group.dat holds it now, remembered by a hash.
  Appender out(index.fd, data.fd, 0, 0);
  std::vector<uint32_t> seen;
  int64_t records = recordslots::Count(list.fd, kRecordSize);
  PreviousEntries previous(dir);
  int32_t lastNumber = INT32_MIN;
  if (!ForEachRecordFrom(list.fd, 0, records, [&](int64_t, const ArticleRecord& r) {
        if (stop && *stop) return;
        // Numbers out of order (a list another program wrote) have their articles read.
        PreparedOverviewEntry kept;
        if (r.number >= lastNumber) {
          lastNumber = r.number;
          if (auto entry = previous.Take(r)) {
            kept.made = true;
            kept.entry = std::move(entry);
          }
        }
        Made m = MakeItem(dir, r, fields, out.Latest(), &kept);
        out.Add(m);
        seen.push_back(OverviewRecordHash(r));
      })) {
    return fail();
  }
  if (!out.Flush() || (stop && *stop)) return fail();

  PathLock lock(listPath);
  UniqueFd now(OpenNoFollow(listPath, O_RDONLY));
  if (!now.ok()) {
    if (errno == ENOENT) RemoveSideFiles(dir);
    return fail();
  }
  // group.dat replaced meanwhile: its writer made side files for it.
  if (IdOf(now.fd) != listId) return fail();
  const int64_t nowRecords = recordslots::Count(now.fd, kRecordSize);
  if (nowRecords < records) return fail();  // a record taken back: built again next time
  // Records changed in place meanwhile get their entries again; appended ones are added.
  bool rewritten = true;
  bool ok = ForEachRecordFrom(now.fd, 0, records, [&](int64_t place, const ArticleRecord& r) {
    if (seen[static_cast<size_t>(place)] == OverviewRecordHash(r)) return;
    const std::optional<OverviewSlot> old = ReadSlot(index.fd, place);
    Made m = MakeItem(dir, r, fields, 0);
    m.slot.latest = old ? old->latest : UINT32_MAX;
    Appender one(index.fd, data.fd, place, SizeOf(data.fd));
    one.Add(m);
    rewritten = one.Flush() && rewritten;
  });
  ok = ok && rewritten;
  {
    Appender tail(index.fd, data.fd, records, SizeOf(data.fd));
    tail.SetLatest(out.Latest());
    ok = ok && ForEachRecordFrom(now.fd, records, nowRecords, [&](int64_t, const ArticleRecord& r) {
      Made m = MakeItem(dir, r, fields, tail.Latest());
      tail.Add(m);
    });
    ok = ok && tail.Flush();
  }
  const OverviewBytes head = EncodeOverviewHead({*listId, *dataInode});
  ok = ok && WriteAllAt(index.fd, head.data(), head.size(), 0);
  ok = ok && ::fchmod(index.fd, kGroupFileMode) == 0 && ::fchmod(data.fd, kGroupFileMode) == 0;
  // The data file first: a reader that opens the new index finds the new data beside it, one
  // that opens the old index with the new data sees the mismatch in the head.
  ok = ok && ReplaceFile(dataTmp, DataPath(dir)) && ReplaceFile(indexTmp, IndexPath(dir));
  if (!ok) return fail();
  return true;
}

PreparedOverviewEntry PrepareOverviewEntry(std::string_view group, const ArticleRecord& record,
                                           const std::string* entry) {
  PreparedOverviewEntry p;
  const std::string dir = GroupDirectoryPath(group);
  if (dir.empty() || !IsPlainFileName(record.fileName)) return p;
  p.entry = entry ? std::optional<std::string>(*entry)
                  : MakeOverviewEntry(JoinPath(dir, record.fileName), CurrentOverviewFields());
  p.made = true;
  return p;
}

void OverviewRecordAppended(std::string_view group, const ArticleRecord& record,
                            int64_t position, int listFd, const PreparedOverviewEntry* made,
                            std::unique_ptr<KeptBeside>* kept) {
  const std::string dir = GroupDirectoryPath(group);
  if (dir.empty()) return;
  auto* tail = kept ? dynamic_cast<SideFilesTail*>(kept->get()) : nullptr;
  std::unique_ptr<SideFilesTail> left;  // what this append leaves for the next one
  std::optional<Appender> out;
  std::vector<ArticleRecord> missing;
  std::vector<std::string> fields;
  if (tail && tail->slots == position && tail->StillAsLeft()) {
    // The side files as the last append left them: nobody wrote them since.
    left.reset(static_cast<SideFilesTail*>(kept->release()));
    out.emplace(left->index->fd.fd, left->data->fd.fd, left->slots, left->dataEnd);
    out->SetLatest(left->latest);
  } else {
    if (kept) kept->reset();
    WriterFiles files;
    if (!files.Open(dir, listFd)) {
      // A new list gets its side files at once; an old one without them waits for the repair.
      if (position == 0) {
        BuildOverviewFiles(group);
      } else {
        RequestOverviewRebuild(group);
      }
      return;
    }
    if (files.slots > position) {
      // Slots of records taken back (a store that failed after its slot).
      if (::ftruncate(files.index, (position + 1) * int64_t{kOverviewSlotSize}) != 0) return;
      files.slots = position;
    }
    if (position - files.slots > kOverviewCatchUp) {
      RequestOverviewRebuild(group);
      return;
    }
    if (!ReadRecordsAt(files.list, files.slots, position, missing)) return;
    uint32_t latest = 0;
    if (files.slots > 0) {
      const auto last = ReadSlot(files.index, files.slots - 1);
      if (!last) {
        RequestOverviewRebuild(group);
        return;
      }
      latest = last->latest;
    }
    const int64_t dataEnd = SizeOf(files.data);
    if (dataEnd < 0) return;
    out.emplace(files.index, files.data, files.slots, dataEnd);
    out->SetLatest(latest);
    left = std::make_unique<SideFilesTail>();
    left->index = files.keptIndex;
    left->data = files.keptData;
  }
  missing.push_back(record);
  // Only an entry made here from an article's file needs the fields.
  if (missing.size() > 1 || !made || !made->made) fields = CurrentOverviewFields();
  const int64_t first = out->Slots();
  for (size_t i = 0; i < missing.size(); ++i) {
    Made m = MakeItem(dir, missing[i], fields, out->Latest(), i + 1 == missing.size() ? made : nullptr);
    out->Add(m);
  }
  // A failed write (a full disk) leaves slots up to the last whole one, which readers count.
  if (!out->Flush()) {
    (void)!::ftruncate(left->index->fd.fd, (first + 1) * int64_t{kOverviewSlotSize});
    return;
  }
  if (!kept) return;
  left->slots = out->Slots();
  left->dataEnd = out->DataEnd();
  left->latest = out->Latest();
  *kept = std::move(left);
}

void OverviewRecordChanged(std::string_view group, const ArticleRecord& record,
                           int64_t position) {
  const std::string dir = GroupDirectoryPath(group);
  if (dir.empty()) return;
  WriterFiles files;
  if (!files.Open(dir) || position >= files.slots) return;
  const auto old = ReadSlot(files.index, position);
  Made m = MakeItem(dir, record, CurrentOverviewFields(), 0);
  // A torn slot's maximum is not known: the highest one only starts a search earlier.
  m.slot.latest = old ? old->latest : UINT32_MAX;
  Appender out(files.index, files.data, position, SizeOf(files.data));
  out.Add(m);
  out.Flush();
}

void OverviewRecordRemoved(std::string_view group, int64_t position) {
  const std::string dir = GroupDirectoryPath(group);
  if (dir.empty()) return;
  WriterFiles files;
  if (!files.Open(dir)) {
    if (!PathExists(JoinPath(dir, "group.dat"))) RemoveSideFiles(dir);
    return;
  }
  if (position >= files.slots) return;
  const auto slot = ReadSlot(files.index, position);
  // Later slots keep their running maximum: too high a maximum only starts a search earlier.
  if (!recordslots::RemoveRange(files.index, kOverviewSlotSize, files.slots + 1, position + 1,
                                position + 2)) {
    return;
  }
  // A store taken back takes its entry back too, when nothing came after it.
  const int64_t end = SizeOf(files.data);
  if (slot && slot->length > 0 && static_cast<int64_t>(slot->offset + slot->length) == end) {
    (void)!::ftruncate(files.data, static_cast<off_t>(slot->offset));
  }
}

// --- Readers.

OverviewReader::OverviewReader(std::string_view group) : dir_(GroupDirectoryPath(group)) {
  if (dir_.empty()) return;
  list_.fd = ::open(JoinPath(dir_, "group.dat").c_str(), O_RDONLY | O_CLOEXEC);
  if (!list_.ok()) return;
  records_ = recordslots::Count(list_.fd, kRecordSize);
  index_.fd = OpenNoFollow(IndexPath(dir_), O_RDONLY);
  data_.fd = OpenNoFollow(DataPath(dir_), O_RDONLY);
  if (!index_.ok() || !data_.ok()) return;
  OverviewMatch m;
  OverviewBytes b;
  if (::pread(index_.fd, b.data(), b.size(), 0) == static_cast<ssize_t>(b.size())) {
    m.head = DecodeOverviewHead(b.data());
  }
  m.list = IdOf(list_.fd).value_or(OverviewFileId{});
  m.dataInode = InodeOf(data_.fd).value_or(0);
  m.slots = recordslots::Count(index_.fd, kOverviewSlotSize) - 1;
  m.records = records_;
  const int64_t last = std::min(m.slots, m.records) - 1;
  if (last >= 0) {
    m.lastSlot = ReadSlot(index_.fd, last);
    std::vector<ArticleRecord> r;
    if (ReadRecordsAt(list_.fd, last, last + 1, r)) {
      m.lastNumber = r[0].number;
      m.lastRecordHash = OverviewRecordHash(r[0]);
    }
  }
  usable_ = UsableOverviewSlots(m);
}

bool OverviewReader::NeedsRebuild() const {
  return list_.ok() && (!usable_ || records_ - *usable_ > kOverviewCatchUp);
}

std::optional<OverviewSlot> OverviewReader::SlotAt(int64_t place) const {
  return ReadSlot(index_.fd, place);
}

int32_t OverviewReader::NumberAt(int64_t place) const {
  if (auto slot = SlotAt(place)) return slot->number;
  std::vector<ArticleRecord> r;
  return ReadRecords(place, place + 1, r) ? r[0].number : 0;
}

int64_t OverviewReader::LowerBound(int32_t number, int64_t guess) const {
  const int64_t n = Slots();
  if (n == 0) return 0;
  if (guess < 0) guess = static_cast<int64_t>(number) - NumberAt(0);
  guess = std::clamp<int64_t>(guess, 0, n);
  // [low, high] holds the answer: every place before low is below the number, high is not.
  int64_t low = 0, high = n;
  if (guess > 0 && NumberAt(guess - 1) >= number) {
    high = guess - 1;
    for (int64_t step = 1; high > 0; step *= 2) {
      const int64_t probe = std::max<int64_t>(0, high - step);
      if (NumberAt(probe) < number) {
        low = probe + 1;
        break;
      }
      high = probe;
    }
  } else {
    low = guess;
    for (int64_t step = 1; low < n; step *= 2) {
      const int64_t probe = std::min<int64_t>(n - 1, low + step - 1);
      if (NumberAt(probe) >= number) {
        high = probe;
        break;
      }
      low = probe + 1;
    }
  }
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    if (NumberAt(mid) < number) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

int64_t OverviewReader::FirstDatedFrom(uint32_t stamp) const {
  int64_t low = 0, high = Slots();
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    const auto slot = SlotAt(mid);
    // A torn slot says nothing: the search goes on below it, which only starts it earlier.
    if (slot && slot->latest < stamp) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

bool OverviewReader::ReadRecords(int64_t from, int64_t to, std::vector<ArticleRecord>& out,
                                 std::vector<uint32_t>* hashes) const {
  return ReadRecordsAt(list_.fd, from, to, out, hashes, &recordBytes_);
}

bool OverviewReader::ReadItems(int64_t from, int64_t to, std::vector<Item>& out) const {
  out.clear();
  to = std::min(to, Slots());
  if (to <= from) return true;
  slotBytes_.resize(static_cast<size_t>(to - from) * kOverviewSlotSize);
  const ssize_t got = ::pread(index_.fd, slotBytes_.data(), slotBytes_.size(),
                              (from + 1) * int64_t{kOverviewSlotSize});
  // Slots cut off meanwhile (a writer took back slots past group.dat's end) are not good: their
  // articles are read from their files.
  const size_t whole = got > 0 ? static_cast<size_t>(got) / kOverviewSlotSize : 0;
  out.resize(static_cast<size_t>(to - from));
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].place = from + static_cast<int64_t>(i);
    if (i >= whole) continue;
    if (auto slot = DecodeOverviewSlot(reinterpret_cast<const uint8_t*>(slotBytes_.data()) +
                                       i * kOverviewSlotSize)) {
      out[i].slot = *slot;
      out[i].good = true;
    }
  }
  // Entries that lie one after another are read in one piece, all pieces into one buffer.
  struct Piece {
    size_t first, end;  // items
    uint64_t offset;    // in the data file
    size_t length, at;  // bytes, and where in the buffer
  };
  std::vector<Piece> pieces;
  size_t total = 0;
  for (size_t i = 0; i < out.size();) {
    if (!out[i].good) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    uint64_t end = out[i].slot.offset + out[i].slot.length;
    while (j < out.size() && out[j].good && out[j].slot.offset == end && end - out[i].slot.offset < (1u << 20)) {
      end += out[j].slot.length;
      ++j;
    }
    const auto length = static_cast<size_t>(end - out[i].slot.offset);
    pieces.push_back({i, j, out[i].slot.offset, length, total});
    total += length;
    i = j;
  }
  entryBytes_.resize(total);
  for (const Piece& p : pieces) {
    const ssize_t n = ::pread(data_.fd, entryBytes_.data() + p.at, p.length, static_cast<off_t>(p.offset));
    const std::string_view run(entryBytes_.data() + p.at, n > 0 ? static_cast<size_t>(n) : 0);
    size_t at = 0;
    for (size_t k = p.first; k < p.end; ++k) {
      Item& item = out[k];
      const size_t length = item.slot.length;
      item.good = at + length <= run.size() && OverviewHash(run.substr(at, length)) == item.slot.dataHash;
      if (item.good) item.entry = run.substr(at, length);
      at += length;
    }
  }
  return true;
}

}  // namespace bvk
