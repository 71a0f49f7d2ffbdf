#pragma once
// feeds.dat: one fixed-size record per pull, push, import or export feed and per client entry.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

constexpr size_t kFeedRecordSize = 9108;
constexpr size_t kShortFeedRecordSize = 2132;  // older form, list 1024 wide; the installer's

namespace feedflags {
// Kinds: exactly one is set.
constexpr uint32_t kPull = 0x1;
constexpr uint32_t kPush = 0x2;
constexpr uint32_t kClient = 0x4;
constexpr uint32_t kImport = 0x8;
constexpr uint32_t kExport = 0x4000;
constexpr uint32_t kKinds = kPull | kPush | kClient | kImport;
// Options; the meaning depends on the kind.
constexpr uint32_t kLogin = 0x10;          // pull/push: log in to the peer; client: login required
constexpr uint32_t kDialUp = 0x20;         // pull/push: dial first; import: rnews batches
constexpr uint32_t kBodyOnDemand = 0x40;
constexpr uint32_t kHeadersOnly = 0x80;
constexpr uint32_t kArticleLimit = 0x100;
constexpr uint32_t kNoPosting = 0x200;     // import: keep the imported files
constexpr uint32_t kGroupDescriptions = 0x400;
constexpr uint32_t kIhave = 0x800;
constexpr uint32_t kModeReader = 0x1000;   // client: server mode not accepted
constexpr uint32_t kCreateGroups = 0x2000;
constexpr uint32_t kNoHeaderCheck = 0x8000;
constexpr uint32_t kSubgroupsOnly = 0x10000;
constexpr uint32_t kChanged = 0x1000000;   // the applet's change mark; readers ignore it
}  // namespace feedflags

struct FeedRecord {
  std::string name;          // 128: peer host; client entry: ";"-joined address patterns
  int32_t port = 0;
  std::string description;   // 128
  std::string login;         // 50
  std::string password;      // 50, clear in memory
  std::string dialEntry;     // 128; import feed: the file mask
  std::string dialUser;      // 50
  std::string dialPassword;  // 50, clear in memory
  std::string schedule;      // 512, ";"-joined timer strings
  std::string list;          // 8000: group patterns, admitted users and groups, or a directory
  int32_t articleLimit = 0;
  uint32_t flags = 0;
  // A stored password is protected with a key this machine lacks; the affected field holds
  // the stored form so that writing the record back keeps it.
  bool secretUnreadable = false;
};

// Record bytes with every field as it is in memory (no password protection).
std::string EncodeFeedRecord(const FeedRecord& record);
std::string EncodeShortFeedRecord(const FeedRecord& record);
FeedRecord DecodeFeedRecord(std::string_view bytes);
FeedRecord DecodeShortFeedRecord(std::string_view bytes);

// The stored (protected) form of the record's passwords and back; false when a password cannot
// be protected, or cannot be recovered (then `secretUnreadable` is set).
bool ProtectFeedPasswords(FeedRecord& record);
bool RecoverFeedPasswords(FeedRecord& record);

std::string FeedsFilePath();

// Every record of feeds.dat with its passwords recovered; false when the file cannot be read.
bool LoadFeedRecords(std::vector<FeedRecord>& records);

// By name (ignoring case) or by 0-based record number. Not found gives false and an empty record.
bool FindFeedRecord(std::string_view name, FeedRecord& out);
bool FindFeedRecord(int64_t number, FeedRecord& out);

// A feed is its name and its kind: one peer may have a pull, a push and an import feed and a
// client entry side by side. "ADD" / "EDIT" (ignoring case): overwrite the first record of that
// name and kind or append; "DELETE": remove the records of that name and kind, or of that name
// whatever their kind when the record carries no kind. The file is created when missing. False
// for any other action and for every failure; the file is then unchanged.
bool StoreFeedRecord(std::string_view action, const FeedRecord& record);

}  // namespace bvk
