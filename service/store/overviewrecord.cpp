/*
 * Encodes and decodes the side files' fixed-size head and slots and their TAB-separated entries,
 * and decides how many slots still stand for group.dat. Each 40-byte head or slot ends in a 4-byte
 * check over its first 36 bytes, written by Seal and tested by Sealed, and decoding refuses
 * anything that fails it. Integers are stored lowest byte first, byte by byte, whatever the host's
 * order. Entries are built from the field list of OverviewEntryFields, and DecodeOverviewEntry
 * reads them back as views into the caller's bytes, which Field then searches.
 */
#include "service/store/overviewrecord.h"

#include <charconv>
#include <cstring>

#include "common/textutil.h"
#include "service/store/overview.h"

namespace bvk {

namespace {

// Marks the head; DecodeOverviewSlot refuses any 40 bytes that begin with it, so the head in place
// of slot 0 is never taken for a slot.
constexpr char kHeadMagic[8] = {'B', 'V', 'K', 'O', 'V', 'I', 'X', '1'};
// The check takes the last four bytes and covers bytes 0 to 35, never itself.
constexpr size_t kCheckAt = kOverviewSlotSize - 4;

// Lowest byte first: Put<uint32_t>(at, 0x01020304) writes 04 03 02 01.
template <typename T>
void Put(uint8_t* at, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

// Only the low sizeof(T) bytes are read, so an int32_t number written negative by Put comes back
// negative after the cast.
template <typename T>
T Get(const uint8_t* at) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t{at[i]} << (8 * i);
  return static_cast<T>(v);
}

// A check that an all-zero slot fails: zeros are what a crash leaves of an unwritten tail.
uint32_t CheckOf(const uint8_t* bytes) {
  return OverviewHash(std::string_view(reinterpret_cast<const char*>(bytes), kCheckAt)) ^ 0x5a5a5a5a;
}

void Seal(OverviewBytes& b) { Put<uint32_t>(b.data() + kCheckAt, CheckOf(b.data())); }

bool Sealed(const uint8_t* bytes) { return Get<uint32_t>(bytes + kCheckAt) == CheckOf(bytes); }

}  // namespace

uint32_t OverviewHash(std::string_view bytes) {
  // Eight bytes a step: the readers hash every entry and record they serve.
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
  // The length is mixed in because the tail is padded with zeros: without it, "ab" and "ab"
  // followed by a zero byte would hash alike.
  uint64_t h = 0x243f6a8885a308d3ull ^ (bytes.size() * kMul);
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  if (at < bytes.size()) std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
  h = (h ^ tail) * kMul;
  // Folds the high half down so that it reaches the 32 bits returned.
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

OverviewBytes EncodeOverviewHead(const OverviewHead& head) {
  OverviewBytes b{};
  std::memcpy(b.data(), kHeadMagic, sizeof kHeadMagic);
  // Head layout: magic at 0, group.dat's inode at 8, overview.dat's inode at 16, group.dat's birth
  // at 24, check at 36; bytes 32 to 35 stay zero.
  Put<uint64_t>(b.data() + 8, head.list.inode);
  Put<uint64_t>(b.data() + 16, head.dataInode);
  Put<uint64_t>(b.data() + 24, head.list.birth);
  Seal(b);
  return b;
}

std::optional<OverviewHead> DecodeOverviewHead(const uint8_t* bytes) {
  if (std::memcmp(bytes, kHeadMagic, sizeof kHeadMagic) != 0 || !Sealed(bytes)) return std::nullopt;
  // The birth is read from 24, although the struct lists it beside the inode from 8.
  return OverviewHead{{Get<uint64_t>(bytes + 8), Get<uint64_t>(bytes + 24)}, Get<uint64_t>(bytes + 16)};
}

OverviewBytes EncodeOverviewSlot(const OverviewSlot& s) {
  OverviewBytes b{};
  // Slot layout: number 0, flags 4, offset 8, length 16, stamp 20, latest 24, record hash 28,
  // entry hash 32, check 36.
  Put<int32_t>(b.data(), s.number);
  Put<uint32_t>(b.data() + 4, s.flags);
  Put<uint64_t>(b.data() + 8, s.offset);
  Put<uint32_t>(b.data() + 16, s.length);
  Put<uint32_t>(b.data() + 20, s.stamp);
  Put<uint32_t>(b.data() + 24, s.latest);
  Put<uint32_t>(b.data() + 28, s.recordHash);
  Put<uint32_t>(b.data() + 32, s.dataHash);
  Seal(b);
  return b;
}

std::optional<OverviewSlot> DecodeOverviewSlot(const uint8_t* b) {
  if (!Sealed(b) || std::memcmp(b, kHeadMagic, sizeof kHeadMagic) == 0) return std::nullopt;
  OverviewSlot s;
  s.number = Get<int32_t>(b);
  s.flags = Get<uint32_t>(b + 4);
  s.offset = Get<uint64_t>(b + 8);
  s.length = Get<uint32_t>(b + 16);
  s.stamp = Get<uint32_t>(b + 20);
  s.latest = Get<uint32_t>(b + 24);
  s.recordHash = Get<uint32_t>(b + 28);
  s.dataHash = Get<uint32_t>(b + 32);
  return s;
}

std::vector<std::string> OverviewEntryFields(const std::vector<std::string>& format) {
  std::vector<std::string> fields;
  auto add = [&](const std::string& name) {
    // A name holding a colon, TAB or line end would break the "name:" and TAB framing of an entry.
    if (name.empty() || name.find_first_of(":\t\r\n") != std::string::npos) return;
    if (EqualsNoCase(name, "Bytes") || EqualsNoCase(name, "Lines")) return;
    // Compared without case, so the first spelling met is kept, and the built-in fields come
    // first.
    for (const auto& f : fields) {
      if (EqualsNoCase(f, name)) return;
    }
    fields.push_back(name);
  };
  for (const OverviewField& f : ParseOverviewFormat(kBuiltInOverviewFormat)) add(f.name);
  for (const std::string& name : format) add(name);
  return fields;
}

std::string EncodeOverviewEntry(std::string_view header, int64_t size, int64_t lines,
                                const std::vector<std::string>& fields) {
  // Sizes 1234 and 20 with Subject "Hi" and no From give "1234\t20\tSubject:+Hi\tFrom:"; the '+'
  // tells an empty value from a missing field.
  std::string entry = std::to_string(size) + '\t' + std::to_string(lines);
  for (const std::string& name : fields) {
    entry += '\t';
    entry += name;
    entry += ':';
    if (auto value = OverviewHeaderValue(header, name)) {
      entry += '+';
      entry += *value;
    }
  }
  return entry;
}

bool DecodeOverviewEntry(std::string_view bytes, OverviewEntry& entry) {
  entry.size = 0;
  entry.lines = 0;
  entry.fields.clear();
  if (bytes.empty()) return false;
  // One pass over the bytes: readers decode every entry they serve.
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  auto pieceEnd = [&] {
    const void* tab = std::memchr(at, '\t', static_cast<size_t>(end - at));
    return tab ? static_cast<const char*>(tab) : end;
  };
  auto number = [&](int64_t& out) {
    const char* stop = pieceEnd();
    const auto [last, error] = std::from_chars(at, stop, out);
    if (error != std::errc() || last != stop) return false;
    at = stop;
    return true;
  };
  // A TAB must follow the size, while the line count may end the entry when no fields are kept.
  if (!number(entry.size) || at == end) return false;
  ++at;
  if (!number(entry.lines)) return false;
  while (at != end) {
    ++at;  // the TAB before the field
    const char* stop = pieceEnd();
    const void* colonAt = std::memchr(at, ':', static_cast<size_t>(stop - at));
    // The name ends at the first colon, so a value may hold colons; an empty name is no entry.
    if (!colonAt || colonAt == at) return false;
    const auto* colon = static_cast<const char*>(colonAt);
    const std::string_view name(at, static_cast<size_t>(colon - at));
    if (colon + 1 == stop) {
      entry.fields.emplace_back(name, std::nullopt);
    } else {
      // After the colon there is either nothing or '+'; anything else is no entry.
      if (colon[1] != '+') return false;
      entry.fields.emplace_back(name, std::string_view(colon + 2, static_cast<size_t>(stop - colon - 2)));
    }
    at = stop;
  }
  return true;
}

std::optional<std::optional<std::string_view>> OverviewEntry::Field(std::string_view name) const {
  size_t hint = 0;
  return Field(name, &hint);
}

std::optional<std::optional<std::string_view>> OverviewEntry::Field(std::string_view name,
                                                                    size_t* hint) const {
  // A trailing colon is dropped, so "Subject:" finds "Subject".
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  // An entry names each field once (OverviewEntryFields), so the one at the hint is the one.
  if (*hint < fields.size() && (fields[*hint].first == name || EqualsNoCase(fields[*hint].first, name))) {
    return fields[*hint].second;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (EqualsNoCase(fields[i].first, name)) {
      *hint = i;
      return fields[i].second;
    }
  }
  // None, with *hint unchanged: the entry does not keep the field.
  return std::nullopt;
}

std::optional<int64_t> UsableOverviewSlots(const OverviewMatch& m) {
  if (!m.head || m.head->list != m.list || m.head->dataInode != m.dataInode) {
    return std::nullopt;
  }
  const int64_t usable = std::min(m.slots, m.records);
  // With no slots or no records, nothing needs to match: zero usable slots, still not stale.
  if (usable <= 0) return 0;
  // Slots 10 and records 8 give 8 when slot 7 carries record 7's number and hash.
  if (!m.lastSlot || m.lastSlot->number != m.lastNumber || m.lastSlot->recordHash != m.lastRecordHash) {
    return std::nullopt;
  }
  return usable;
}

}  // namespace bvk
