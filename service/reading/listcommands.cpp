/*
 * Answers the list-type reader commands (LIST, NEWGROUPS, NEWNEWS, XHDR, XOVER, XGTITLE). Each
 * handler parses its argument text into a query, a date or a range, and passes it to a list
 * builder that appends lines to a ListFile. ListFile::ToAnswer then turns the list into the reply.
 * NEWGROUPS and NEWNEWS share ParseNewsSince for their date, time, optional <pattern> and GMT
 * words. XHDR and XOVER need a selected group and fall back to the session's current article. LIST
 * OVERVIEW reads overview.fmt directly, without a list builder.
 */
#include "service/reading/listcommands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/textutil.h"
#include "service/reading/listbuilders.h"
#include "service/store/overview.h"
#include "service/reading/readerreply.h"
#include "service/store/articlerecord.h"

namespace bvk {

namespace {

// Skips blanks from pos, then takes the word up to the next blank. pos is left just past the word,
// so repeated calls walk through the words in turn. An empty view means no word was left.
std::string_view WordAt(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  size_t start = pos;
  while (pos < text.size() && !IsBlank(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

// overview.fmt as a list: one line per non-empty line of the file, whatever its line ends.
Answer OverviewFormatList(Session& session) {
  int fd = ::open(OverviewFormatPath().c_str(), O_RDONLY | O_CLOEXEC);
  // A failed open answers 500 with the errno as its code.
  if (fd < 0) return GeneralFailure(errno);
  std::string text;
  char buffer[4096];
  // Reads until end of file or the first error; after an error the text read so far is still
  // listed.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fd);
  ListFile list;
  size_t pos = 0;
  while (pos < text.size()) {
    // Every CR or LF ends a line. For "a\r\nb" this gives "a", then an empty piece between CR and
    // LF, then "b". The empty piece is dropped by the blank test below.
    size_t end = text.find_first_of("\r\n", pos);
    std::string_view line = std::string_view(text).substr(pos, end == std::string::npos ? end : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    // Lines made only of spaces and tabs are left out as well.
    if (line.find_first_not_of(" \t") != std::string_view::npos) list.Line(line);
  }
  return list.ToAnswer(session, "215 List of database fields");
}

}  // namespace

// Splits "date time [<pattern>] [GMT]". The date word runs to the first blank; the time word is
// the next word and needs at least six characters. For "991231 235959 <comp.*> GMT" this gives the
// date 991231, the time 235959, the pattern comp.* and gmt true. Digits in the words are not
// checked here: ParseNewsDate reads what it can.
bool ParseNewsSince(std::string_view text, NewsSince& out) {
  // The date word must be followed by a blank, with more than five characters in all.
  size_t blank = text.find_first_of(" \t");
  if (blank == std::string_view::npos || text.size() <= 5) return false;
  std::string_view dateWord = text.substr(0, blank);
  size_t pos = blank;
  std::string_view timeWord = WordAt(text, pos);
  if (timeWord.size() < 6) return false;
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  // Reset first so that a reused NewsSince never keeps an earlier pattern.
  out.pattern.reset();
  if (pos < text.size() && text[pos] == '<') {
    size_t start = pos + 1;
    size_t close = text.find('>', start);
    // With no '>', the pattern ends at the next blank or at the end of the text.
    size_t end = close != std::string_view::npos ? close : text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    out.pattern = std::string(text.substr(start, end - start));
    pos = close != std::string_view::npos ? close + 1 : end;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
  }
  // Only a prefix test, case-insensitive: text that starts with GMT after the time or pattern
  // counts.
  bool gmt = StartsWithNoCase(text.substr(pos), "GMT");
  out.since = ParseNewsDate(dateWord, timeWord, gmt);
  return true;
}

// The argument after the four letters of LIST picks the form, and the session's access list always
// limits the groups.
Answer ListCommand(Session& session, std::string_view text) {
  std::string_view arg = ArgumentAfter(text, 4);
  ActiveQuery query;
  query.accessList = session.accessList;
  // A wildcard after the word selects the groups; clients ask LIST NEWSGROUPS <group> for one
  // group's description and take the first line.
  auto takePattern = [&](size_t wordLength) {
    // wordLength is the subcommand's own length (6 for ACTIVE, 10 for NEWSGROUPS); an empty rest
    // leaves the pattern unset, so every group is listed.
    std::string_view pattern = TrimTrailingBlanks(ArgumentAfter(arg, wordLength));
    if (!pattern.empty()) {
      query.pattern = std::string(pattern);
      query.kind = PatternKind::kWildcard;
    }
  };
  if (arg.empty()) {
    // the plain active list
  } else if (StartsWithNoCase(arg, "ACTIVE")) {
    takePattern(6);
  } else if (StartsWithNoCase(arg, "NEWSGROUPS")) {
    query.form = ActiveForm::kNewsgroups;
    takePattern(10);
  } else if (StartsWithNoCase(arg, "OVERVIEW")) {
    // Cleared so that no earlier temporary file name stays in the session when the format list is
    // answered without a file (empty, or a failure).
    session.tempFileName.clear();
    return OverviewFormatList(session);
  } else {
    // Any other subcommand is a syntax error.
    return Answer::Refused(reply::kSyntaxError);
  }
  ListFile list;
  WriteActiveList(query, list);
  return list.ToAnswer(session, "215 List of newsgroups follows");
}

Answer NewGroupsCommand(Session& session, std::string_view text) {
  NewsSince since;
  // 9 is the length of NEWGROUPS; a bad date part is a syntax error.
  if (!ParseNewsSince(ArgumentAfter(text, 9), since)) return Answer::Refused(reply::kSyntaxError);
  ActiveQuery query;
  query.createdAfter = since.since;
  query.accessList = session.accessList;
  query.pattern = since.pattern;
  // The client's <pattern> is read as a pattern list here, not a single wildcard, and only groups
  // created after the date are listed.
  query.kind = PatternKind::kPatternList;
  ListFile list;
  WriteActiveList(query, list);
  return list.ToAnswer(session, "231 List of new newsgroups follows");
}

Answer NewNewsCommand(Session& session, std::string_view text) {
  std::string_view arg = ArgumentAfter(text, 7);
  size_t blank = arg.find_first_of(" \t");
  NewsSince since;
  // The first word names the groups; NEWNEWS with no blank after it has no date part and is
  // refused.
  if (blank == std::string_view::npos ||
      !ParseNewsSince(ArgumentAfter(arg, blank), since)) {
    return Answer::Refused(reply::kSyntaxError);
  }
  std::vector<std::string> patternLists;
  // A group must pass both the client's pattern and the session's access list, when each is
  // present.
  if (since.pattern) patternLists.push_back(*since.pattern);
  if (session.accessList) patternLists.push_back(*session.accessList);
  ListFile list;
  // Local, so repeated ids are dropped only within this one answer.
  std::string lastId;
  WriteNewNews(list, arg.substr(0, blank), since.since, patternLists, lastId);
  return list.ToAnswer(session, "230 List of new articles by message-id follows");
}

Answer XhdrCommand(Session& session, std::string_view text) {
  if (session.currentGroup.empty()) return Answer::Refused(reply::kNoGroupSelected);
  std::string_view arg = ArgumentAfter(text, 4);
  size_t pos = 0;
  // The header name is the first word and the range is the rest, with trailing blanks trimmed.
  std::string_view name = WordAt(arg, pos);
  std::string_view range = TrimTrailingBlanks(ArgumentAfter(arg, pos));
  if (name.empty()) return Answer::Refused(reply::kSyntaxError);
  std::string rangeText(range);
  if (rangeText.empty()) {
    // With no range the current article is used; 0 means none is selected, which gives 420.
    if (session.currentArticle == 0) return Answer::Refused(reply::kNoCurrentArticle);
    rangeText = std::to_string(session.currentArticle);
  } else if (rangeText.front() == '<') {
    std::string_view id = rangeText;
    while (!id.empty() && id.front() == '<') id.remove_prefix(1);
    while (!id.empty() && id.back() == '>') id.remove_suffix(1);
    std::string key(id);
    ArticleRecord record;
    if (!FindArticleRecord(session.currentGroup, 0, &key, record)) {
      return Answer::Refused(reply::kNoSuchNumber);
    }
    rangeText = std::to_string(record.number);
  }
  // kMemory keeps the list in an anonymous memory file up to the in-memory limit.
  ListFile list(ListSend::kMemory);
  WriteOverview(session.currentGroup, rangeText, std::string(name), list);
  return list.ToAnswer(session, "221 Header follows");
}

Answer XoverCommand(Session& session, std::string_view text) {
  if (session.currentGroup.empty()) return Answer::Refused(reply::kNoGroupSelected);
  std::string rangeText(TrimTrailingBlanks(ArgumentAfter(text, 5)));
  if (rangeText.empty()) {
    if (session.currentArticle == 0) return Answer::Refused(reply::kNoCurrentArticle);
    rangeText = std::to_string(session.currentArticle);
  }
  ListFile list(ListSend::kMemory);
  // No header name selects full XOVER lines instead of XHDR lines.
  WriteOverview(session.currentGroup, rangeText, std::nullopt, list);
  return list.ToAnswer(session, "224 Overview information follows");
}

Answer XgtitleCommand(Session& session, std::string_view text) {
  std::string pattern(TrimTrailingBlanks(ArgumentAfter(text, 7)));
  // Without a pattern the current group's own name is used; with neither, 412.
  if (pattern.empty()) pattern = session.currentGroup;
  if (pattern.empty()) return Answer::Refused(reply::kNoGroupSelected);
  ListFile list;
  WriteGroupTitles(pattern, session.accessList, list);
  return list.ToAnswer(session, "282 List of groups and description follows");
}

void RegisterListCommands(CommandTable& table) {
  table.RegisterCommand("LIST", ListCommand);
  table.RegisterCommand("NEWGROUPS", NewGroupsCommand);
  table.RegisterCommand("NEWNEWS", NewNewsCommand);
  table.RegisterCommand("XHDR", XhdrCommand);
  table.RegisterCommand("XOVER", XoverCommand);
  table.RegisterCommand("XGTITLE", XgtitleCommand);
}

}  // namespace bvk
