/*
 * ManagerRoot builds a private tree under its TestRoot, points the service settings' group, news
 * and config paths into it, and stores those settings so later reads of the settings find the same
 * paths. The catalog helpers then write and read group files as fixed-size encoded records placed
 * back to back, and the user helpers go through the shared user-record encoder and loader.
 * GroupDir and ConfigDir read the current settings, so they depend on the constructor having
 * stored them first.
 */
#include "groupmgr/tests/groupmgr_fixture.h"

#include "common/settings.h"
#include "platform/fs.h"

namespace bvk::groupmgr::testing {

ManagerRoot::ManagerRoot() {
  // Stored in the hive, so that the manager's own reading of the settings finds them.
  ServiceSettings settings = *Settings();
  settings.GroupPath = root_.Under("/var/lib/brantovik/groups");
  settings.NewsPath = root_.Under("/var/lib/brantovik/news");
  settings.ConfigPath = root_.Under("/etc/brantovik");
  settings.ExpirationTime = 5;
  settings.RemoteServer.clear();
  settings.RemoteLogin.clear();
  settings.RemotePass.clear();
  MakeDirectories(settings.ConfigPath);
  ReplaceSettings(settings);
  // Writing and then reading back makes the in-memory settings the values the stored copy returns.
  WriteParameters();
  ReadParameters();
  // These directories come from the reloaded settings, so they are the paths just stored under
  // root_.
  MakeDirectories(GroupDir());
  MakeDirectories(ConfigDir());
}

std::string ManagerRoot::GroupDir() const { return Settings()->GroupPath; }
std::string ManagerRoot::ConfigDir() const { return Settings()->ConfigPath; }

GroupRecord ManagerRoot::Newsgroup(const std::string& name, int32_t count) {
  GroupRecord g;
  g.name = name;
  g.description = "about " + name;
  g.flags = groupflags::kNewsgroup | groupflags::kPosting;
  g.count = count;
  g.lastNumber = count;
  // An empty group gets low = high = 0; for count 3 the range is 1..3, lastNumber 3 and bytes
  // 3000.
  g.low = count ? 1 : 0;
  g.high = count;
  g.bytes = count * 1000;
  g.createdDate = 0x2d8e;  // 14.12.2002
  g.createdTime = 0x68a0;
  return g;
}

void ManagerRoot::WriteCatalog(const std::string& file, const std::vector<GroupRecord>& records) const {
  std::string bytes;
  for (const auto& r : records) {
    auto enc = EncodeGroupRecord(r);
    // Records are appended in the given order with no separator, so the file size is a whole
    // multiple of the encoded record size.
    bytes.append(reinterpret_cast<const char*>(enc.data()), enc.size());
  }
  WriteFileAtomic(JoinPath(GroupDir(), file), bytes);
}

std::vector<GroupRecord> ManagerRoot::ReadCatalog(const std::string& file) const {
  std::vector<GroupRecord> out;
  auto bytes = ReadWholeFile(JoinPath(GroupDir(), file));
  // A missing file leaves bytes empty and gives no records; a trailing partial record is dropped,
  // so 2.5 records' worth of bytes reads as 2.
  for (size_t i = 0; bytes && i + kGroupRecordSize <= bytes->size(); i += kGroupRecordSize) {
    out.push_back(DecodeGroupRecord(reinterpret_cast<const uint8_t*>(bytes->data() + i)));
  }
  return out;
}

std::optional<std::string> ManagerRoot::Bytes(const std::string& path) const { return ReadWholeFile(path); }

void ManagerRoot::WriteUsers(const std::vector<UserRecord>& users) const {
  std::string bytes;
  for (const auto& u : users) bytes += EncodeUserRecord(u);
  WriteFileAtomic(UsersFilePath(), bytes);
}

std::vector<UserRecord> ManagerRoot::ReadUsers() const {
  std::vector<UserRecord> users;
  // Users are read back through LoadUserRecords rather than decoded here.
  LoadUserRecords(users);
  return users;
}

UserRecord ManagerRoot::User(const std::string& name, const std::string& accessList, uint32_t flags) {
  UserRecord u;
  u.name = name;
  // Password and description are derived from the name, so each user's fields differ without being
  // passed in.
  u.password = "pw-" + name;
  u.description = "user " + name;
  u.accessList = accessList;
  u.flags = flags;
  return u;
}

}  // namespace bvk::groupmgr::testing
