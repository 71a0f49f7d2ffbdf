/*
 * Converts administrative records (users, feeds, groups, settings, system data, stamps, directory
 * entries) to and from lines of "|"-terminated fields. Each record type has a table of FieldSpec
 * entries that fixes its field order and kinds. AppendFields walks a table to write a record, and
 * ReadFields walks the same table over SplitRecordLine's fields to read one back. Format functions
 * blank unsafe characters, while request and store builders refuse them with nullopt. Parsing is
 * all-or-nothing per record, and the log-piece helpers add and remove dot-stuffing.
 */
#include "common/adminrecords.h"

#include <cstdio>
#include <limits>
#include <span>

#include "common/recordcodec.h"

namespace bvk {

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One field of a record line: a text of a width, or a number of one of the stored types.
template <class R>
struct FieldSpec {
  // Exactly one pointer is set. Text, i32 and u32 are tested in that order, and u16 is taken
  // otherwise. width counts a terminator, so text keeps at most width - 1 bytes.
  std::string R::*text = nullptr;
  size_t width = 0;
  int32_t R::*i32 = nullptr;
  uint32_t R::*u32 = nullptr;
  uint16_t R::*u16 = nullptr;
};

template <class R>
FieldSpec<R> Text(std::string R::*member, size_t width) {
  // Designated initializers leave the other pointers null, which the one-pointer rule needs.
  return {.text = member, .width = width};
}
template <class R>
FieldSpec<R> Int(int32_t R::*member) {
  return {.i32 = member};
}
template <class R>
FieldSpec<R> Unsigned(uint32_t R::*member) {
  return {.u32 = member};
}
template <class R>
FieldSpec<R> Short(uint16_t R::*member) {
  return {.u16 = member};
}

// Producers blank what cannot travel; writers refuse it.
enum class Unsafe { kBlank, kRefuse };

// Each '|', CR and LF becomes a space and the length stays the same: "a|b\r\n" becomes "a b  ".
std::string Blanked(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '|' || IsLineEnd(c)) c = ' ';
  }
  return out;
}

// Each field is followed by '|', so "x", 5 and 7 give "x|5|7|". With kRefuse an unsafe text
// returns false with out partly written. The request builders then return nullopt instead of out.
template <class R>
bool AppendFields(std::string& out, const R& record, std::span<const FieldSpec<R>> specs, Unsafe unsafe) {
  for (const auto& f : specs) {
    if (f.text) {
      std::string_view value = CutUtf8(record.*f.text, f.width - 1);
      if (!IsFieldSafe(value)) {
        if (unsafe == Unsafe::kRefuse) return false;
        out += Blanked(value);
      } else {
        out += value;
      }
    } else if (f.i32) {
      out += std::to_string(record.*f.i32);
    } else if (f.u32) {
      out += std::to_string(record.*f.u32);
    } else {
      out += std::to_string(record.*f.u16);
    }
    out += '|';
  }
  return true;
}

// Fills the fields that are present, from fields[first]; a record stays as it was (the caller
// cleared it or wants earlier values kept) when a number does not fit.
template <class R>
bool ReadFields(const std::vector<std::string_view>& fields, size_t first, R& record,
                std::span<const FieldSpec<R>> specs) {
  // Works on a copy so that a failure midway leaves record untouched.
  R result = record;
  // Stops at whichever runs out first, so missing fields keep their earlier values and extra
  // fields are ignored.
  for (size_t i = 0; i < specs.size() && first + i < fields.size(); ++i) {
    const auto& f = specs[i];
    std::string_view field = fields[first + i];
    if (f.text) {
      // A field cannot hold '|' after splitting, but a CR or LF makes the whole record fail.
      if (field.find_first_of("\r\n") != std::string_view::npos) return false;
      result.*f.text = RecordText(field, f.width);
      continue;
    }
    constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
    if (f.i32) {
      auto n = RecordNumber(field, kI32Min, std::numeric_limits<int32_t>::max());
      if (!n) return false;
      result.*f.i32 = static_cast<int32_t>(*n);
    } else if (f.u32) {
      // Tools write flags with "%d", so the sign bit may come as a minus.
      auto n = RecordNumber(field, kI32Min, std::numeric_limits<uint32_t>::max());
      if (!n) return false;
      // "-1" passes the range check and is stored as 0xFFFFFFFF.
      result.*f.u32 = static_cast<uint32_t>(*n);
    } else {
      auto n = RecordNumber(field, 0, std::numeric_limits<uint16_t>::max());
      if (!n) return false;
      result.*f.u16 = static_cast<uint16_t>(*n);
    }
  }
  record = std::move(result);
  return true;
}

// Builds "action|f1|f2|...|" with no line end. It returns nullopt when action is empty or unsafe,
// or when any text field holds '|' or a line end.
template <class R>
std::optional<std::string> RequestFields(std::string_view action, const R& record,
                                         std::span<const FieldSpec<R>> specs) {
  if (!IsFieldSafe(action) || action.empty()) return std::nullopt;
  std::string out(action);
  out += '|';
  if (!AppendFields(out, record, specs, Unsafe::kRefuse)) return std::nullopt;
  return out;
}

// The table order is the order on the line, and each width includes the terminator.
const FieldSpec<UserRecord> kUserFields[] = {
    Text(&UserRecord::name, 128),       Text(&UserRecord::password, 50),
    Text(&UserRecord::description, 128), Text(&UserRecord::ntAccount, 128),
    Text(&UserRecord::ntDomain, 128),   Text(&UserRecord::memberOf, 1024),
    Unsigned(&UserRecord::flags),
};

const FieldSpec<FeedRecord> kFeedFields[] = {
    Text(&FeedRecord::name, 128),       Int(&FeedRecord::port),
    Text(&FeedRecord::description, 128), Text(&FeedRecord::login, 50),
    Text(&FeedRecord::password, 50),    Text(&FeedRecord::dialEntry, 128),
    Text(&FeedRecord::dialUser, 50),    Text(&FeedRecord::dialPassword, 50),
    Text(&FeedRecord::schedule, 512),   Text(&FeedRecord::list, 8000),
    Int(&FeedRecord::articleLimit),     Unsigned(&FeedRecord::flags),
};

const FieldSpec<GroupRecord> kGroupFields[] = {
    Text(&GroupRecord::name, 128),        Text(&GroupRecord::description, 128),
    Int(&GroupRecord::lastNumber),        Int(&GroupRecord::low),
    Int(&GroupRecord::high),              Int(&GroupRecord::count),
    Int(&GroupRecord::bytes),             Short(&GroupRecord::lastDate),
    Short(&GroupRecord::lastTime),        Short(&GroupRecord::createdDate),
    Short(&GroupRecord::createdTime),     Int(&GroupRecord::storedCount),
    Int(&GroupRecord::storedBytes),       Int(&GroupRecord::sizeLimitKb),
    Int(&GroupRecord::expiryDays),        Text(&GroupRecord::mailAddress, 128),
    Unsigned(&GroupRecord::flags),        Text(&GroupRecord::filterRules, 512),
};

using S = ServiceSettings;
const FieldSpec<S> kSettingsFields[] = {
    Text(&S::HostName, 128),     Text(&S::AdminAddress, 128), Text(&S::MailServer, 128),
    Text(&S::GroupPath, 260),    Text(&S::NewsPath, 260),     Text(&S::TempPath, 260),
    Text(&S::LogPath, 260),      Text(&S::ConfigPath, 260),   Text(&S::ODBCLogSource, 128),
    Text(&S::ODBCLogTable, 51),  Text(&S::ODBCLogLogin, 51),  Text(&S::ODBCLogPass, 51),
    Unsigned(&S::LogLevel),      Text(&S::LogViewer, 260),    Unsigned(&S::MaxLogTime),
    Unsigned(&S::Port),          Unsigned(&S::LimitData),     Unsigned(&S::UpdateTimer),
    Unsigned(&S::ExpirationTime), Text(&S::UseSpecialIP, 46), Unsigned(&S::Flags),
};

const FieldSpec<SystemRecord> kSystemFields[] = {
    Text(&SystemRecord::localAddresses, 2048),
    Text(&SystemRecord::version, 32),
};

const FieldSpec<StampRequest> kStampQueryFields[] = {
    Text(&StampRequest::feedName, 128),
    Unsigned(&StampRequest::kind),
    Int(&StampRequest::which),
};
// A store request carries the date and time between the feed name and the kind; a query does not.
const FieldSpec<StampRequest> kStampStoreFields[] = {
    Text(&StampRequest::feedName, 128), Short(&StampRequest::date), Short(&StampRequest::time),
    Unsigned(&StampRequest::kind),      Int(&StampRequest::which),
};

const FieldSpec<DirEntryRecord> kDirEntryFields[] = {
    Text(&DirEntryRecord::name, 256),
    Unsigned(&DirEntryRecord::attributes),
    Unsigned(&DirEntryRecord::size),
    Short(&DirEntryRecord::dosTime),
    Short(&DirEntryRecord::dosDate),
};

}  // namespace

// Strips trailing CR and LF and skips blanks before each field; blanks after a field stay. A final
// '|' adds no empty field: "a| b|" gives {"a", "b"}, and "a||b" gives {"a", "", "b"}. "|||" gives
// three empty fields.
std::vector<std::string_view> SplitRecordLine(std::string_view line) {
  while (!line.empty() && IsLineEnd(line.back())) line.remove_suffix(1);
  std::vector<std::string_view> fields;
  size_t at = 0;
  for (;;) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    // A CR or LF in mid-line ends the split there.
    if (at >= line.size() || IsLineEnd(line[at])) break;
    size_t bar = line.find('|', at);
    if (bar == std::string_view::npos) {
      fields.push_back(line.substr(at));
      break;
    }
    fields.push_back(line.substr(at, bar - at));
    at = bar + 1;
  }
  return fields;
}

std::string RecordText(std::string_view field, size_t width) {
  return std::string(CutUtf8(field, width - 1));
}

// Reads an optional sign and then digits, stopping at the first non-digit without error: "12ab"
// gives 12, and "" or "-" gives 0. The value is built negatively so that the int64 minimum fits.
// An unsigned "9223372036854775808" reaches that minimum and is refused because it cannot be
// negated.
std::optional<int64_t> RecordNumber(std::string_view field, int64_t min, int64_t max) {
  size_t at = 0;
  bool negative = false;
  if (at < field.size() && (field[at] == '-' || field[at] == '+')) negative = field[at++] == '-';
  // Accumulated as a negative number so that the lowest value fits.
  int64_t value = 0;
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  for (; at < field.size() && field[at] >= '0' && field[at] <= '9'; ++at) {
    int digit = field[at] - '0';
    // Refuses the step when value * 10 - digit would fall below the int64 minimum.
    if (value < (kLowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kLowest) return std::nullopt;
    value = -value;
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

bool IsFieldSafe(std::string_view text) { return text.find_first_of("|\r\n") == std::string_view::npos; }

// ---- USER ----

std::string FormatUserLine(const UserRecord& record) {
  // Blank mode never refuses, so the result of AppendFields is not needed.
  std::string out;
  AppendFields<UserRecord>(out, record, kUserFields, Unsafe::kBlank);
  return out + "\r\n";
}

std::optional<std::string> UserRequestFields(std::string_view action, const UserRecord& record) {
  return RequestFields<UserRecord>(action, record, kUserFields);
}

bool ParseUserFields(const std::vector<std::string_view>& fields, UserRecord& out) {
  // Cleared first, so fields the line lacks take their defaults.
  out = UserRecord{};
  return ReadFields<UserRecord>(fields, 0, out, kUserFields);
}

bool ParseUserLine(std::string_view line, UserRecord& out) { return ParseUserFields(SplitRecordLine(line), out); }

// ---- FEED ----

std::string FormatFeedLine(const FeedRecord& record) {
  std::string out;
  AppendFields<FeedRecord>(out, record, kFeedFields, Unsafe::kBlank);
  return out + "\r\n";
}

std::optional<std::string> FeedRequestFields(std::string_view action, const FeedRecord& record) {
  return RequestFields<FeedRecord>(action, record, kFeedFields);
}

bool ParseFeedFields(const std::vector<std::string_view>& fields, FeedRecord& out) {
  out = FeedRecord{};
  return ReadFields<FeedRecord>(fields, 0, out, kFeedFields);
}

bool ParseFeedLine(std::string_view line, FeedRecord& out) { return ParseFeedFields(SplitRecordLine(line), out); }

// ---- GROUP ----

std::string FormatGroupListingEntry(std::string_view levelName, const GroupRecord& record) {
  // The level name goes first, blanked and cut to kLevelNameWidth - 1, before the group's own
  // fields.
  std::string out = Blanked(CutUtf8(levelName, kLevelNameWidth - 1)) + "|";
  AppendFields<GroupRecord>(out, record, kGroupFields, Unsafe::kBlank);
  return out + "\r\n";
}

std::optional<std::string> GroupRequestFields(std::string_view action, const GroupRecord& record) {
  return RequestFields<GroupRecord>(action, record, kGroupFields);
}

bool ParseGroupFields(const std::vector<std::string_view>& fields, GroupRecord& out) {
  out = GroupRecord{};
  return ReadFields<GroupRecord>(fields, 0, out, kGroupFields);
}

// Each entry is kGroupLineFields fields, the level name followed by the group fields. An empty
// first field ends the page. A "~N" field sets nextIndex to N; otherwise it stays -1. A bad number
// or a bad entry returns false, keeping the entries read so far.
bool ParseGroupPage(std::string_view page, std::vector<GroupListingEntry>& entries, int64_t& nextIndex) {
  entries.clear();
  nextIndex = -1;
  // One entry per line; a line holding several entries one after the other (older services sent
  // the page without line ends) is read the same way.
  while (!page.empty()) {
    const size_t lf = page.find('\n');
    std::string_view line = page.substr(0, lf);
    page = lf == std::string_view::npos ? std::string_view() : page.substr(lf + 1);
    std::vector<std::string_view> fields = SplitRecordLine(line);
    for (size_t at = 0; at < fields.size(); at += kGroupLineFields) {
      std::string_view first = fields[at];
      if (first.empty()) return true;  // the closing "|||"
      if (first[0] == '~') {
        auto n = RecordNumber(first.substr(1), 0, std::numeric_limits<int64_t>::max());
        if (!n) return false;
        nextIndex = *n;
        return true;
      }
      GroupListingEntry entry;
      entry.levelName = RecordText(first, kLevelNameWidth);
      // The last entry on a line may have fewer fields, and ReadFields leaves those at their
      // defaults.
      std::vector<std::string_view> rest(
          fields.begin() + static_cast<std::ptrdiff_t>(at) + 1,
          fields.begin() + static_cast<std::ptrdiff_t>(std::min(fields.size(), at + kGroupLineFields)));
      if (!ParseGroupFields(rest, entry.record)) return false;
      entries.push_back(std::move(entry));
    }
  }
  return true;
}

// ---- settings ----

std::string FormatSettingsLine(const ServiceSettings& settings) {
  // The settings line gets no CRLF, unlike the other formatted lines.
  std::string out;
  AppendFields<S>(out, settings, kSettingsFields, Unsafe::kBlank);
  return out;
}

std::optional<std::string> SettingsRequestFields(const ServiceSettings& settings) {
  std::string out;
  if (!AppendFields<S>(out, settings, kSettingsFields, Unsafe::kRefuse)) return std::nullopt;
  return out;
}

bool ParseSettingsLine(std::string_view line, ServiceSettings& settings) {
  // Settings are not cleared: absent fields keep the caller's values, and a failure changes
  // nothing.
  return ReadFields<S>(SplitRecordLine(line), 0, settings, kSettingsFields);
}

// ---- SYSTEM ----

std::string FormatSystemLine(const SystemRecord& record) {
  std::string out;
  AppendFields<SystemRecord>(out, record, kSystemFields, Unsafe::kBlank);
  return out + "\r\n";
}

bool ParseSystemLine(std::string_view line, SystemRecord& record) {
  // Like settings, the record is not cleared first.
  return ReadFields<SystemRecord>(SplitRecordLine(line), 0, record, kSystemFields);
}

// ---- STAMP ----

std::optional<std::string> StampQueryFields(const StampRequest& request) {
  std::string out;
  if (!AppendFields<StampRequest>(out, request, kStampQueryFields, Unsafe::kRefuse)) return std::nullopt;
  return out;
}

std::optional<std::string> StampStoreFields(const StampRequest& request) {
  std::string out;
  if (!AppendFields<StampRequest>(out, request, kStampStoreFields, Unsafe::kRefuse)) return std::nullopt;
  return out;
}

// Takes the field text after the action, not a whole request line.
bool ParseStampQuery(std::string_view fields, StampRequest& out) {
  out = StampRequest{};
  return ReadFields<StampRequest>(SplitRecordLine(fields), 0, out, kStampQueryFields);
}

bool ParseStampStore(std::string_view fields, StampRequest& out) {
  out = StampRequest{};
  return ReadFields<StampRequest>(SplitRecordLine(fields), 0, out, kStampStoreFields);
}

std::string FormatStampAnswer(uint16_t date, uint16_t time) {
  return "OK " + std::to_string(date) + " " + std::to_string(time) + "\r\n";
}

void ParseStampAnswer(std::string_view answer, uint16_t& date, uint16_t& time) {
  // Both values stay 0 unless the first "OK" is followed by two numbers no larger than 0xFFFF. "OK
  // 20577 24576" gives date 20577 and time 24576.
  date = time = 0;
  size_t ok = answer.find("OK");
  if (ok == std::string_view::npos) return;
  unsigned d = 0, t = 0;
  std::string rest(answer.substr(ok + 2));
  if (std::sscanf(rest.c_str(), "%u %u", &d, &t) != 2 || d > 0xFFFF || t > 0xFFFF) return;
  date = static_cast<uint16_t>(d);
  time = static_cast<uint16_t>(t);
}

// ---- lists ----

std::string FormatRecordList(const std::vector<std::string>& items, bool lineEnd) {
  std::string out;
  for (const std::string& item : items) {
    // Empty and unsafe items are dropped silently rather than failing the list.
    if (item.empty() || !IsFieldSafe(item)) continue;
    out += item;
    out += '|';
  }
  // An empty list is written as "|". Splitting that gives one empty field, which ParseRecordList
  // drops, so the round trip gives an empty list.
  if (out.empty()) out = "|";
  if (lineEnd) out += "\r\n";
  return out;
}

std::vector<std::string> ParseRecordList(std::string_view line) {
  std::vector<std::string> items;
  for (std::string_view field : SplitRecordLine(line)) {
    if (!field.empty()) items.emplace_back(field);
  }
  return items;
}

// ---- directory entries ----

std::optional<std::string> FormatDirEntryLine(const DirEntryRecord& entry) {
  // An empty name is refused, like any text holding '|' or a line end.
  if (entry.name.empty()) return std::nullopt;
  std::string out;
  if (!AppendFields<DirEntryRecord>(out, entry, kDirEntryFields, Unsafe::kRefuse)) return std::nullopt;
  // Removes the '|' after the last field.
  out.pop_back();  // the listing's lines carry no "|" after the date
  return out + "\r\n";
}

bool ParseDirEntry(std::string_view line, DirEntryRecord& out) {
  out = DirEntryRecord{};
  return ReadFields<DirEntryRecord>(SplitRecordLine(line), 0, out, kDirEntryFields);
}

// Doubles a '.' at the start of each line, the first byte of the piece counting as a line start:
// "a\n.b" becomes "a\n..b". A line of a lone "." therefore never appears as ".".
std::string StuffLogPiece(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 64 + 1);
  bool lineStart = true;
  for (char c : bytes) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  return out;
}

// Drops one '.' at each line start, the piece's first byte included, so "..b" becomes ".b" and a
// StuffLogPiece result comes back unchanged.
std::string UnstuffLogPiece(std::string_view sent) {
  std::string out;
  out.reserve(sent.size());
  bool lineStart = true;
  for (char c : sent) {
    const bool added = lineStart && c == '.';
    lineStart = c == '\n';
    if (!added) out += c;
  }
  return out;
}

}  // namespace bvk
