#pragma once
// The list builders behind LIST, NEWGROUPS, NEWNEWS, XGTITLE, XHDR and XOVER. Each reads the
// catalogs, article lists or article files from disk and appends its lines ("\r\n" + line) to
// a list; the line forms and filters are pure functions of their own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/catalog.h"
#include "service/reading/newsdate.h"
#include "service/store/overview.h"
#include "service/reading/readerreply.h"

namespace bvk {

enum class ActiveForm { kActive, kNewsgroups };
enum class PatternKind { kWildcard, kPatternList };

struct ActiveQuery {
  ActiveForm form = ActiveForm::kActive;
  std::optional<NewsDate> createdAfter;
  std::optional<std::string> accessList;
  std::optional<std::string> pattern;  // the client's
  PatternKind kind = PatternKind::kWildcard;
};

// The record's line of the list without its leading CR LF, or none when the query leaves it out.
std::optional<std::string> ActiveLine(const GroupRecord& record, const ActiveQuery& query);
void WriteActiveList(const ActiveQuery& query, ListFile& list);

// "name TAB description" of the groups with a description that match the wildcard pattern.
void WriteGroupTitles(std::string_view pattern, const std::optional<std::string>& accessList,
                      ListFile& list);

// Message-ids of the articles dated at or after `since` in the groups the word names ("comp.*":
// every group below comp; "comp.lang.c": that group; "*": every group), whose names pass every
// given pattern list. An id equal to the one written last is not written again.
void WriteNewNews(ListFile& list, std::string_view groupsWord, const NewsDate& since,
                  const std::vector<std::string>& patternLists, std::string& lastId);

// "a-b", "a" (a alone), "a-" (from a on).
struct ArticleRange {
  long low = 0;
  long high = 0;
  bool Contains(long n) const { return n >= low && (n <= high || high < low); }
};
ArticleRange ParseArticleRange(std::string_view text);

// One XOVER line without its leading CR LF, of an article's header text: what the answers from
// the overview entries must equal (the tests' reference).
std::string OverviewLine(long number, const std::vector<OverviewField>& fields,
                         std::string_view header, long size, long lines);

// XHDR lines of the header name, or (no name) XOVER lines, for the articles of the group's
// article list in the range, in number order; an article file without a record is left out.
// Read from the group's overview side files where they are usable (a binary search and the
// entries of the range), else from the articles.
void WriteOverview(std::string_view group, std::string_view range,
                   const std::optional<std::string>& headerName, ListFile& list);

}  // namespace bvk
