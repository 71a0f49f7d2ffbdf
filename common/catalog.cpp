/*
 * Reads and writes the group catalogs: fixed 944-byte records mapped field by field to
 * GroupRecord, handled through SortedRecords as a file kept sorted by name without regard to case.
 * Every write in place through catalogfile gives the file a new state through CatalogWritten, so
 * the catalog cache either patches its entry or loads the file again. CatalogGroupFile reuses a
 * process-wide table of kept open catalogs, each with remembered record places and record bytes,
 * so a repeated lookup can skip the search. Stores, settings stores and deletes hold the catalog's
 * PathLock. A delete copies the kept records into a work file and renames it over the catalog.
 */
#include "common/catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "common/catalogcache.h"
#include "common/groupname.h"
#include "common/keptfile.h"
#include "common/pathlock.h"
#include "common/recordcodec.h"
#include "common/recordlayout.h"
#include "common/settings.h"
#include "common/sortedrecords.h"
#include "common/textutil.h"
#include "platform/fs.h"

namespace bvk {

namespace {

// Signed 64-bit, so products like index * kRec stay in int64_t offset arithmetic.
constexpr int64_t kRec = kGroupRecordSize;
using Bytes = std::vector<uint8_t>;

// Orders two encoded records by their name fields, case ignored; the sorts below rely on its sign
// only.
int Compare(const uint8_t* a, const uint8_t* b) { return CompareNoCase(GroupNameOf(a), GroupNameOf(b)); }

SortedRecords Catalog(int fd) { return SortedRecords(fd, kGroupRecordSize, GroupNameOf); }

const RecordLayout<GroupRecord>& Layout() {
  using G = GroupRecord;
  // Built once on first use; the last field ends at 940 + 4 = 944, the whole record size, so the
  // fields tile the record.
  static const RecordLayout<G> layout(kGroupRecordSize, {
                                                            {&G::name, 0, 128},
                                                            {&G::description, 128, 128},
                                                            {&G::lastNumber, 256, 4},
                                                            {&G::low, 260, 4},
                                                            {&G::high, 264, 4},
                                                            {&G::count, 268, 4},
                                                            {&G::bytes, 272, 4},
                                                            {&G::lastDate, 276, 2},
                                                            {&G::lastTime, 278, 2},
                                                            {&G::createdDate, 280, 2},
                                                            {&G::createdTime, 282, 2},
                                                            {&G::storedCount, 284, 4},
                                                            {&G::storedBytes, 288, 4},
                                                            {&G::sizeLimitKb, 292, 4},
                                                            {&G::expiryDays, 296, 4},
                                                            {&G::mailAddress, 300, 128},
                                                            {&G::filterRules, 428, 512},
                                                            {&G::flags, 940, 4},
                                                        });
  return layout;
}

// Called only after the catalog was found missing; O_EXCL makes it fail rather than overwrite a
// file that appeared since. The new file holds one record, so it is sorted, and false comes from a
// failed open or a short write.
bool CreateWith(const std::string& path, const GroupRecord& record) {
  MakeDirectories(DirName(path));
  UniqueFd fd(OpenOwned(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  Bytes enc = EncodeGroupRecord(record);
  return fd.fd >= 0 && WriteAllAt(fd.fd, enc.data(), enc.size(), 0);
}

}  // namespace

std::vector<uint8_t> EncodeGroupRecord(const GroupRecord& record) { return Layout().Encode(record); }

GroupRecord DecodeGroupRecord(const uint8_t* bytes) { return Layout().Decode(bytes); }

std::string_view GroupNameOf(const uint8_t* bytes) { return TextAt(bytes, 0, 128); }

// Callers treat the empty path as "no catalog" and stop at once.
std::string CatalogPath(std::string_view groupName) {
  if (!IsValidGroupName(groupName)) return {};
  return JoinPath(Settings()->GroupPath, CatalogFileName(groupName));
}

namespace catalogfile {

int64_t Records(int fd) { return Catalog(fd).Count(); }
bool Read(int fd, int64_t index, uint8_t* record) { return Catalog(fd).Read(index, record); }
// Every write in place stamps the file as a new state for the catalog cache.
bool Write(int fd, int64_t index, const uint8_t* record) {
  // The state before the write lets CatalogWritten tell a record overwritten in place from a file
  // that changed size.
  const CatalogFileState before = CatalogStateOf(fd);
  const bool ok = Catalog(fd).Write(index, record);
  // On failure no index or record is passed, so a cache entry for the file is marked unloaded
  // instead of patched.
  CatalogWritten(fd, before, ok ? index : -1, ok ? record : nullptr);
  return ok;
}
// Records move, so no record is passed on: a cached entry for the file is always marked unloaded
// and read again.
bool InsertAt(int fd, int64_t n, int64_t slot, const uint8_t* record) {
  const CatalogFileState before = CatalogStateOf(fd);
  const bool ok = Catalog(fd).InsertAt(n, slot, record);
  CatalogWritten(fd, before);
  return ok;
}
int64_t Find(int fd, std::string_view name, int64_t* lo, int64_t* hi) {
  return Catalog(fd).FindFirst(name, lo, hi);
}
int64_t LowerBound(int fd, int64_t n, std::string_view name) {
  return Catalog(fd).LowerBound(n, name);
}

}  // namespace catalogfile

namespace {

// The catalogs written lately stay open for the process: a store that reserves one number after
// another reads its group's record from memory while nobody else wrote the catalog.
constexpr size_t kKeptCatalogs = 64;
// When the table of places holds 256 names, it is emptied before the next name is added.
constexpr size_t kKeptPlaces = 256;  // per catalog; forgotten all at once beyond that
KeptFiles& KeptCatalogs() {
  static KeptFiles* catalogs = new KeptFiles(kKeptCatalogs);
  return *catalogs;
}

}  // namespace

// An invalid name leaves fd_ at -1, so Find and Write fail. A remembered place is only a hint:
// Find checks the name found there.
CatalogGroupFile::CatalogGroupFile(std::string_view groupName)
    : name_(groupName), path_(CatalogPath(groupName)) {
  if (path_.empty()) return;
  kept_ = KeptCatalogs().Open(path_).file;
  if (!kept_) return;
  fd_ = kept_->fd.fd;
  auto place = kept_->places.find(ToLowerAscii(name_));
  if (place != kept_->places.end()) found_ = place->second;
}

CatalogGroupFile::~CatalogGroupFile() = default;

// Three steps in turn: the bytes held for the remembered place, then the file's record at that
// place, then a full search. Each of the first two is used only if its name matches, so a record
// moved by an insert elsewhere is found again.
bool CatalogGroupFile::Find(GroupRecord& record) {
  if (fd_ < 0) return false;
  // The place found before is looked at first: the record held of it, else the file's.
  auto held = found_ >= 0 ? kept_->records.find(found_) : kept_->records.end();
  if (held != kept_->records.end() && EqualsNoCase(GroupNameOf(held->second.data()), name_)) {
    record = DecodeGroupRecord(held->second.data());
    return true;
  }
  std::vector<uint8_t> rec(kRec);
  if (found_ < 0 || !catalogfile::Read(fd_, found_, rec.data()) ||
      !EqualsNoCase(GroupNameOf(rec.data()), name_)) {
    found_ = catalogfile::Find(fd_, name_);
    if (found_ < 0 || !catalogfile::Read(fd_, found_, rec.data())) {
      found_ = -1;
      return false;
    }
    // E.g. with 256 names noted, the 257th empties the table and starts it again with itself.
    if (kept_->places.size() >= kKeptPlaces) kept_->places.clear();
    kept_->places[ToLowerAscii(name_)] = found_;
  }
  record = DecodeGroupRecord(rec.data());
  // Keeping the bytes lets the next Find of this group skip the read when the place still holds
  // it.
  kept_->records[found_] = std::move(rec);
  return true;
}

// Needs an earlier successful Find. The kept state is passed as the state before and replaced by
// the state after, so successive writes through the same kept file chain their stamps.
bool CatalogGroupFile::Write(const GroupRecord& record) {
  if (found_ < 0) return false;
  std::vector<uint8_t> enc = EncodeGroupRecord(record);
  CatalogFileState& state = kept_->state;
  const bool ok = Catalog(fd_).Write(found_, enc.data());
  state = CatalogWritten(fd_, state, ok ? found_ : -1, ok ? enc.data() : nullptr);
  // An inode of 0 means CatalogWritten could not stat the file; the kept file is then dropped, so
  // the next open starts afresh.
  if (!ok || state.inode == 0) {
    KeptCatalogs().Forget(path_);
    return false;
  }
  kept_->records[found_] = std::move(enc);
  KeptCatalogs().Noted(path_, kept_);
  return true;
}

void CatalogStoreGroup(const GroupRecord& record, bool withSubgroups) {
  std::string path = CatalogPath(record.name);
  if (path.empty()) return;
  PathLock lock(path);
  // A missing catalog is created holding just this record, even with the subgroup flag.
  if (!PathExists(path)) {
    CreateWith(path, record);
    return;
  }
  UniqueFd fd(OpenNoFollow(path, O_RDWR));
  if (fd.fd < 0) return;
  Bytes enc = EncodeGroupRecord(record);
  SortedRecords catalog = Catalog(fd.fd);
  int64_t n = catalog.Count();
  uint8_t rec[kRec];
  if (!withSubgroups) {
    // E.g. names "a" and "c", storing "b": n = 2, slot = 1; no "b" there, so InsertAt moves "c" to
    // index 2 and writes "b" at 1.
    int64_t slot = catalog.LowerBound(n, record.name);
    if (slot < n && catalog.Read(slot, rec) && EqualsNoCase(GroupNameOf(rec), record.name)) {
      catalogfile::Write(fd.fd, slot, enc.data());
    } else {
      catalogfile::InsertAt(fd.fd, n, slot, enc.data());
    }
    return;
  }
  // Subgroups do not always follow their parent directly ("a.b+" sorts between "a.b" and "a.b.c"),
  // so the whole catalog is scanned.
  std::string prefix = record.name + ".";
  // A failed read ends the scan, leaving the remaining records unchanged.
  for (int64_t i = 0; i < n && catalog.Read(i, rec); ++i) {
    std::string_view name = GroupNameOf(rec);
    if (EqualsNoCase(name, record.name)) {
      catalogfile::Write(fd.fd, i, enc.data());
    } else if (StartsWithNoCase(name, prefix)) {
      GroupRecord sub = DecodeGroupRecord(rec);
      sub.sizeLimitKb = record.sizeLimitKb;
      sub.expiryDays = record.expiryDays;
      sub.mailAddress = record.mailAddress;
      // Only the inherited bits are copied. E.g. a subgroup's 0x21 with the record's 0x06: 0x21 &
      // ~0x1E = 0x21, then | 0x06 = 0x27.
      sub.flags = (sub.flags & ~groupflags::kInherited) | (record.flags & groupflags::kInherited);
      catalogfile::Write(fd.fd, i, EncodeGroupRecord(sub).data());
    }
  }
}

namespace {

// Opens read-only on its own descriptor, so it sees what the store above wrote to the file.
bool FindStoredGroup(const std::string& path, std::string_view name, GroupRecord& out) {
  UniqueFd fd(OpenNoFollow(path, O_RDONLY));
  if (fd.fd < 0) return false;
  int64_t at = catalogfile::Find(fd.fd, name);
  uint8_t bytes[kGroupRecordSize];
  if (at < 0 || !catalogfile::Read(fd.fd, at, bytes)) return false;
  out = DecodeGroupRecord(bytes);
  return true;
}

// True when every subgroup of the record carries the settings a store with subgroups copies.
bool SubgroupsCarry(const std::string& path, const GroupRecord& record) {
  UniqueFd fd(OpenNoFollow(path, O_RDONLY));
  if (fd.fd < 0) return false;
  const std::string prefix = record.name + ".";
  const int64_t n = catalogfile::Records(fd.fd);
  uint8_t bytes[kGroupRecordSize];
  for (int64_t i = 0; i < n; ++i) {
    if (!catalogfile::Read(fd.fd, i, bytes)) return false;
    if (!StartsWithNoCase(GroupNameOf(bytes), prefix)) continue;
    const GroupRecord sub = DecodeGroupRecord(bytes);
    if (sub.sizeLimitKb != record.sizeLimitKb || sub.expiryDays != record.expiryDays ||
        sub.mailAddress != record.mailAddress ||
        (sub.flags & groupflags::kInherited) != (record.flags & groupflags::kInherited))
      return false;
  }
  return true;
}

}  // namespace

// The record is taken by value, because its counters and dates are overwritten from the stored
// record before it is stored.
bool CatalogStoreGroupSettings(GroupRecord record, bool withSubgroups) {
  const std::string path = CatalogPath(record.name);
  if (path.empty()) return false;
  PathLock lock(path);  // the store below takes it again
  if (!lock.Locked()) return false;
  GroupRecord stored;
  const bool present = FindStoredGroup(path, record.name, stored);
  if (present) {
    record.lastNumber = stored.lastNumber;
    record.low = stored.low;
    record.high = stored.high;
    record.count = stored.count;
    record.bytes = stored.bytes;
    record.lastDate = stored.lastDate;
    record.lastTime = stored.lastTime;
    record.createdDate = stored.createdDate;
    record.createdTime = stored.createdTime;
    record.storedCount = stored.storedCount;
    record.storedBytes = stored.storedBytes;
  }
  CatalogStoreGroup(record, withSubgroups);
  // The store reports nothing: what the catalog now holds tells. A set without a record of its
  // own gets none with its subgroups; they alone took the settings.
  GroupRecord written;
  // Comparing the two encodings compares exactly what the file can hold, field by field.
  if (FindStoredGroup(path, record.name, written)) return EncodeGroupRecord(written) == EncodeGroupRecord(record);
  return !present && withSubgroups && SubgroupsCarry(path, record);
}

// Returns true when the rewrite succeeded, whether or not any record matched. Records are copied
// into "<hierarchy>.tmp" in GroupPath, skipping the removed ones, and the rename replaces the
// catalog in one step.
bool CatalogDeleteGroup(std::string_view groupName, bool withSubgroups) {
  std::string path = CatalogPath(groupName);
  if (path.empty()) return false;
  PathLock lock(path);
  UniqueFd in(OpenNoFollow(path, O_RDONLY));
  if (in.fd < 0) return false;
  std::string work =
      JoinPath(Settings()->GroupPath, ToLowerAscii(HierarchyOf(groupName)) + ".tmp");
  UniqueFd out(OpenOwned(work, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.fd < 0) return false;
  TakeOwnerOf(out.fd, path);
  std::string prefix = std::string(groupName) + ".";
  int64_t n = catalogfile::Records(in.fd), written = 0;
  uint8_t rec[kRec];
  bool ok = true;
  for (int64_t i = 0; i < n && ok; ++i) {
    if (!catalogfile::Read(in.fd, i, rec)) {
      ok = false;
      break;
    }
    std::string_view name = GroupNameOf(rec);
    // The "." in the prefix keeps "a.bc" when "a.b" is deleted with its subgroups, while "a.b.c"
    // goes.
    if (EqualsNoCase(name, groupName) || (withSubgroups && StartsWithNoCase(name, prefix))) continue;
    // A new inode that no cache holds: no stamp of a write in place.
    ok = Catalog(out.fd).Write(written++, rec);
  }
  // fsync comes before the rename, so the new contents are written before they replace the old
  // file. On any failure the work file is unlinked and the catalog is left as it was.
  if (!ok || ::fsync(out.fd) != 0 || ::rename(work.c_str(), path.c_str()) != 0) {
    ::unlink(work.c_str());
    return false;
  }
  return true;
}

// carry holds the largest record met in the pass. A smaller record is written back one place down
// and carry one place up, so the largest moves to the end. Passes repeat over the whole range
// until one exchanges nothing. A failed read ends the pass, or returns true at once when it is the
// first read.
bool CatalogBubbleSort(int fd, int64_t first, int64_t last, bool checkOnly) {
  if (first >= last) return false;
  uint8_t carry[kRec], rec[kRec];
  for (bool exchanged = true; exchanged;) {
    exchanged = false;
    if (!catalogfile::Read(fd, first, carry)) return true;
    for (int64_t k = first + 1; k <= last; ++k) {
      if (!catalogfile::Read(fd, k, rec)) break;
      if (Compare(carry, rec) <= 0) {
        std::memcpy(carry, rec, kRec);
        continue;
      }
      if (checkOnly) return false;
      catalogfile::Write(fd, k - 1, rec);
      catalogfile::Write(fd, k, carry);
      exchanged = true;
    }
  }
  return true;
}

// The pivot is taken from lo, leaving a hole there. From the right, a record not above the pivot
// fills the hole at i; from the left, a record above it fills the hole at j. The pivot then goes
// into the last hole, at i. Records equal to the pivot end on its left.
bool CatalogQuickSort(int fd, int64_t lo, int64_t hi) {
  if (lo >= hi) return false;
  uint8_t pivot[kRec], rec[kRec];
  if (!catalogfile::Read(fd, lo, pivot)) return false;
  int64_t i = lo, j = hi;
  while (i < j) {
    if (!catalogfile::Read(fd, j, rec)) break;
    bool readFailed = false;
    while (i < j && Compare(pivot, rec) < 0) {
      if (!catalogfile::Read(fd, --j, rec)) {
        readFailed = true;
        break;
      }
    }
    if (readFailed) break;
    if (i < j) catalogfile::Write(fd, i++, rec);
    if (!catalogfile::Read(fd, i, rec)) break;
    while (i < j && Compare(pivot, rec) >= 0) {
      if (!catalogfile::Read(fd, ++i, rec)) {
        readFailed = true;
        break;
      }
    }
    if (readFailed) break;
    if (i < j) catalogfile::Write(fd, j--, rec);
  }
  catalogfile::Write(fd, i, pivot);
  // i - lo is the count of records in lo..i-1. E.g. 30 records go to the exchange sort, and 51 or
  // more are partitioned again.
  if (i - lo < 51) {
    CatalogBubbleSort(fd, lo, i - 1);
  } else {
    CatalogQuickSort(fd, lo, i - 1);
  }
  if (hi - j < 51) {
    CatalogBubbleSort(fd, j + 1, hi);
  } else {
    CatalogQuickSort(fd, j + 1, hi);
  }
  return true;
}

// Sorts in memory: the whole file is read with one pread, and a short read leaves it unsorted. The
// stable sort keeps records with equal names in their file order. The file is then written back
// whole and reported to the cache without a record, so a cached entry is marked unloaded.
void CatalogSort(int fd) {
  int64_t n = catalogfile::Records(fd);
  Bytes all;
  if (n >= 2) {
    all.resize(n * kRec);
    if (::pread(fd, all.data(), all.size(), 0) != static_cast<ssize_t>(all.size())) all.clear();
  }
  bool sorted = true;
  for (int64_t i = 1; i < n && !all.empty() && sorted; ++i) {
    sorted = Compare(&all[(i - 1) * kRec], &all[i * kRec]) <= 0;
  }
  if (!sorted) {
    // The whole file, wherever the first disorder lies: an appended list may arrive in any order.
    std::vector<int64_t> order(n);
    for (int64_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int64_t a, int64_t b) { return Compare(&all[a * kRec], &all[b * kRec]) < 0; });
    Bytes out(all.size());
    for (int64_t i = 0; i < n; ++i) std::memcpy(&out[i * kRec], &all[order[i] * kRec], kRec);
    const CatalogFileState before = CatalogStateOf(fd);
    WriteAllAt(fd, out.data(), out.size(), 0);
    CatalogWritten(fd, before);
  }
  ::lseek(fd, 0, SEEK_SET);
}

}  // namespace bvk
