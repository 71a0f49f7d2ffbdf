#pragma once
// stamp.dat: the two time stamps (GMT, DOS date and time; zero = never) of each feed and kind.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/time.h"

namespace bvk {

constexpr size_t kStampRecordSize = 144;

struct StampRecord {
  std::string feedName;  // 128
  uint32_t kind = 0;     // 1 pull, 2 push, 8 import, 0x4000 export
  uint32_t pending = 0;  // non-zero while new local articles wait to be pushed
  DosDateTime stamp[2];  // 0: new groups since; 1: new articles since
};

std::string EncodeStampRecord(const StampRecord& record);
StampRecord DecodeStampRecord(std::string_view bytes);

std::string StampFilePath();

// Sets stamp 0 (which == 0) or stamp 1 of the record of that name (ignoring case) and that kind;
// appends a record with pending 1 and the other stamp zero when there is none. The file is
// created when missing. False when the file cannot be written.
bool StoreStamp(std::string_view feedName, uint32_t kind, int which, uint16_t dosDate, uint16_t dosTime);

// Stamp 0 or 1 of the first record of that name and kind; zero when there is none. False (no
// answer) when the file cannot be read.
bool QueryStamp(std::string_view feedName, uint32_t kind, int which, DosDateTime& out);

}  // namespace bvk
