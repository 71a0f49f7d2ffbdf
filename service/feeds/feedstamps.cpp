/*
 * Reads and changes the feed records of stamp.dat, fixed-size records decoded one at a time. Read
 * scans the whole file and answers from the first record that matches the name and kind mask.
 * SetPending and SetStamps go through Change, which edits that first match or appends a new record
 * within one UpdateRecords call.
 */
#include "service/feeds/feedstamps.h"

#include <functional>
#include <vector>

#include "common/recordfile.h"
#include "common/stamprecord.h"
#include "platform/text.h"

namespace bvk {

namespace {

// Example: a record of kind 2 matches mask 2 or 3 but not mask 1; names compare ignoring case.
bool Matches(const StampRecord& r, std::string_view name, uint32_t kindMask) {
  return (r.kind & kindMask) != 0 && EqualsNoCase(r.feedName, name);
}

// Changes the first matching record, or appends `added`, in one locked update.
bool Change(const std::string& path, std::string_view name, uint32_t kind,
            const std::function<void(StampRecord&)>& change, StampRecord added) {
  return UpdateRecords(path, kStampRecordSize, [&](std::vector<std::string>& records) {
    for (auto& bytes : records) {
      StampRecord r = DecodeStampRecord(bytes);
      if (!Matches(r, name, kind)) continue;
      change(r);
      bytes = EncodeStampRecord(r);
      // Only the first match changes; a later record of the same name and kind stays as it was.
      return true;
    }
    // A new record takes the caller's spelling of the name and the kind exactly as passed.
    added.feedName = std::string(name);
    added.kind = kind;
    records.push_back(EncodeStampRecord(added));
    return true;
  });
}

}  // namespace

std::string FeedStamps::Path() const { return path_.empty() ? StampFilePath() : path_; }

StampAnswer FeedStamps::Read(std::string_view name, uint32_t kindMask, int which) const {
  StampAnswer answer;
  std::vector<std::string> records;
  // No file or an unreadable one gives the default answer: stamp zero, wanted, not pending.
  if (!ReadRecords(Path(), kStampRecordSize, records)) return answer;
  for (const auto& bytes : records) {
    StampRecord r = DecodeStampRecord(bytes);
    if (!Matches(r, name, kindMask)) continue;
    // Any `which` other than 0, e.g. 2, reads stamp 1.
    answer.stamp = r.stamp[which == 0 ? 0 : 1];
    const bool set = answer.stamp.date != 0 || answer.stamp.time != 0;
    // Example: kind 2, date set, pending 0 gives wanted false; a record of kind 3 is always
    // wanted.
    answer.wanted = !(r.kind == 2 && set && r.pending == 0);
    answer.pending = r.pending != 0;
    break;
  }
  return answer;
}

bool FeedStamps::SetPending(std::string_view name, uint32_t kind, uint32_t pending) const {
  StampRecord added;
  added.pending = pending;
  return Change(Path(), name, kind, [&](StampRecord& r) { r.pending = pending; }, added);
}

bool FeedStamps::SetStamps(std::string_view name, uint32_t kind, DosDateTime when,
                           std::optional<uint32_t> pending) const {
  StampRecord added;
  added.pending = pending.value_or(0);
  added.stamp[0] = added.stamp[1] = when;
  return Change(
      Path(), name, kind,
      [&](StampRecord& r) {
        r.stamp[0] = r.stamp[1] = when;
        if (pending) r.pending = *pending;
      },
      added);
}

}  // namespace bvk
