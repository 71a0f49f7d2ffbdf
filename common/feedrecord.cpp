#include "common/feedrecord.h"

#include "common/recordcodec.h"
#include "common/recordfile.h"
#include "common/recordsecret.h"
#include "common/textutil.h"

namespace bvk {

namespace {

constexpr size_t kListOffset = 1100;

std::string Encode(const FeedRecord& r, size_t size, size_t listWidth) {
  RecordWriter w(size);
  w.Text(r.name, 128);
  w.I32(r.port);
  w.Text(r.description, 128);
  w.Text(r.login, 50);
  w.Text(r.password, 50);
  w.Text(r.dialEntry, 128);
  w.Text(r.dialUser, 50);
  w.Text(r.dialPassword, 50);
  w.Text(r.schedule, 512);
  w.Text(r.list, listWidth);
  w.I32(r.articleLimit);
  w.U32(r.flags);
  return std::string(w.Data().begin(), w.Data().end());
}

FeedRecord Decode(std::string_view bytes, size_t listWidth) {
  RecordReader rd(bytes.data(), bytes.size());
  FeedRecord r;
  r.name = rd.Text(128);
  r.port = rd.I32();
  r.description = rd.Text(128);
  r.login = rd.Text(50);
  r.password = rd.Text(50);
  r.dialEntry = rd.Text(128);
  r.dialUser = rd.Text(50);
  r.dialPassword = rd.Text(50);
  r.schedule = rd.Text(512);
  rd.Seek(kListOffset);
  r.list = rd.Text(listWidth);
  r.articleLimit = rd.I32();
  r.flags = rd.U32();
  return r;
}

FeedRecord Recovered(std::string_view bytes) {
  FeedRecord r = DecodeFeedRecord(bytes);
  RecoverFeedPasswords(r);
  return r;
}

}  // namespace

std::string EncodeFeedRecord(const FeedRecord& record) { return Encode(record, kFeedRecordSize, 8000); }
std::string EncodeShortFeedRecord(const FeedRecord& record) {
  return Encode(record, kShortFeedRecordSize, 1024);
}
FeedRecord DecodeFeedRecord(std::string_view bytes) { return Decode(bytes, 8000); }
FeedRecord DecodeShortFeedRecord(std::string_view bytes) { return Decode(bytes, 1024); }

bool ProtectFeedPasswords(FeedRecord& record) {
  const bool keep = record.secretUnreadable;
  return StoredSecretOf(record.password, keep, record.password) &&
         StoredSecretOf(record.dialPassword, keep, record.dialPassword);
}

bool RecoverFeedPasswords(FeedRecord& record) {
  bool ok = RecoverStoredSecret(record.password, record.password);
  ok = RecoverStoredSecret(record.dialPassword, record.dialPassword) && ok;
  record.secretUnreadable = !ok;
  return ok;
}

std::string FeedsFilePath() { return ConfigFile("feeds.dat"); }

bool LoadFeedRecords(std::vector<FeedRecord>& records) {
  records.clear();
  std::vector<std::string> raw;
  if (!ReadRecords(FeedsFilePath(), kFeedRecordSize, raw)) return false;
  for (const auto& bytes : raw) records.push_back(Recovered(bytes));
  return true;
}

bool FindFeedRecord(std::string_view name, FeedRecord& out) {
  out = FeedRecord{};
  std::vector<FeedRecord> records;
  if (!LoadFeedRecords(records)) return false;
  for (const auto& r : records) {
    if (EqualsNoCase(r.name, name)) {
      out = r;
      return true;
    }
  }
  return false;
}

bool FindFeedRecord(int64_t number, FeedRecord& out) {
  out = FeedRecord{};
  std::vector<std::string> raw;
  if (number < 0 || !ReadRecords(FeedsFilePath(), kFeedRecordSize, raw)) return false;
  if (static_cast<uint64_t>(number) >= raw.size()) return false;
  out = Recovered(raw[static_cast<size_t>(number)]);
  return true;
}

bool StoreFeedRecord(std::string_view action, const FeedRecord& record) {
  FeedRecord stored = record;
  if (!ProtectFeedPasswords(stored)) return false;
  return StoreNamedRecord(FeedsFilePath(), kFeedRecordSize, ParseStoreAction(action),
                          EncodeFeedRecord(stored));
}

}  // namespace bvk
