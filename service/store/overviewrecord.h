#pragma once
// The records of a group's overview side files, beside its group.dat, as pure codecs:
//
// "overview.idx": a head and then one slot per group.dat record, in group.dat's order, all of
// kOverviewSlotSize bytes (the head takes the place of slot 0, so the file is a plain record file
// for common/recordslots). Slot i stands for group.dat's record i: its number, its date stamp, the
// running maximum of the stamps up to it (which ascends even where a clock went back, so NEWNEWS
// finds its first candidate by a binary search), a hash of the whole record (so a record changed
// in place by another program, say a completed body, is seen), and where its entry lies
// in the data file with a hash of the entry. Every slot and the head carry a check, so a torn write
// (a crash, or a reader beside an in-place rewrite) is seen, never served.
//
// "overview.dat": the entries, appended; an entry holds the article's size, line count and the
// one-line values of the header fields kept for XOVER and XHDR ("name:" then "+value" when the
// article has the field, nothing when it has not), TAB separated. Values never hold a TAB.
//
// The head names the group.dat and the data file it belongs to by their inodes: a group.dat
// replaced by a rename (expiry, a rebuild) or a data file replaced beside it makes the side files
// stale, as does a last slot that does not match group.dat's record at its place.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bvk {

constexpr size_t kOverviewSlotSize = 40;
constexpr const char* kOverviewIndexName = "overview.idx";
constexpr const char* kOverviewDataName = "overview.dat";

// A file's identity: its inode, and its birth time where the file system keeps one, so that a
// group.dat renamed into place on a freed inode of an older one is not taken for that one.
struct OverviewFileId {
  uint64_t inode = 0;
  uint64_t birth = 0;  // nanoseconds, 0 where unknown
  bool operator==(const OverviewFileId&) const = default;
};

struct OverviewHead {
  OverviewFileId list;     // group.dat's
  uint64_t dataInode = 0;  // overview.dat's
  bool operator==(const OverviewHead&) const = default;
};

namespace overviewflags {
constexpr uint32_t kNoEntry = 0x1;  // the article could not be read: XOVER leaves it out
}

struct OverviewSlot {
  int32_t number = 0;
  uint32_t flags = 0;
  uint64_t offset = 0;  // of the entry in the data file
  uint32_t length = 0;
  uint32_t stamp = 0;   // the record's DOS date << 16 | DOS time
  uint32_t latest = 0;  // the largest stamp of this slot and every one before it
  uint32_t recordHash = 0;  // of the record's 172 bytes
  uint32_t dataHash = 0;
  bool operator==(const OverviewSlot&) const = default;
};

using OverviewBytes = std::array<uint8_t, kOverviewSlotSize>;

OverviewBytes EncodeOverviewHead(const OverviewHead& head);
std::optional<OverviewHead> DecodeOverviewHead(const uint8_t* bytes);
OverviewBytes EncodeOverviewSlot(const OverviewSlot& slot);
// None when the bytes fail their check (torn, zeros, not a slot).
std::optional<OverviewSlot> DecodeOverviewSlot(const uint8_t* bytes);

uint32_t OverviewHash(std::string_view bytes);
inline uint32_t OverviewStamp(uint16_t date, uint16_t time) {
  return uint32_t{date} << 16 | time;
}

// The header fields an entry keeps: those of the built-in format and those of `format` (the
// names of overview.fmt), each once, Bytes and Lines left out (they are the size and line count).
std::vector<std::string> OverviewEntryFields(const std::vector<std::string>& format);

// An entry made from an article's header text (up to its empty line), size and line count.
std::string EncodeOverviewEntry(std::string_view header, int64_t size, int64_t lines,
                                const std::vector<std::string>& fields);

struct OverviewEntry {
  int64_t size = 0;
  int64_t lines = 0;
  // name, and the value when the article has the field
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>> fields;
  // None: the entry does not keep the field (the article must be read for it); else whether the
  // article has it, and its value.
  std::optional<std::optional<std::string_view>> Field(std::string_view name) const;
  // The same, the search begun at fields[*hint] and *hint set to where the field was found: a
  // reader of many entries made alike finds each field at the first try.
  std::optional<std::optional<std::string_view>> Field(std::string_view name, size_t* hint) const;
};
// False for bytes that are no entry. The entry points into `bytes`; what it held before goes
// (its room is kept for the next entry).
bool DecodeOverviewEntry(std::string_view bytes, OverviewEntry& entry);

// How many slots, from the first, stand for group.dat's records: the head must name this
// group.dat and data file, and the last slot of those counted must match group.dat's record at
// its place (number and record hash). Slots past group.dat's end (a record taken back) do not
// count; records past the slots (a writer that did not add its slot) are read from the articles.
// None: the side files belong to another group.dat, or do not match it, and must be rebuilt.
struct OverviewMatch {
  std::optional<OverviewHead> head;
  OverviewFileId list;
  uint64_t dataInode = 0;
  int64_t slots = 0, records = 0;
  std::optional<OverviewSlot> lastSlot;  // the slot at min(slots, records) - 1
  int32_t lastNumber = 0;                // group.dat's record there
  uint32_t lastRecordHash = 0;
};
std::optional<int64_t> UsableOverviewSlots(const OverviewMatch& m);

}  // namespace bvk
