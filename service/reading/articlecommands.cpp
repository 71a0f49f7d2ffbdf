#include "service/reading/articlecommands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/catalog.h"
#include "common/groupname.h"
#include "common/msgindex.h"
#include "common/scramble.h"
#include "common/textutil.h"
#include "service/reading/readerreply.h"
#include "service/store/articledb.h"
#include "service/store/articlerecord.h"
#include "service/store/groupcache.h"
#include "service/store/runindexes.h"

namespace bvk {

namespace {

// An article up to this size is read whole by the command.
constexpr size_t kWholeReadBytes = 64 * 1024;

BodyFetcher& Fetcher() {
  static BodyFetcher fetcher;
  return fetcher;
}

enum class Retrieval { kArticle, kHead, kBody, kStat };

std::string_view IdArgument(std::string_view arg) {
  arg = TrimTrailingBlanks(arg);
  while (!arg.empty() && arg.front() == '<') arg.remove_prefix(1);
  while (!arg.empty() && arg.back() == '>') arg.remove_suffix(1);
  return arg;
}

struct Copy {
  IndexRecord filed;
  ArticleRecord listed;
};

// The copies of the id in the groups the session may read whose lists hold them, in the index's
// order (with `currentFirst` the current group's first): an expiry takes a copy out of its list
// before its id leaves the index, and a cross-posted article is then still found in its other
// groups.
std::vector<Copy> AdmittedCopies(const Session& session, const std::string& id, bool currentFirst,
                                 size_t most = SIZE_MAX) {
  std::vector<IndexRecord> filed;  // one lookup for all of the id's groups
  FindFiledRecords(id, filed);  // with a pull's, listed before its index is merged
  if (currentFirst && !session.currentGroup.empty()) {
    std::stable_partition(filed.begin(), filed.end(), [&](const IndexRecord& r) {
      return EqualsNoCase(r.group, session.currentGroup);
    });
  }
  std::vector<Copy> copies;
  for (IndexRecord& r : filed) {
    if (copies.size() >= most) break;
    if (!GroupAdmitted(session, r.group)) continue;
    Copy copy;
    if (!FindFiledArticleRecord(r.group, r.fileName, id, copy.listed)) continue;
    copy.filed = std::move(r);
    copies.push_back(std::move(copy));
  }
  return copies;
}

// The group that holds the id for this session and its record there.
bool FindAdmittedArticle(const Session& session, const std::string& id, std::string& group,
                         ArticleRecord& record) {
  std::vector<Copy> copies = AdmittedCopies(session, id, true, 1);
  if (copies.empty()) return false;
  const std::string& filedIn = copies[0].filed.group;
  group = !session.currentGroup.empty() && EqualsNoCase(filedIn, session.currentGroup)
              ? session.currentGroup
              : filedIn;
  record = std::move(copies[0].listed);
  return true;
}

std::string Selected(const ArticleRecord& r, std::string_view code, std::string_view what) {
  return std::string(code) + " " + std::to_string(r.number) + " <" + r.messageId +
         "> article retrieved - " + std::string(what) + "\r\n";
}

Answer Deliver(Session& session, const std::string& group, const ArticleRecord& record,
               Retrieval kind, bool byId);

Answer Retrieve(Session& session, std::string_view text, size_t wordLength, Retrieval kind) {
  std::string_view arg = ArgumentAfter(text, wordLength);
  ArticleRecord record;
  std::string group;
  const bool byId = !arg.empty() && arg.front() == '<';
  if (byId) {
    std::string id(IdArgument(arg));
    if (id.empty() || !FindAdmittedArticle(session, id, group, record)) {
      return Answer::Refused(reply::kNoSuchArticle);
    }
  } else {
    long number = ReadNumber(arg);
    if (session.currentGroup.empty()) return Answer::Refused(reply::kNoGroupSelected);
    if (number == 0) {
      if (session.currentArticle == 0) return Answer::Refused(reply::kNoCurrentArticle);
      number = session.currentArticle;
    }
    group = session.currentGroup;
    if (number < static_cast<long>(session.lowNumber) ||
        number > static_cast<long>(session.highNumber) ||
        !FindArticleRecord(group, static_cast<int32_t>(number), nullptr, record)) {
      return Answer::Refused(reply::kNoSuchNumber);
    }
  }

  if ((kind == Retrieval::kArticle || kind == Retrieval::kBody) && record.body == 0 &&
      Fetcher()) {
    // The body comes from the origin off the workers; the article then goes out as it stands.
    LaterWait wait;
    wait.work = [fetch = Fetcher(), group, id = record.messageId](const std::atomic<bool>& stop) {
      fetch(group, id, stop);
    };
    return Answer::Later(std::move(wait), [group, record, kind, byId](Session& s) {
      return Deliver(s, group, record, kind, byId);
    });
  }
  return Deliver(session, group, record, kind, byId);
}

// Sends the article of the record as its file stands now.
Answer Deliver(Session& session, const std::string& group, const ArticleRecord& record,
               Retrieval kind, bool byId) {
  int fd = -1;
  if (kind != Retrieval::kStat) {
    fd = OpenArticleFile(group, record.fileName);
    if (fd < 0) {
      const int error = errno ? errno : ENOENT;
      // The expiry takes the record out before it deletes the file: a file that went with its
      // record since the lookup is an article no longer there, not a failure of the server.
      ArticleRecord now;
      if (error == ENOENT &&
          !FindArticleRecord(group, record.number, byId ? &record.messageId : nullptr, now)) {
        return Answer::Refused(byId ? reply::kNoSuchArticle : reply::kNoSuchNumber);
      }
      return GeneralFailure(error);
    }
  }
  session.currentArticle = record.number;

  std::string reply;
  switch (kind) {
    case Retrieval::kArticle:
      reply = Selected(record, "220", "head and body follow");
      break;
    case Retrieval::kHead:
      reply = Selected(record, "221", "head follows");
      break;
    case Retrieval::kBody:
      reply = Selected(record, "222", "body follows");
      break;
    case Retrieval::kStat:
      return Answer::Ok(Selected(record, "223", "request text separately"));
  }
  // One read takes a usual article whole: it is sent from memory, and tells at once whether the
  // file is empty or scrambled (those are read again where they are sent).
  thread_local std::string buffer(kWholeReadBytes, '\0');
  ssize_t n;
  do {
    n = ::pread(fd, buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    const int error = errno;
    ::close(fd);
    return n == 0 ? Answer::Ok(reply + ".\r\n") : GeneralFailure(error);
  }
  std::shared_ptr<const std::string> text;
  if (static_cast<size_t>(n) < buffer.size() && !StartsScrambled(buffer)) {
    text = std::make_shared<const std::string>(buffer.data(), static_cast<size_t>(n));
  }
  // The article file is the engine's to close; nothing is to be deleted after it.
  session.tempFileName.clear();
  Answer answer = kind == Retrieval::kHead   ? Answer::Head(std::move(reply), fd)
                  : kind == Retrieval::kBody ? Answer::Body(std::move(reply), fd)
                                             : Answer::WholeFile(std::move(reply), fd);
  answer.SetFileText(std::move(text));
  return answer;
}

Answer Step(Session& session, bool forward) {
  if (session.currentGroup.empty()) return Answer::Refused(reply::kNoGroupSelected);
  // Right after GROUP there is no current article; NEXT then starts at the lowest number.
  if (session.currentArticle == 0 && !forward) return Answer::Refused(reply::kNoCurrentArticle);
  // The nearest number beyond the current one within the group's range that has a record (the
  // first record of that number).
  const int64_t current = session.currentArticle;
  GroupList list = OpenGroupList(session.currentGroup);
  std::optional<ArticleRecord> best = forward ? list.After(current) : list.Before(current);
  const bool inRange = best && (forward ? best->number <= static_cast<int64_t>(session.highNumber)
                                        : best->number >= static_cast<int64_t>(session.lowNumber));
  if (!inRange) return Answer::Refused(forward ? reply::kNoNextArticle : reply::kNoPreviousArticle);
  session.currentArticle = best->number;
  return Answer::Ok(Selected(*best, "223", "request text separately"));
}

}  // namespace

void SetBodyFetcher(BodyFetcher fetcher) { Fetcher() = std::move(fetcher); }

bool SelectGroup(Session& session, std::string_view name, GroupRecord& record) {
  if (!IsValidGroupName(name) || !FindGroup(name, record, true) || !GroupAdmitted(session, name)) {
    return false;
  }
  session.currentGroup = CutToField(name, kSessionPathWidth);
  session.currentArticle = 0;
  session.articleCount = static_cast<uint32_t>(record.count);
  session.lowNumber = static_cast<uint32_t>(record.low);
  session.highNumber = static_cast<uint32_t>(record.high);
  session.postingAllowed = session.rights.postingAllowed && (record.flags & groupflags::kPosting);
  return true;
}

Answer GroupCommand(Session& session, std::string_view text) {
  std::string_view name = TrimTrailingBlanks(ArgumentAfter(text, 5));
  if (name.empty()) return Answer::Refused(reply::kSyntaxError);
  GroupRecord record;
  if (!SelectGroup(session, name, record)) return Answer::Refused(reply::kNoSuchGroup);
  return Answer::Ok("211 " + std::to_string(record.count) + " " + std::to_string(record.low) + " " +
                    std::to_string(record.high) + " " + session.currentGroup + "\r\n");
}

Answer ArticleCommand(Session& s, std::string_view t) {
  return Retrieve(s, t, 7, Retrieval::kArticle);
}
Answer HeadCommand(Session& s, std::string_view t) {
  return Retrieve(s, t, 4, Retrieval::kHead);
}
Answer BodyCommand(Session& s, std::string_view t) {
  return Retrieve(s, t, 4, Retrieval::kBody);
}
Answer StatCommand(Session& s, std::string_view t) {
  return Retrieve(s, t, 4, Retrieval::kStat);
}
Answer NextCommand(Session& s, std::string_view) { return Step(s, true); }
Answer LastCommand(Session& s, std::string_view) { return Step(s, false); }

Answer ListGroupCommand(Session& session, std::string_view text) {
  std::string_view name = TrimTrailingBlanks(ArgumentAfter(text, 9));
  while (!name.empty() && name.back() == '>') name.remove_suffix(1);
  name = TrimTrailingBlanks(name);
  if (name.empty()) {
    // Without a name the current group is listed.
    if (session.currentGroup.empty()) return Answer::Refused(reply::kNoGroupSelected);
    if (!GroupAdmitted(session, session.currentGroup)) {
      return Answer::Refused(reply::kNoSuchGroup);
    }
  } else {
    // A newsreader enters a group with LISTGROUP and goes on with XOVER: select it as GROUP does.
    GroupRecord record;
    if (!SelectGroup(session, name, record)) return Answer::Refused(reply::kNoSuchGroup);
  }
  // A group without an article list gives the empty list.
  ListFile list(ListSend::kMemory);
  OpenGroupList(session.currentGroup).ForEachFrom(0, [&](const ArticleRecord& r) {
    list.Line(std::to_string(r.number));
    return true;
  });
  return list.ToAnswer(session, "211 List of article numbers follows");
}

Answer XpathCommand(Session& session, std::string_view text) {
  std::string_view arg = ArgumentAfter(text, 5);
  while (!arg.empty() && (IsBlank(arg.front()) || arg.front() == '<')) arg.remove_prefix(1);
  while (!arg.empty() && (IsBlank(arg.back()) || arg.back() == '>')) arg.remove_suffix(1);
  if (arg.empty()) return Answer::Refused(reply::kSyntaxError);
  std::string id(arg);
  std::string paths;
  // Only the copies a reader can retrieve: not one its list has lost to an expiry going on.
  for (const Copy& copy : AdmittedCopies(session, id, false)) {
    const IndexRecord& r = copy.filed;
    std::string dir = ToLowerAscii(r.group);
    for (char& c : dir) {
      if (c == '.' || c == '\\') c = '/';
    }
    paths += " " + dir + "/" + r.fileName;
  }
  if (paths.empty()) return Answer::Refused(reply::kNoSuchArticle);
  return Answer::Ok("223" + paths + "\r\n");
}

void RegisterArticleCommands(CommandTable& table) {
  table.RegisterCommand("GROUP", GroupCommand);
  table.RegisterCommand("ARTICLE", ArticleCommand);
  table.RegisterCommand("HEAD", HeadCommand);
  table.RegisterCommand("BODY", BodyCommand);
  table.RegisterCommand("STAT", StatCommand);
  table.RegisterCommand("NEXT", NextCommand);
  table.RegisterCommand("LAST", LastCommand);
  table.RegisterCommand("LISTGROUP", ListGroupCommand);
  table.RegisterCommand("XPATH", XpathCommand);
}

}  // namespace bvk
