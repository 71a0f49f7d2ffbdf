#include "service/reading/listbuilders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>

#include "common/groupname.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "service/store/articleheader.h"
#include "service/store/articlerecord.h"
#include "service/store/groupcache.h"
#include "service/store/groupselect.h"
#include "service/store/overviewfile.h"

namespace bvk {

namespace {

// Every record of every catalog, in file name and then file order; unreadable ones skipped.
template <typename Fn>
void ForEachCatalogRecord(Fn fn) {
  const std::string dir = Settings()->GroupPath;
  for (const auto& entry : ListDirectory(dir, "*.cat")) {
    if (entry.isDirectory) continue;
    auto bytes = ReadWholeFile(JoinPath(dir, entry.name));
    if (!bytes) continue;
    for (size_t at = 0; at + kGroupRecordSize <= bytes->size(); at += kGroupRecordSize) {
      fn(DecodeGroupRecord(reinterpret_cast<const uint8_t*>(bytes->data() + at)));
    }
  }
}

bool PassesAll(std::string_view name, const std::vector<std::string>& lists) {
  for (const auto& l : lists) {
    if (!MatchGroupPatterns(name, l)) return false;
  }
  return true;
}

// The group's records dated at or after `since`, found by a binary search of the overview
// slots' running maximum of dates (service/store/overviewfile.h): every record before the place
// found is dated earlier. Without usable side files, the whole list is read.
void AppendNewArticles(ListFile& list, std::string_view group, const NewsDate& since,
                       std::string& lastId) {
  auto take = [&](const ArticleRecord& r) {
    if (!DosStampAfter(r.date, r.time, since, true)) return;
    if (EqualsNoCase(r.messageId, lastId)) return;
    list.Line("<" + r.messageId + ">");
    lastId = r.messageId;
  };
  const OverviewReader reader(group);
  if (reader.NeedsRebuild()) RequestOverviewRebuild(group);
  if (!reader.Usable()) {
    OpenGroupList(group).ForEachFrom(0, [&](const ArticleRecord& r) {
      take(r);
      return true;
    });
    return;
  }
  constexpr int64_t kChunk = 1024;
  std::vector<ArticleRecord> chunk;
  for (int64_t at = reader.FirstDatedFrom(OverviewStamp(since.date, since.time));
       at < reader.Records(); at += kChunk) {
    reader.ReadRecords(at, std::min(reader.Records(), at + kChunk), chunk);
    for (const ArticleRecord& r : chunk) take(r);
  }
}

// The groups below `prefix` (a group name, or empty for the top), at any depth.
void WalkBelow(ListFile& list, const std::string& prefix, const NewsDate& since,
               const std::vector<std::string>& patternLists, std::string& lastId) {
  std::string dir = prefix.empty() ? Settings()->NewsPath : GroupDirectoryPath(prefix);
  if (dir.empty()) return;
  // Only the subdirectories: a look at each of a group's article files would cost a NEWNEWS of
  // every group a look at every article.
  for (const std::string& name : ListSubdirectories(dir)) {
    std::string group = prefix.empty() ? name : prefix + "." + name;
    if (!IsValidGroupName(group)) continue;
    // A group that fails the patterns still leads to its subgroups, which may pass.
    if (PassesAll(group, patternLists)) AppendNewArticles(list, group, since, lastId);
    WalkBelow(list, group, since, patternLists, lastId);
  }
}

}  // namespace

std::optional<std::string> ActiveLine(const GroupRecord& r, const ActiveQuery& q) {
  if (!q.accessList && !q.pattern) {
    if (!(r.flags & groupflags::kNewsgroup) || (r.flags & groupflags::kRestricted)) {
      return std::nullopt;
    }
  }
  if (q.accessList && !MatchGroupPatterns(r.name, *q.accessList)) return std::nullopt;
  if (q.pattern) {
    bool match = q.kind == PatternKind::kWildcard ? MatchWildcard(*q.pattern, r.name)
                                                  : MatchGroupPatterns(r.name, *q.pattern);
    if (!match) return std::nullopt;
  }
  if (q.createdAfter && !DosStampAfter(r.createdDate, r.createdTime, *q.createdAfter, false)) {
    return std::nullopt;
  }
  if (q.form == ActiveForm::kNewsgroups) {
    if (r.description.empty()) return std::nullopt;
    return r.name + "\t" + r.description;
  }
  int32_t low = r.low <= 0 ? 1 : r.low;
  return r.name + " " + std::to_string(r.high) + " " + std::to_string(low) + " " +
         ((r.flags & groupflags::kPosting) ? "y" : "n");
}

void WriteActiveList(const ActiveQuery& query, ListFile& list) {
  ForEachCatalogRecord([&](const GroupRecord& r) {
    if (auto line = ActiveLine(r, query)) list.Line(*line);
  });
}

void WriteGroupTitles(std::string_view pattern, const std::optional<std::string>& accessList,
                      ListFile& list) {
  ForEachCatalogRecord([&](const GroupRecord& r) {
    if (r.description.empty() || !MatchWildcard(pattern, r.name)) return;
    if (accessList && !MatchGroupPatterns(r.name, *accessList)) return;
    list.Line(r.name + "\t" + r.description);
  });
}

void WriteNewNews(ListFile& list, std::string_view groupsWord, const NewsDate& since,
                  const std::vector<std::string>& patternLists, std::string& lastId) {
  size_t star = groupsWord.rfind('*');
  if (star == std::string_view::npos) {
    if (!IsValidGroupName(groupsWord)) return;
    std::string group(groupsWord);
    if (IsDirectory(GroupDirectoryPath(group)) && PassesAll(group, patternLists)) {
      AppendNewArticles(list, group, since, lastId);
    }
    return;
  }
  std::string_view prefix = groupsWord.substr(0, star);
  while (!prefix.empty() && prefix.back() == '.') prefix.remove_suffix(1);
  if (!prefix.empty() && !IsValidGroupName(prefix)) return;
  WalkBelow(list, std::string(prefix), since, patternLists, lastId);
}

ArticleRange ParseArticleRange(std::string_view text) {
  ArticleRange range;
  std::string s(text.substr(0, 64));
  char* end = nullptr;
  range.low = std::strtol(s.c_str(), &end, 10);
  size_t dash = s.find('-');
  if (dash == std::string::npos) {
    range.high = range.low;
  } else {
    range.high = std::strtol(s.c_str() + dash + 1, nullptr, 10);
  }
  return range;
}

std::string OverviewLine(long number, const std::vector<OverviewField>& fields,
                         std::string_view header, long size, long lines) {
  std::string line = std::to_string(number);
  for (const auto& f : fields) {
    line += '\t';
    if (f.full) line += f.name + ": ";
    if (EqualsNoCase(f.name, "Bytes")) {
      line += std::to_string(size);
    } else if (EqualsNoCase(f.name, "Lines")) {
      line += std::to_string(lines);
    } else if (auto v = OverviewHeaderValue(header, f.name)) {
      line += *v;
    }
  }
  return line;
}

namespace {

void AppendNumber(std::string& out, long value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// One article of an XOVER or XHDR answer: its overview entry, or its header read from the file
// when it has no good entry or the entry does not keep a field asked for. `entry` is the caller's,
// used again for every item (so that its room is).
class AnswerItem {
 public:
  AnswerItem(const std::string& dir, const ArticleRecord& record, OverviewEntry& entry)
      : dir_(dir), record_(record), entry_(entry) {}
  bool UseEntry(std::string_view entry) {
    haveEntry_ = DecodeOverviewEntry(entry, entry_);
    return haveEntry_;
  }
  // False when the article cannot be read.
  bool ReadArticle() {
    if (read_) return readOk_;
    read_ = true;
    if (!IsPlainFileName(record_.fileName)) return false;
    const std::string path = JoinPath(dir_, record_.fileName);
    if (!ReadArticleHeaderText(path, header_)) return false;
    HeaderRecord h;
    ParseArticleHeader(path, h);
    size_ = h.Size;
    lines_ = h.Lines;
    return readOk_ = true;
  }
  // The field's value, valid until the next call; `hint` as OverviewEntry::Field takes it.
  std::optional<std::string_view> Value(std::string_view name, size_t& hint) {
    if (haveEntry_) {
      if (auto kept = entry_.Field(name, &hint)) return *kept;
    }
    if (!ReadArticle()) return std::nullopt;
    auto value = OverviewHeaderValue(header_, name);
    if (!value) return std::nullopt;
    value_ = std::move(*value);
    return value_;
  }
  long Size() const { return haveEntry_ ? static_cast<long>(entry_.size) : size_; }
  long Lines() const { return haveEntry_ ? static_cast<long>(entry_.lines) : lines_; }

 private:
  const std::string& dir_;
  const ArticleRecord& record_;
  OverviewEntry& entry_;
  bool haveEntry_ = false;
  bool read_ = false, readOk_ = false;
  std::string header_, value_;
  long size_ = 0, lines_ = 0;
};

// What an answer's lines hold, as OverviewLine writes them, worked out once for all its lines.
struct OverviewAsk {
  struct Field {
    enum Kind { kHeader, kBytes, kLines } kind = kHeader;
    std::string name;
    std::string lead;   // TAB, and "name: " for a full field
    size_t hint = 0;    // where the entries keep it
  };
  std::optional<std::string> headerName;  // XHDR's; none for XOVER
  size_t headerHint = 0;
  std::vector<Field> fields;

  explicit OverviewAsk(const std::optional<std::string>& header) : headerName(header) {
    if (headerName) return;
    for (const OverviewField& f : LoadOverviewFormat()) {
      Field field;
      field.kind = EqualsNoCase(f.name, "Bytes")   ? Field::kBytes
                   : EqualsNoCase(f.name, "Lines") ? Field::kLines
                                                   : Field::kHeader;
      field.name = f.name;
      field.lead = f.full ? "\t" + f.name + ": " : "\t";
      fields.push_back(std::move(field));
    }
  }
};

void WriteItem(long number, AnswerItem& item, OverviewAsk& ask, ListFile& list) {
  std::string& out = list.Buffer();
  if (ask.headerName) {
    const auto value = item.Value(*ask.headerName, ask.headerHint);
    if (!value) return;
    out += "\r\n";
    AppendNumber(out, number);
    out += ' ';
    out += *value;
    return;
  }
  out += "\r\n";
  AppendNumber(out, number);
  for (OverviewAsk::Field& f : ask.fields) {
    out += f.lead;
    if (f.kind == OverviewAsk::Field::kBytes) {
      AppendNumber(out, item.Size());
    } else if (f.kind == OverviewAsk::Field::kLines) {
      AppendNumber(out, item.Lines());
    } else if (const auto value = item.Value(f.name, f.hint)) {
      out += *value;
    }
  }
}

// Without usable side files: the article list names the articles, each read from its file.
void WriteOverviewFromArticles(std::string_view group, const ArticleRange& range,
                               OverviewAsk& ask, ListFile& list) {
  std::vector<ArticleRecord> articles;
  const bool open = range.high < range.low;
  OpenGroupList(group).ForRange(range.low, open ? INT64_MAX : range.high, [&](const ArticleRecord& r) {
    if (articles.empty() || articles.back().number != r.number) articles.push_back(r);
    return true;
  });
  const std::string dir = GroupDirectoryPath(group);
  OverviewEntry entry;
  for (const ArticleRecord& r : articles) {
    AnswerItem item(dir, r, entry);
    if (item.ReadArticle()) WriteItem(r.number, item, ask, list);
  }
}

// Whether the article files of a range are there, for an answer from the side files: a file
// removed (by hand, or by an expiry that has not yet rewritten the list) is left out, as when the
// articles are read. The files seen there while the directory stays as it was need no look
// (service/store/filesseen.h); what this answer sees is noted for the next.
class FilesThere {
 public:
  FilesThere(std::string_view group, const std::string& dir) : group_(group), dir_(dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return;
    state_ = FileIdentityOf(st);
    // After the look at the directory, before those at the files.
    lookBeganNs_ = ClockNs(CLOCK_REALTIME);
    settled_ = DirectoryStateSettled(state_, lookBeganNs_);
    if (settled_) seen_ = GroupFilesSeen(group);
  }
  // Notes the runs of files seen there, when some were looked at.
  void Remember() {
    EndRun();
    if (looked_) {
      for (const auto& [low, high] : runs_) NoteGroupFilesSeen(group_, state_, lookBeganNs_, low, high);
    }
    runs_.clear();
  }
  bool There(const ArticleRecord& r) {
    if (!IsPlainFileName(r.fileName)) return Missing();
    const bool named = IsArticleFileNameOf(r.fileName, r.number);
    if (!(named && seen_.Covers(state_, r.number))) {
      if (!directory_.ok()) directory_.fd = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      struct stat st {};
      if (::fstatat(directory_.fd, r.fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return Missing();
      }
      looked_ = true;
    }
    if (!named) {  // there, but not a file of its number: no run goes over it
      EndRun();
      return true;
    }
    if (!inRun_) runLow_ = r.number;
    inRun_ = true;
    runHigh_ = r.number;
    return true;
  }
  // An article of the range not seen there ends the run of those that were.
  bool Missing() {
    EndRun();
    return false;
  }

 private:
  void EndRun() {
    if (inRun_ && settled_) runs_.emplace_back(runLow_, runHigh_);
    inRun_ = false;
  }

  std::string_view group_;
  const std::string& dir_;
  FileIdentity state_;
  int64_t lookBeganNs_ = 0;
  bool settled_ = false, looked_ = false;
  FilesSeen seen_;
  UniqueFd directory_;
  bool inRun_ = false;
  int32_t runLow_ = 0, runHigh_ = 0;
  std::vector<std::pair<int32_t, int32_t>> runs_;
};

}  // namespace

void WriteOverview(std::string_view group, std::string_view rangeText,
                   const std::optional<std::string>& headerName, ListFile& list) {
  const std::string dir = GroupDirectoryPath(group);
  if (dir.empty()) return;
  ArticleRange range = ParseArticleRange(rangeText);
  OverviewAsk ask(headerName);

  const OverviewReader reader(group);
  if (reader.NeedsRebuild()) RequestOverviewRebuild(group);
  if (!reader.Usable() || reader.NeedsRebuild()) {
    WriteOverviewFromArticles(group, range, ask, list);
    return;
  }
  const bool open = range.high < range.low;
  if (range.low > INT32_MAX || (!open && range.high < INT32_MIN)) return;
  const auto low = static_cast<int32_t>(std::max<long>(range.low, INT32_MIN));
  const int64_t from = reader.LowerBound(low);
  const int64_t to = open || range.high >= INT32_MAX
                         ? reader.Slots()
                         : reader.LowerBound(static_cast<int32_t>(range.high) + 1,
                                             from + (range.high - low + 1));
  // group.dat's records of the places asked: an entry is served only while its slot matches
  // its record (another program may have changed a record in place, say completed a body).
  std::vector<ArticleRecord> records;
  std::vector<uint32_t> hashes;
  bool changed = false;
  FilesThere files(group, dir);
  OverviewEntry entry;
  // A number listed twice is one article, the first record's (as a lookup by number finds it).
  int64_t last = INT64_MIN;
  std::vector<OverviewReader::Item> items;
  std::string& out = list.Buffer();
  constexpr int64_t kChunk = 512;
  for (int64_t at = from; at < to; at += kChunk) {
    const int64_t end = std::min(to, at + kChunk);
    // A list cut short meanwhile ends the answer where its records end.
    const bool whole = reader.ReadRecords(at, end, records, &hashes);
    reader.ReadItems(at, end, items);
    if (!ask.headerName) {  // an XOVER line is about as long as its entry
      size_t bytes = 0;
      for (const OverviewReader::Item& it : items) bytes += it.entry.size() + 16;
      if (out.size() + bytes > out.capacity()) out.reserve(std::max(out.size() + bytes, 2 * out.capacity()));
    }
    for (const OverviewReader::Item& it : items) {
      const auto i = static_cast<size_t>(it.place - at);
      if (i >= records.size()) break;
      const ArticleRecord& r = records[i];
      AnswerItem item(dir, r, entry);
      const bool matches = it.good && SlotMatchesRecord(it.slot, r, hashes[i]);
      changed = changed || (it.good && !matches);
      if (!matches) {
        files.Missing();
        if (!item.ReadArticle()) continue;
      } else if (it.slot.flags & overviewflags::kNoEntry) {
        // Unreadable when its slot was written; a file put back since is read and listed.
        files.Missing();
        if (!item.ReadArticle()) continue;
        changed = true;
      } else if (!files.There(r)) {
        continue;
      } else if (!item.UseEntry(it.entry) && !item.ReadArticle()) {
        continue;
      }
      if (r.number == last) continue;
      last = r.number;
      WriteItem(r.number, item, ask, list);
    }
    if (!whole) break;
  }
  files.Remember();
  if (changed) RequestOverviewRebuild(group);
  // Records a store appended beyond the last slot it wrote yet.
  if (to < reader.Slots()) return;
  std::vector<ArticleRecord> tail;
  reader.ReadRecords(reader.Slots(), reader.Records(), tail);
  for (const ArticleRecord& r : tail) {
    if (r.number < low || (!open && r.number > range.high) || r.number == last) continue;
    AnswerItem item(dir, r, entry);
    if (!item.ReadArticle()) continue;
    last = r.number;
    WriteItem(r.number, item, ask, list);
  }
}

}  // namespace bvk
