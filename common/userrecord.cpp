/*
 * Reads and writes users.dat records through a fixed byte layout. Lookups and loads go through one
 * static table that recovers each password on read. Stores turn the clear password back into its
 * stored form first. An older, shorter layout differs only in the width of the access list.
 */
#include "common/userrecord.h"

#include "common/recordfile.h"
#include "common/recordlayout.h"
#include "common/recordsecret.h"
#include "common/recordtable.h"

namespace bvk {

namespace {

// The offsets add up field by field: 0 + 128 = 128 for the password, 128 + 50 = 178, and on to 562
// + 1024 = 1586 here. 1586 + 8000 = 9586 for the flags, and 9586 + 4 = 9590 = kUserRecordSize.
constexpr size_t kAccessOffset = 1586;

const RecordLayout<UserRecord>& Layout() {
  using U = UserRecord;
  static const RecordLayout<U> layout(kUserRecordSize, {
                                                           {&U::name, 0, 128},
                                                           {&U::password, 128, 50},
                                                           {&U::description, 178, 128},
                                                           {&U::ntAccount, 306, 128},
                                                           {&U::ntDomain, 434, 128},
                                                           {&U::memberOf, 562, 1024},
                                                           {&U::accessList, kAccessOffset, 8000},
                                                           {&U::flags, 9586, 4},
                                                       });
  return layout;
}

// The older form: the access list 1024 wide.
const RecordLayout<UserRecord>& ShortLayout() {
  // 1586 + 1024 = 2610, and 2610 + 4 for the flags = 2614, the value of kShortUserRecordSize.
  static const RecordLayout<UserRecord> layout = Layout().Narrowed(kAccessOffset, 1024);
  return layout;
}

void RecoverPassword(UserRecord& r) {
  // When recovery fails, the mark tells checks and later stores that the password field still
  // holds the stored form.
  r.secretUnreadable = !RecoverStoredSecret(r.password, r.password);
}

const RecordTable<UserRecord>& Users() {
  static const RecordTable<UserRecord> table("users.dat", Layout(), RecoverPassword);
  return table;
}

}  // namespace

std::string EncodeUserRecord(const UserRecord& record) { return Layout().EncodeText(record); }
std::string EncodeShortUserRecord(const UserRecord& record) { return ShortLayout().EncodeText(record); }
UserRecord DecodeUserRecord(std::string_view bytes) { return Layout().Decode(bytes); }
UserRecord DecodeShortUserRecord(std::string_view bytes) { return ShortLayout().Decode(bytes); }

std::string UsersFilePath() { return Users().Path(); }

bool LoadUserRecords(std::vector<UserRecord>& records) { return Users().Load(records); }
bool FindUserRecord(std::string_view name, UserRecord& out) { return Users().Find(name, out); }
bool FindUserRecord(int64_t number, UserRecord& out) { return Users().Find(number, out); }

bool StoreUserRecord(std::string_view action, const UserRecord& record, AccessListSource accessList) {
  UserRecord stored = record;
  // No write is attempted when the password cannot be put back in stored form; a record marked
  // unreadable passes its stored form through.
  if (!StoredSecretOf(record.password, record.secretUnreadable, stored.password)) return false;
  if (accessList == AccessListSource::kRecord) return Users().Store(ParseStoreAction(action), stored);
  // The callback receives the record already stored and the replacement, and copies the old list
  // into the replacement, so an incoming record without a list never empties one.
  stored.accessList.clear();
  return Users().Store(ParseStoreAction(action), stored,
                       [](const UserRecord& old, UserRecord& replacement) {
                         replacement.accessList = old.accessList;
                       });
}

bool StoreUserAccessList(std::string_view name, std::string_view accessList) {
  // Works on the raw record bytes; records with other names keep their exact bytes.
  return UpdateRecords(Users().Path(), kUserRecordSize, [&](std::vector<std::string>& records) {
    bool found = false;
    for (auto& bytes : records) {
      if (!EqualsNoCase(RecordName(bytes), name)) continue;
      // Layout().Decode, unlike the table, does not recover the password, so re-encoding writes
      // back the same stored form.
      UserRecord stored = Layout().Decode(bytes);
      stored.accessList = accessList;
      bytes = Layout().EncodeText(stored);
      found = true;
    }
    return found;
  });
}

}  // namespace bvk
