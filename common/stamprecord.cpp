#include "common/stamprecord.h"

#include "common/recordcodec.h"
#include "common/recordfile.h"
#include "common/textutil.h"

#include <vector>

namespace bvk {

std::string EncodeStampRecord(const StampRecord& r) {
  RecordWriter w(kStampRecordSize);
  w.Text(r.feedName, 128);
  w.U32(r.kind);
  w.U32(r.pending);
  for (const auto& s : r.stamp) {
    w.U16(s.date);
    w.U16(s.time);
  }
  return std::string(w.Data().begin(), w.Data().end());
}

StampRecord DecodeStampRecord(std::string_view bytes) {
  RecordReader rd(bytes.data(), bytes.size());
  StampRecord r;
  r.feedName = rd.Text(128);
  r.kind = rd.U32();
  r.pending = rd.U32();
  for (auto& s : r.stamp) {
    s.date = rd.U16();
    s.time = rd.U16();
  }
  return r;
}

std::string StampFilePath() { return ConfigFile("stamp.dat"); }

bool StoreStamp(std::string_view feedName, uint32_t kind, int which, uint16_t dosDate, uint16_t dosTime) {
  const int slot = which == 0 ? 0 : 1;
  return UpdateRecords(StampFilePath(), kStampRecordSize, [&](std::vector<std::string>& records) {
    for (auto& bytes : records) {
      StampRecord r = DecodeStampRecord(bytes);
      if (r.kind != kind || !EqualsNoCase(r.feedName, feedName)) continue;
      r.stamp[slot] = {dosDate, dosTime};
      bytes = EncodeStampRecord(r);
      return true;
    }
    StampRecord r;
    r.feedName = std::string(feedName);
    r.kind = kind;
    r.pending = 1;
    r.stamp[slot] = {dosDate, dosTime};
    records.push_back(EncodeStampRecord(r));
    return true;
  });
}

bool QueryStamp(std::string_view feedName, uint32_t kind, int which, DosDateTime& out) {
  out = {};
  std::vector<std::string> records;
  if (!ReadRecords(StampFilePath(), kStampRecordSize, records)) return false;
  for (const auto& bytes : records) {
    StampRecord r = DecodeStampRecord(bytes);
    if (r.kind == kind && EqualsNoCase(r.feedName, feedName)) {
      out = r.stamp[which == 0 ? 0 : 1];
      break;
    }
  }
  return true;
}

}  // namespace bvk
