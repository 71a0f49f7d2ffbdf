#include "common/userrecord.h"

#include "common/recordcodec.h"
#include "common/recordfile.h"
#include "common/recordsecret.h"
#include "common/textutil.h"

namespace bvk {

namespace {

constexpr size_t kAccessOffset = 1586;

std::string Encode(const UserRecord& r, size_t size, size_t accessWidth) {
  RecordWriter w(size);
  w.Text(r.name, 128);
  w.Text(r.password, 50);
  w.Text(r.description, 128);
  w.Text(r.ntAccount, 128);
  w.Text(r.ntDomain, 128);
  w.Text(r.memberOf, 1024);
  w.Text(r.accessList, accessWidth);
  w.U32(r.flags);
  return std::string(w.Data().begin(), w.Data().end());
}

UserRecord Decode(std::string_view bytes, size_t accessWidth) {
  RecordReader rd(bytes.data(), bytes.size());
  UserRecord r;
  r.name = rd.Text(128);
  r.password = rd.Text(50);
  r.description = rd.Text(128);
  r.ntAccount = rd.Text(128);
  r.ntDomain = rd.Text(128);
  r.memberOf = rd.Text(1024);
  rd.Seek(kAccessOffset);
  r.accessList = rd.Text(accessWidth);
  r.flags = rd.U32();
  return r;
}

UserRecord Recovered(std::string_view bytes) {
  UserRecord r = DecodeUserRecord(bytes);
  r.secretUnreadable = !RecoverStoredSecret(r.password, r.password);
  return r;
}

}  // namespace

std::string EncodeUserRecord(const UserRecord& record) { return Encode(record, kUserRecordSize, 8000); }
std::string EncodeShortUserRecord(const UserRecord& record) {
  return Encode(record, kShortUserRecordSize, 1024);
}
UserRecord DecodeUserRecord(std::string_view bytes) { return Decode(bytes, 8000); }
UserRecord DecodeShortUserRecord(std::string_view bytes) { return Decode(bytes, 1024); }

std::string UsersFilePath() { return ConfigFile("users.dat"); }

bool LoadUserRecords(std::vector<UserRecord>& records) {
  records.clear();
  std::vector<std::string> raw;
  if (!ReadRecords(UsersFilePath(), kUserRecordSize, raw)) return false;
  for (const auto& bytes : raw) records.push_back(Recovered(bytes));
  return true;
}

bool FindUserRecord(std::string_view name, UserRecord& out) {
  out = UserRecord{};
  std::vector<UserRecord> records;
  if (!LoadUserRecords(records)) return false;
  for (const auto& r : records) {
    if (EqualsNoCase(r.name, name)) {
      out = r;
      return true;
    }
  }
  return false;
}

bool FindUserRecord(int64_t number, UserRecord& out) {
  out = UserRecord{};
  std::vector<std::string> raw;
  if (number < 0 || !ReadRecords(UsersFilePath(), kUserRecordSize, raw)) return false;
  if (static_cast<uint64_t>(number) >= raw.size()) return false;
  out = Recovered(raw[static_cast<size_t>(number)]);
  return true;
}

bool StoreUserRecord(std::string_view action, const UserRecord& record, AccessListSource accessList) {
  UserRecord stored = record;
  if (!StoredSecretOf(record.password, record.secretUnreadable, stored.password)) return false;
  if (accessList == AccessListSource::kKeepStored) stored.accessList.clear();
  auto keepList = [&](const std::string& old, std::string& replacement) {
    if (accessList != AccessListSource::kKeepStored) return;
    UserRecord merged = DecodeUserRecord(replacement);
    merged.accessList = DecodeUserRecord(old).accessList;
    replacement = EncodeUserRecord(merged);
  };
  return StoreNamedRecord(UsersFilePath(), kUserRecordSize, ParseStoreAction(action),
                          EncodeUserRecord(stored), keepList);
}

}  // namespace bvk
