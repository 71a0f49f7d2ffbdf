#pragma once
// One news check as a numbered-state dialogue, without sockets: the driver feeds it what the
// server sent and sends what it answers. States as in the other NNTP clients of the system:
//   0 greeting, 1 AUTHINFO USER, 2 AUTHINFO PASS (or the greeting), 3 DATE, 4 MODE READER,
//   5 GROUP, 6 NEWNEWS, 7 next id, 8 cache test and ARTICLE, 9 article transfer, 10 QUIT,
//   11 QUIT reply; -1 ended.
// Status lines are read up to their CR LF; an article goes to the cache as it arrives, up to
// its terminating line. The since-date may move only when the NEWNEWS list arrived whole and
// every id on it was handled (SinceMayMove).
#include <string>
#include <string_view>
#include <vector>

#include "notifier/articlecache.h"
#include "notifier/headlines.h"
#include "platform/linesplitter.h"

namespace bvk::tide {

struct CheckRequest {
  std::string groups;
  std::string loginName;  // empty: no login
  std::string password;
  std::string date;  // "yymmdd" GMT
  std::string time;  // "hhmm00" GMT
};

class CheckDialogue {
 public:
  static constexpr int kEnded = -1;

  CheckDialogue(CheckRequest request, ArticleCache& cache, Headlines& headlines)
      : request_(std::move(request)), cache_(cache), headlines_(headlines) {}

  // Bytes from the server; returns the command text to send now (may be empty).
  std::string OnData(std::string_view bytes);
  // The wait for data ran out, or the peer closed: the session ends (no QUIT), and an article
  // being written is dropped.
  void OnNoData();

  int State() const { return state_; }
  bool Ended() const { return state_ == kEnded; }
  bool SinceMayMove() const { return listDone_; }
  int Added() const { return added_; }
  const std::vector<std::string>& MessageIds() const { return ids_; }

 private:
  bool TakeLine(std::string& line);
  std::string End();
  // State 6: the list lines after the status line; true when its "." line came.
  bool TakeListLines();
  // State 9 after the status line: true when the terminator came.
  bool TakeArticleBytes();
  void FinishArticle();
  bool LoggedIn() const { return !request_.loginName.empty(); }

  CheckRequest request_;
  ArticleCache& cache_;
  Headlines& headlines_;
  int state_ = 0;
  LineSplitter input_;
  bool overLong_ = false;
  std::string reply_;       // the status line being examined
  bool reuseReply_ = false; // state 2 examines the greeting again
  bool listStarted_ = false;
  bool articleStarted_ = false;
  std::string held_;        // article bytes not yet written: a terminator may begin in them
  bool wroteAny_ = false;
  std::vector<std::string> ids_;
  size_t next_ = 0;
  std::string current_;
  bool listDone_ = false;
  bool skipped_ = false;
  int added_ = 0;
};

// Whether a status line begins with a prefix, case ignored.
bool ReplyStarts(std::string_view reply, std::string_view prefix);

}  // namespace bvk::tide
