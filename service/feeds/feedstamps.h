#pragma once
// The feed runs' and the push marking's use of stamp.dat. A record is found by feed name
// (ignoring case) and a kind sharing a bit with the one asked for. Every change is one locked
// read-modify-write that lands by an atomic rename, so the two stamps of a run move together
// and a killed process leaves the old file or the new one, never a torn one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/time.h"

namespace bvk {

struct StampAnswer {
  DosDateTime stamp;    // zero when there is no record (or no file)
  // False only for a push record (kind exactly 2) whose stamp is set and that has nothing
  // pending: for push feeds, "articles wait or the feed never ran".
  bool wanted = true;
  bool pending = false;  // the record's pending field (false without a record)
};

class FeedStamps {
 public:
  // stamp.dat of the settings' ConfigPath at each use, or the given file.
  FeedStamps() = default;
  explicit FeedStamps(std::string path) : path_(std::move(path)) {}

  std::string Path() const;

  // Stamp 0 (which == 0) or stamp 1 of the first record of the name whose kind shares a bit
  // with the mask.
  StampAnswer Read(std::string_view name, uint32_t kindMask, int which) const;

  // The marking of a push feed: pending 1, stamps as they are (a new record: both zero).
  bool MarkPending(std::string_view name) const { return SetPending(name, 2, 1); }
  bool SetPending(std::string_view name, uint32_t kind, uint32_t pending) const;
  // Both stamps to `when` in one change; the pending field too when one is given. A new record
  // gets the pending value or 0.
  bool SetStamps(std::string_view name, uint32_t kind, DosDateTime when,
                 std::optional<uint32_t> pending) const;

 private:
  std::string path_;  // empty: the settings' stamp.dat
};

}  // namespace bvk
