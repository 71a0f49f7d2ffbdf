/*
 * Stores and reads the per-feed, per-kind time stamps of stamp.dat through a RecordTable built
 * over a fixed byte layout. Layout() maps each StampRecord field to its offset in the 144-byte
 * record, and Stamps() binds that layout to the file; both are function-local statics built on
 * first use. StoreStamp changes the first matching record through ChangeFirst, and QueryStamp
 * loads the whole file and takes the first match. Matching compares the kind exactly and the name
 * without case.
 */
#include "common/stamprecord.h"

#include <algorithm>
#include <vector>

#include "common/recordlayout.h"
#include "common/recordtable.h"
#include "common/textutil.h"

namespace bvk {

namespace {

const RecordLayout<StampRecord>& Layout() {
  using S = StampRecord;
  // The fields follow each other without gaps: the name at 0-127, kind and pending as 4-byte
  // fields at 128 and 132, then stamp 0 at 136 and stamp 1 at 140, which together fill
  // kStampRecordSize.
  static const RecordLayout<S> layout(kStampRecordSize, {
                                                            {&S::feedName, 0, 128},
                                                            {&S::kind, 128, 4},
                                                            {&S::pending, 132, 4},
                                                            {DosStampField<S>{&S::stamp, 0}, 136, 4},
                                                            {DosStampField<S>{&S::stamp, 1}, 140, 4},
                                                        });
  return layout;
}

const RecordTable<StampRecord>& Stamps() {
  static const RecordTable<StampRecord> table("stamp.dat", Layout());
  return table;
}

// The same feed name (ignoring case) and the same kind.
bool Matches(const StampRecord& r, std::string_view feedName, uint32_t kind) {
  return r.kind == kind && EqualsNoCase(r.feedName, feedName);
}

}  // namespace

std::string EncodeStampRecord(const StampRecord& record) { return Layout().EncodeText(record); }
StampRecord DecodeStampRecord(std::string_view bytes) { return Layout().Decode(bytes); }

std::string StampFilePath() { return Stamps().Path(); }

bool StoreStamp(std::string_view feedName, uint32_t kind, int which, uint16_t dosDate, uint16_t dosTime) {
  // Any non-zero `which` selects stamp 1, so which == 5 writes the same slot as which == 1.
  const int slot = which == 0 ? 0 : 1;
  StampRecord added;
  added.feedName = std::string(feedName);
  added.kind = kind;
  added.pending = 1;
  added.stamp[slot] = {dosDate, dosTime};
  return Stamps().ChangeFirst([&](const StampRecord& r) { return Matches(r, feedName, kind); },
                              [&](StampRecord& r) { r.stamp[slot] = {dosDate, dosTime}; }, added);
}

bool QueryStamp(std::string_view feedName, uint32_t kind, int which, DosDateTime& out) {
  // Cleared first, so both a missing record and a failed load leave a zero stamp.
  out = {};
  std::vector<StampRecord> records;
  if (!Stamps().Load(records)) return false;
  auto it = std::find_if(records.begin(), records.end(),
                         [&](const StampRecord& r) { return Matches(r, feedName, kind); });
  if (it != records.end()) out = it->stamp[which == 0 ? 0 : 1];
  return true;
}

}  // namespace bvk
