#pragma once
// Group catalogs: one file of 944-byte GroupRecords per top-level hierarchy in GroupPath
// ("<hierarchy>.cat", lower case), sorted by name in the one name order, names unique.
// Writers hold the catalog's PathLock (CatalogPath) for the whole read-modify-write.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

constexpr size_t kGroupRecordSize = 944;

namespace groupflags {
constexpr uint32_t kNewsgroup = 0x1;   // clear: a hierarchy node
constexpr uint32_t kPosting = 0x2;
constexpr uint32_t kSizeLimit = 0x4;
constexpr uint32_t kMailCopy = 0x8;
constexpr uint32_t kOwnExpiry = 0x10;
constexpr uint32_t kRestricted = 0x20;
// The settings that EDITSUB copies into subgroups.
constexpr uint32_t kInherited = kPosting | kSizeLimit | kMailCopy | kOwnExpiry;
}  // namespace groupflags

struct GroupRecord {
  std::string name;         // 0, 128
  std::string description;  // 128, 128
  int32_t lastNumber = 0;   // 256
  int32_t low = 0;          // 260
  int32_t high = 0;         // 264
  int32_t count = 0;        // 268
  int32_t bytes = 0;        // 272
  uint16_t lastDate = 0;    // 276
  uint16_t lastTime = 0;    // 278
  uint16_t createdDate = 0; // 280
  uint16_t createdTime = 0; // 282
  int32_t storedCount = 0;  // 284
  int32_t storedBytes = 0;  // 288
  int32_t sizeLimitKb = 0;  // 292
  int32_t expiryDays = 0;   // 296
  std::string mailAddress;  // 300, 128
  std::string filterRules;  // 428, 512
  uint32_t flags = 0;       // 940
};

std::vector<uint8_t> EncodeGroupRecord(const GroupRecord& record);
GroupRecord DecodeGroupRecord(const uint8_t* bytes);
// The name field of an encoded record.
std::string_view GroupNameOf(const uint8_t* bytes);

// GroupPath + "/" + "<hierarchy>.cat"; empty for a name that is not a valid group name.
std::string CatalogPath(std::string_view groupName);

// Overwrite the record of that name or insert it at its sorted place; with the flag (EDITSUB)
// overwrite it only when present and copy its settings into every subgroup.
void CatalogStoreGroup(const GroupRecord& record, bool withSubgroups);
// The store of a tool's record (the channel's GROUP ADD/EDIT/EDITSUB, the manager): under the
// catalog's lock, a stored group keeps its counters and dates (offsets 256-291), which are the
// service's; everything else comes from the record. True when the catalog then holds it so.
bool CatalogStoreGroupSettings(GroupRecord record, bool withSubgroups);
// Removes the group (and with the flag its subgroups); true when the catalog was rewritten.
bool CatalogDeleteGroup(std::string_view groupName, bool withSubgroups);

// Sorts an open catalog in place when it is out of order; the file offset ends at the start.
void CatalogSort(int fd);
// Exchange sort of records first..last; false when first >= last, or (check only) at the first
// pair out of order.
bool CatalogBubbleSort(int fd, int64_t first, int64_t last, bool checkOnly = false);
// Partition sort of records first..last handing short ranges to the exchange sort.
bool CatalogQuickSort(int fd, int64_t first, int64_t last);

// One group's record looked up and written back through one open of its catalog, for a store
// that holds the catalog's PathLock from the lookup to the write-back. The thread keeps the
// catalogs it used last open, with the place where each group was found (checked by its name
// before it is relied on), so that the next store into a busy group costs one read of its record.
struct KeptCatalogFile;

struct KeptFile;

class CatalogGroupFile {
 public:
  explicit CatalogGroupFile(std::string_view groupName);
  ~CatalogGroupFile();
  CatalogGroupFile(const CatalogGroupFile&) = delete;
  CatalogGroupFile& operator=(const CatalogGroupFile&) = delete;
  // The group's record as the catalog holds it now (where it was found before, or searched
  // again when another write moved it); false when the catalog or the group is missing.
  bool Find(GroupRecord& record);
  // Overwrites the group's record where the last Find found it; the catalog must not have been
  // changed since.
  bool Write(const GroupRecord& record);
  bool Found() const { return found_ >= 0; }

 private:
  std::string name_, path_;
  std::shared_ptr<KeptFile> kept_;  // kept open for the process (common/keptfile)
  int fd_ = -1;
  int64_t found_ = -1;
};

// Record-level access shared with the article database: the catalog as a SortedRecords file
// keyed by the name.
namespace catalogfile {
int64_t Records(int fd);
bool Read(int fd, int64_t index, uint8_t* record);
bool Write(int fd, int64_t index, const uint8_t* record);
// Moves records slot..n-1 up by one and writes the record at slot.
bool InsertAt(int fd, int64_t n, int64_t slot, const uint8_t* record);
// Halves while more than 15 records remain, then scans: index of the (first) record of the name or
// -1. `lo`/`hi` receive the final window.
int64_t Find(int fd, std::string_view name, int64_t* lo = nullptr, int64_t* hi = nullptr);
// Index of the first record whose name does not compare below the name.
int64_t LowerBound(int fd, int64_t n, std::string_view name);
}  // namespace catalogfile

}  // namespace bvk
