#pragma once
// The record lines of the administration channel, shared by the service and the tools: users,
// feeds, group listings, settings, the system line, stamps, lists and directory entries.
// One parse rule for every line: trailing CR and LF removed, "|"-separated fields, blanks before a
// field skipped, text cut to its field's width, numbers decimal with an optional sign (read as far
// as they go, "x" reads 0), missing fields empty or 0. Nothing is escaped, so:
// - the service's producers (Format*) write a blank for a "|", CR or LF inside a stored text and
//   leave out list items holding one;
// - the request writers (*Request) refuse a field holding one (nullopt).
// Parsers refuse (false) a number that does not fit its field, and a field holding CR or LF.
// Lines are built "field|field|...|" with CR LF unless said otherwise.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/catalog.h"
#include "common/feedrecord.h"
#include "common/settings.h"
#include "common/userrecord.h"

namespace bvk {

constexpr size_t kUserLineFields = 7;
constexpr size_t kFeedLineFields = 12;
constexpr size_t kGroupLineFields = 19;  // listing: level name + the 18 fields of a store
constexpr size_t kGroupStoreFields = 18;
constexpr size_t kSettingsLineFields = 21;
// The most a GETSTREAM FILE reply carries of a log: a larger log is fetched piece by piece from
// growing offsets, so that every reply fits the tools' 64 KiB reply limit.
constexpr size_t kLogPieceBytes = 32 * 1024;
constexpr size_t kLevelNameWidth = 32;

// ---- the parse rule ----

// The fields of a line. The parse ends at the end of the text, at a CR or LF where a field would
// begin, or after a field without "|" behind it.
std::vector<std::string_view> SplitRecordLine(std::string_view line);
// A text field cut to width - 1 bytes (never inside a UTF-8 character).
std::string RecordText(std::string_view field, size_t width);
// A decimal with an optional sign as far as it goes; nullopt when it does not fit [min, max].
std::optional<int64_t> RecordNumber(std::string_view field, int64_t min, int64_t max);
// Whether a text can travel as one field.
bool IsFieldSafe(std::string_view text);

// ---- USER: name, password, description, NT account, NT domain, member-of, flags ----

std::string FormatUserLine(const UserRecord& record);
// "<action>|" and the 7 fields, without the command words and the line end.
std::optional<std::string> UserRequestFields(std::string_view action, const UserRecord& record);
// The 7 fields into a cleared record (its access list stays empty).
bool ParseUserFields(const std::vector<std::string_view>& fields, UserRecord& out);
bool ParseUserLine(std::string_view line, UserRecord& out);

// ---- FEED: name, port, description, login, password, dial entry, dial user, dial password,
// schedule, list, article limit, flags ----

std::string FormatFeedLine(const FeedRecord& record);
std::optional<std::string> FeedRequestFields(std::string_view action, const FeedRecord& record);
bool ParseFeedFields(const std::vector<std::string_view>& fields, FeedRecord& out);
bool ParseFeedLine(std::string_view line, FeedRecord& out);

// ---- GROUP: (level name), name, description, last given, low, high, count, bytes, last date,
// last time, created date, created time, stored count, stored bytes, size limit, expiry days,
// mail address, flags, filter rules ----

// One listing entry: a line of 19 "|"-ended fields with its CR LF. A page is its entry lines, then
// "~N|" when it was cut before entry N, then "|||".
std::string FormatGroupListingEntry(std::string_view levelName, const GroupRecord& record);
// The 18 fields of a store, "<action>|" first.
std::optional<std::string> GroupRequestFields(std::string_view action, const GroupRecord& record);
// The 18 store fields (fields 2 to 19) into a cleared record.
bool ParseGroupFields(const std::vector<std::string_view>& fields, GroupRecord& out);
struct GroupListingEntry {
  std::string levelName;  // cut to 31
  GroupRecord record;
};
// A page of the listing: its entries, and the start index of the next page (-1: none). False
// for a number that does not fit.
bool ParseGroupPage(std::string_view page, std::vector<GroupListingEntry>& entries, int64_t& nextIndex);

// ---- settings line (no CR LF after the last "|") ----

std::string FormatSettingsLine(const ServiceSettings& settings);
std::optional<std::string> SettingsRequestFields(const ServiceSettings& settings);
// Fields that are missing keep the values `settings` holds; false (and `settings` unchanged) for
// a number that does not fit.
bool ParseSettingsLine(std::string_view line, ServiceSettings& settings);

// ---- SYSTEM: the ";"-joined addresses (2048) and the version (32) ----

struct SystemRecord {
  std::string localAddresses;
  std::string version;
};
std::string FormatSystemLine(const SystemRecord& record);
// Missing fields keep what `record` holds.
bool ParseSystemLine(std::string_view line, SystemRecord& record);

// ---- STAMP: query (name, kind, which), store (name, date, time, kind, which), answer ----

struct StampRequest {
  std::string feedName;  // 128
  uint32_t kind = 0;
  int32_t which = 0;  // 0: stamp 0, other: stamp 1
  uint16_t date = 0;  // stores only
  uint16_t time = 0;
};
std::optional<std::string> StampQueryFields(const StampRequest& request);
std::optional<std::string> StampStoreFields(const StampRequest& request);
bool ParseStampQuery(std::string_view fields, StampRequest& out);
bool ParseStampStore(std::string_view fields, StampRequest& out);
// "OK <date> <time>\r\n"; the parse gives 0 and 0 for an answer without two numbers.
std::string FormatStampAnswer(uint16_t date, uint16_t time);
void ParseStampAnswer(std::string_view answer, uint16_t& date, uint16_t& time);

// ---- lists (RASENTRY, LOGS, DRIVES, NTUSERS) ----

// Each item and "|", then CR LF unless `lineEnd` is false; no items: "|". Items that cannot
// travel as one field are left out.
std::string FormatRecordList(const std::vector<std::string>& items, bool lineEnd = true);
// The non-empty items of a list line.
std::vector<std::string> ParseRecordList(std::string_view line);

// ---- directory listing lines: name|attributes|size|DOS time|DOS date ----

namespace dirattr {
constexpr uint32_t kDirectory = 0x10;
constexpr uint32_t kHasSubdirectories = 0x1000;
}  // namespace dirattr

struct DirEntryRecord {
  uint32_t size = 0;
  uint32_t attributes = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  std::string name;  // 256
};
// nullopt for a name that cannot travel as one field.
std::optional<std::string> FormatDirEntryLine(const DirEntryRecord& entry);
bool ParseDirEntry(std::string_view line, DirEntryRecord& out);

// ---- FILE pieces: the bytes of a log from an offset, ended by the "." line ----

// Every line that begins with "." gets one more, so that no line of the log ends the reply. The
// piece's first byte counts as a line's start wherever the offset falls (both sides agree on it
// without knowing the byte before), so a reply never begins with a lone ".". A piece grows by at
// most half (".\n" lines), which keeps kLogPieceBytes within the reply limit.
std::string StuffLogPiece(std::string_view bytes);
// The bytes of the log again: the first "." of every line that begins with one is taken off.
std::string UnstuffLogPiece(std::string_view sent);

}  // namespace bvk
