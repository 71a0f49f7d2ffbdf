#include "service/reading/listbuilders.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "common/groupname.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "service/reading/overviewcache.h"
#include "service/store/articleheader.h"
#include "service/store/articlerecord.h"
#include "service/store/groupcache.h"
#include "service/store/groupselect.h"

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

void AppendNewArticles(ListFile& list, std::string_view group, const NewsDate& since,
                       std::string& lastId) {
  OpenGroupList(group).ForEachFrom(0, [&](const ArticleRecord& r) {
    if (DosStampAfter(r.date, r.time, since, true) && !EqualsNoCase(r.messageId, lastId)) {
      list.Line("<" + r.messageId + ">");
      lastId = r.messageId;
    }
    return true;
  });
}

// The groups below `prefix` (a group name, or empty for the top), at any depth.
void WalkBelow(ListFile& list, const std::string& prefix, const NewsDate& since,
               const std::vector<std::string>& patternLists, std::string& lastId) {
  std::string dir = prefix.empty() ? Settings()->NewsPath : GroupDirectoryPath(prefix);
  if (dir.empty()) return;
  for (const auto& entry : ListDirectory(dir)) {
    if (!entry.isDirectory) continue;
    std::string group = prefix.empty() ? entry.name : prefix + "." + entry.name;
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
    } else if (auto value = OverviewHeaderValue(header, f.name)) {
      line += *value;
    }
  }
  return line;
}

void WriteOverview(std::string_view group, std::string_view rangeText,
                   const std::optional<std::string>& headerName, ListFile& list) {
  if (GroupDirectoryPath(group).empty()) return;
  ArticleRange range = ParseArticleRange(rangeText);
  std::vector<OverviewField> fields;
  std::string form;
  if (!headerName) {
    fields = LoadOverviewFormat();
    for (const auto& f : fields) form += f.name + (f.full ? ":full\n" : ":\n");
  }

  // The article list names the articles, as for STAT and LISTGROUP: a file that a killed store
  // left without its record is not an article of the group. In number order; a number listed
  // twice is one article, the first record's (as a lookup by number finds it).
  std::vector<OverviewKey> articles;
  GroupList records = OpenGroupList(group);
  const bool open = range.high < range.low;
  records.ForRange(range.low, open ? INT64_MAX : range.high, [&](const ArticleRecord& r) {
    if (!articles.empty() && articles.back().number == r.number) return true;
    if (IsPlainFileName(r.fileName)) articles.push_back({r.number, r.fileName, r.body});
    return true;
  });
  if (articles.empty()) return;
  // Another list file (a rewrite) may have left items stale.
  const FileIdentity file = records.File() ? FileIdentityOfFd(records.File()->fd).value_or(FileIdentity{})
                                           : FileIdentity{};
  const uint64_t generation = uint64_t{file.device} * 0x9E3779B97F4A7C15ull ^ uint64_t{file.inode};
  auto everyRecord = [&] {
    std::vector<OverviewKey> keys;
    keys.reserve(static_cast<size_t>(records.Count()));
    records.ForEachFrom(0, [&](const ArticleRecord& r) {
      keys.push_back({r.number, r.fileName, r.body});
      return true;
    });
    return keys;
  };

  std::string& out = list.Buffer();
  ForEachOverviewItem(group, articles, generation, everyRecord,
                      [&](const OverviewKey& key, OverviewItem& item) {
    if (headerName) {
      if (auto value = OverviewHeaderValue(item.header, *headerName)) {
        list.Line(std::to_string(key.number) + " " + *value);
      }
      return;
    }
    if (item.lineForm != form || item.line.empty()) {
      item.line = OverviewLine(key.number, fields, item.header, item.size, item.lines);
      item.lineForm = form;
    }
    out += "\r\n";
    out += item.line;
  });
}

}  // namespace bvk
