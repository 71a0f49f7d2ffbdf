/*
 * Converts feed records to and from the plain forms that the pull/push, client-entry and import
 * editors show, without touching any widget. For each editor, a Load function turns a record into
 * texts and check states, an Acceptable function decides whether OK may be pressed, and a Store
 * function validates the form, joins its lists within their widths and writes back through
 * FlagsOf. The ";"-list helpers are shared by all three editors.
 */
#include "applet/editors/feededitormodel.h"

#include <cstdlib>

#include "common/schedule.h"
#include "common/settings.h"
#include "common/textutil.h"

namespace bvk::editors {

namespace {

using namespace feedflags;

// This mask holds every kind bit. A store clears them all before setting its own kind, so a stored
// record carries exactly one kind.
constexpr uint32_t kKinds = kPull | kPush | kClient | kImport | kExport;

// A number field: digits read as far as they go (atoi), a value below 1 gives the default.
int NumberOr(std::string_view text, int fallback) {
  // strtol reads the leading digits, so "12x" gives 12 and "abc" gives 0, which falls back. The
  // upper bound keeps the cast to int in range.
  const long value = std::strtol(std::string(text).c_str(), nullptr, 10);
  return value < 1 || value > 0x7fffffff ? fallback : static_cast<int>(value);
}

// The stored passwords stay when the admin left the fields empty over an unreadable secret.
bool KeepStoredPasswords(bool unreadable, std::string_view typed, std::string_view typedDial) {
  // Both fields must be empty; typing either one replaces both stored passwords.
  return unreadable && typed.empty() && typedDial.empty();
}

// The stamp of the texts; the one held keeps its seconds when the texts still show it, so that
// an editor merely confirmed writes back what it read.
DosDateTime StampOf(const StampText& text, DosDateTime held) {
  // The parse results are dereferenced unchecked; StoreFeedForm calls this only after
  // FeedFormAcceptable has validated all four texts.
  const DosDateTime shown{*ParseStampDate(text.date), *ParseStampTime(text.time)};
  // The low five bits of the held time are masked off, so only what the text can show is compared;
  // an unchanged text returns the held value with those bits intact.
  if (held.date == shown.date && (held.time & ~0x1fu) == shown.time) return held;
  return shown;
}

}  // namespace

std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> items;
  size_t start = 0;
  // The <= lets a last item without a trailing ";" be taken; e.g. "a;;b;" yields {"a", "b"}, and
  // an empty list yields nothing.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) items.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

std::optional<std::string> JoinList(const std::vector<std::string>& items, size_t width) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ';';
    out += item;
  }
  // At most width - 1 bytes fit, e.g. 511 for kScheduleWidth. An empty item list gives an empty
  // string, not nullopt.
  if (out.size() > width - 1) return std::nullopt;
  return out;
}

std::vector<PatternEntry> SplitPatternList(std::string_view list) {
  std::vector<PatternEntry> entries;
  for (const std::string& item : SplitList(list)) {
    // item[0] is safe because SplitList drops empty items. A lone "!" becomes an excluded entry
    // with empty text, which BuildPatternList leaves out.
    if (item[0] == '!') entries.push_back({item.substr(1), true});
    else entries.push_back({item, false});
  }
  if (entries.empty()) entries.push_back({kAllGroups, false});
  return entries;
}

std::optional<std::string> BuildPatternList(const std::vector<PatternEntry>& entries, size_t width) {
  std::vector<std::string> items;
  for (const PatternEntry& e : entries) {
    // Placeholders such as kAllGroups are dropped. A list showing only <All Groups> is therefore
    // stored empty, and the next load shows <All Groups> again.
    if (e.text.empty() || e.text[0] == '<') continue;
    items.push_back(e.excluded ? "!" + e.text : e.text);
  }
  return JoinList(items, width);
}

bool IsRename(std::string_view before, std::string_view after) {
  // A new record, whose old name is empty, is never a rename, and neither is a change of case
  // alone.
  return !before.empty() && !EqualsNoCase(before, after);
}

// ---- pull and push feeds ----

FeedForm LoadFeedForm(const FeedRecord& record, const FeedStamps& stamps, uint32_t serviceFlags,
                      const std::tm& now) {
  FeedForm form;
  form.push = (record.flags & kPush) != 0;
  form.name = record.name;
  // A port below 1 shows kDefaultPort; the article limit below is treated the same way with its
  // own default.
  form.port = std::to_string(record.port < 1 ? kDefaultPort : record.port);
  form.description = record.description;
  form.login = record.login;
  form.dialEntry = record.dialEntry;
  form.dialUser = record.dialUser;
  form.passwordsUnreadable = record.secretUnreadable;
  if (!record.secretUnreadable) {
    form.password = record.password;
    form.dialPassword = record.dialPassword;
  }
  form.articleLimit = std::to_string(record.articleLimit < 1 ? kDefaultArticleLimit : record.articleLimit);
  form.checks = ChecksOf(kFeedFlagTable, record.flags);
  // Only a new record, one without a name, takes its create-group options from the service's
  // Flags.
  if (record.name.empty()) {
    form.checks[506] = (serviceFlags & flags::kCreateGroups) != 0;
    form.checks[507] = (serviceFlags & flags::kSubgroupsOnly) != 0;
  }
  form.tasks = SplitTimerList(record.schedule);
  form.patterns = SplitPatternList(record.list);
  form.groupsSince = stamps.groups.date != 0;
  form.articlesSince = true;
  form.groupStamp = ShowStamp(stamps.groups.date, stamps.groups.time, now);
  form.articleStamp = ShowStamp(stamps.articles.date, stamps.articles.time, now);
  return form;
}

bool StampTextsValid(const FeedForm& form) {
  return ParseStampDate(form.groupStamp.date) && ParseStampTime(form.groupStamp.time) &&
         ParseStampDate(form.articleStamp.date) && ParseStampTime(form.articleStamp.time);
}

bool FeedFormAcceptable(const FeedForm& form) {
  // Only the upper bound is checked here. A port that reads below 1 is accepted and stored as
  // kDefaultPort by NumberOr.
  const long port = std::strtol(form.port.c_str(), nullptr, 10);
  return !form.name.empty() && port <= 65535 && StampTextsValid(form);
}

StoreError StoreFeedForm(const FeedForm& form, FeedRecord& record, FeedStamps& stamps) {
  if (!FeedFormAcceptable(form)) return StoreError::kInvalid;
  auto schedule = JoinList(form.tasks, kScheduleWidth);
  if (!schedule) return StoreError::kScheduleTooLong;
  auto list = BuildPatternList(form.patterns, kListWidth);
  if (!list) return StoreError::kListTooLong;

  // Everything is built in a copy and assigned only at the end, so each early error leaves the
  // record and the stamps as they were.
  FeedRecord out = record;
  out.flags = FlagsOf(kFeedFlagTable, record.flags, form.checks, kKinds, form.push ? kPush : kPull);
  out.articleLimit = NumberOr(form.articleLimit, kDefaultArticleLimit);
  out.name = form.name;
  out.port = NumberOr(form.port, kDefaultPort);
  out.description = form.description;
  out.login = form.login;
  out.dialEntry = form.dialEntry;
  out.dialUser = form.dialUser;
  if (!KeepStoredPasswords(form.passwordsUnreadable, form.password, form.dialPassword)) {
    out.password = form.password;
    out.dialPassword = form.dialPassword;
    out.secretUnreadable = false;
  }
  out.schedule = *schedule;
  out.list = *list;

  // A stamp whose since choice is off is stored as zero.
  FeedStamps outStamps;
  if (form.groupsSince) outStamps.groups = StampOf(form.groupStamp, stamps.groups);
  if (form.articlesSince) outStamps.articles = StampOf(form.articleStamp, stamps.articles);
  record = std::move(out);
  stamps = outStamps;
  return StoreError::kNone;
}

// ---- client entries ----

ClientForm LoadClientForm(const FeedRecord& record, uint32_t serviceFlags,
                          const std::vector<std::string>& knownNames) {
  ClientForm form;
  form.name = record.name;
  form.description = record.description;
  form.checks = ChecksOf(kClientFlagTable, record.flags);
  if (record.name.empty()) {
    form.checks[170] = (serviceFlags & flags::kCreateGroups) != 0;
    form.checks[175] = (serviceFlags & flags::kSubgroupsOnly) != 0;
  }
  // Names compare ignoring case; a permitted name keeps the spelling of the users file.
  for (const std::string& known : knownNames) {
    // Looping over known names on the outside puts the permitted list in users file order. A
    // listed name with no user is dropped, and the record's list is split again for each known
    // name.
    for (const std::string& item : SplitList(record.list)) {
      if (EqualsNoCase(item, known)) {
        form.permitted.push_back(known);
        break;
      }
    }
  }
  return form;
}

StoreError StoreClientForm(const ClientForm& form, FeedRecord& record) {
  if (form.name.empty()) return StoreError::kInvalid;
  auto list = JoinList(form.permitted, kListWidth);
  if (!list) return StoreError::kListTooLong;
  // All checks come before any write, so a refused store leaves the record untouched.
  record.flags = FlagsOf(kClientFlagTable, record.flags, form.checks, kKinds, kClient);
  record.name = form.name;
  record.description = form.description;
  record.list = *list;
  return StoreError::kNone;
}

// ---- import feeds ----

ImportForm LoadImportForm(const FeedRecord& record, uint32_t serviceFlags) {
  ImportForm form;
  form.name = record.name;
  form.description = record.description;
  form.directory = record.list;
  // Import feeds keep the directory in list and the file mask in dialEntry; an empty mask shows as
  // *.*.
  form.mask = record.dialEntry.empty() ? "*.*" : record.dialEntry;
  form.checks = ChecksOf(kImportFlagTable, record.flags);
  if (record.name.empty()) {
    form.checks[250] = (serviceFlags & flags::kCreateGroups) != 0;
    form.checks[255] = (serviceFlags & flags::kSubgroupsOnly) != 0;
  }
  form.tasks = SplitTimerList(record.schedule);
  if (form.tasks.empty()) form.tasks.push_back(kDefaultImportTask);
  return form;
}

bool ImportFormAcceptable(const ImportForm& form) {
  return !form.name.empty() && !form.directory.empty() && !form.mask.empty();
}

StoreError StoreImportForm(const ImportForm& form, FeedRecord& record) {
  if (!ImportFormAcceptable(form) || form.directory.size() > kListWidth - 1) return StoreError::kInvalid;
  auto schedule = JoinList(form.tasks, kScheduleWidth);
  if (!schedule) return StoreError::kScheduleTooLong;
  record.flags = FlagsOf(kImportFlagTable, record.flags, form.checks, kKinds, kImport);
  record.name = form.name;
  record.description = form.description;
  record.list = form.directory;
  record.dialEntry = form.mask;
  // An empty task list is stored as the default task, which is also what a load shows for a record
  // without a schedule.
  record.schedule = schedule->empty() ? kDefaultImportTask : *schedule;
  return StoreError::kNone;
}

}  // namespace bvk::editors
