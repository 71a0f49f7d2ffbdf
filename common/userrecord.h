#pragma once
// users.dat: one fixed-size record per user or user group, looked up by name or by record number.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

constexpr size_t kUserRecordSize = 9590;
constexpr size_t kShortUserRecordSize = 2614;  // older form, access list 1024 wide

namespace userflags {
constexpr uint32_t kGroup = 0x1;          // a user group; groups cannot log in
constexpr uint32_t kNtSecurity = 0x2;     // members of a Unix group log on with their own password
constexpr uint32_t kRestricted = 0x4;     // only from hosts whose client entry names the user
constexpr uint32_t kAdministrator = 0x8;  // may open the administration channel
constexpr uint32_t kChanged = 0x1000000;  // the applet's change mark; readers ignore it
}  // namespace userflags

struct UserRecord {
  std::string name;         // 128
  std::string password;     // 50, clear in memory
  std::string description;  // 128
  std::string ntAccount;    // 128: the account group of a group with flag 0x2
  std::string ntDomain;     // 128
  std::string memberOf;     // 1024, ";"-joined group names
  std::string accessList;   // 8000, ";"-joined newsgroup patterns, "!" denies
  uint32_t flags = 0;
  // The stored password is protected with a key this machine lacks: it cannot be checked, and
  // `password` holds the stored form so that writing the record back keeps it.
  bool secretUnreadable = false;
};

// Record bytes with every field as it is in memory (no password protection).
std::string EncodeUserRecord(const UserRecord& record);
std::string EncodeShortUserRecord(const UserRecord& record);
UserRecord DecodeUserRecord(std::string_view bytes);
UserRecord DecodeShortUserRecord(std::string_view bytes);

std::string UsersFilePath();

// Every record of users.dat with its password recovered; false when the file cannot be read.
bool LoadUserRecords(std::vector<UserRecord>& records);

// By name (ignoring case) or by 0-based record number. Not found gives false and an empty record.
bool FindUserRecord(std::string_view name, UserRecord& out);
bool FindUserRecord(int64_t number, UserRecord& out);

enum class AccessListSource {
  kRecord,      // the record's own access list is stored
  kKeepStored,  // the record came without one (a USER line): a replaced record keeps its list
};

// "ADD" / "EDIT" (ignoring case): overwrite the first record of that name or append; "DELETE":
// remove every record of that name. The file is created when missing. False for any other
// action and for every failure; the file is then unchanged.
bool StoreUserRecord(std::string_view action, const UserRecord& record,
                     AccessListSource accessList = AccessListSource::kRecord);

// Replaces only the access list of every record of that name (ignoring case) as the file holds
// it now; every other byte stays. False when no record has the name or the file cannot be
// changed.
bool StoreUserAccessList(std::string_view name, std::string_view accessList);

}  // namespace bvk
