#pragma once
// The NNTP dialogue of a pull run as pure logic over the peer's replies: greeting, login, MODE
// READER, the group list (NEWGROUPS, or LIST on the first run) and the descriptions, then per
// selected local group GROUP, the list of its articles (NEWNEWS, else XHDR Message-Id, else
// LISTGROUP, else a STAT walk) and ARTICLE or HEAD of every one not yet known; a list of numbers
// is walked as a set, ascending, whatever order the peer sent it in. It says what to send and how
// long to wait; groups, descriptions and articles go to its sink.
//
// A run is complete (its stamps may move) only when it reached its own QUIT after the article
// phase began; a refused greeting, login, MODE READER or group list, a "480" to any command but
// NEWNEWS (whose every refusal falls back to XHDR) and a reply that did not come in its wait make
// it incomplete. So does a group list that could not be written whole: the run ends there, and
// the next one, from the same stamps, asks for those groups again. So does an article that could not be stored: its group's walk then counts only
// up to the number before it (by message-id, not at all), so that the next run, from the same
// stamps, fetches it again. Transfers end at the first line that
// is exactly "."; what is kept is every byte before that line, still dot-stuffed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/catalog.h"
#include "platform/linesplitter.h"
#include "platform/time.h"
#include "service/engine/upload.h"

namespace bvk {

class PullSink {
 public:
  virtual ~PullSink() = default;
  virtual void Log(int level, std::string_view direction, std::string_view text) = 0;
  virtual void Notify(int kind, std::string_view second) = 0;
  // A line of the group list; the sink keeps it when the group is selected and its name valid.
  // False when it could not be kept (a full disk): the run then fails.
  virtual bool GroupLine(const GroupRecord& record) = 0;
  // The group list had lines: merge what was kept and start the walk of the groups again. False
  // when a line was lost or a catalog could not be written; the sink has logged why.
  virtual bool GroupListEnd() = 0;
  virtual void Description(const std::string& group, const std::string& text) = 0;
  // The next selected local group of the walk; false when none is left.
  virtual bool NextGroup(std::string& group) = 0;
  // The highest peer number a complete run walked in the group (0: none).
  virtual int32_t HighWater(const std::string& group) = 0;
  // The walk of the group went through the peer's numbers up to `high`.
  virtual void Walked(const std::string& group, int32_t high) = 0;
  // Whether the id is filed already (the index or a feed index of a run going on).
  virtual bool Known(const std::string& messageId) = 0;
  // One article transfer: begin, its stored bytes piece by piece, and its end (complete: the
  // terminating line came; the sink stores it then, else it throws the bytes away). False when
  // a whole article could not be stored for a failure of ours (a full disk), so that a later
  // run must fetch it again; a refusal of the article is no such failure.
  virtual void BeginArticle() = 0;
  virtual void ArticleData(std::string_view bytes) = 0;
  virtual bool EndArticle(bool complete) = 0;
};

struct PullSettings {
  std::string feedName;
  std::string login;
  std::string password;
  uint32_t flags = 0;
  int32_t articleLimit = 0;
  DosDateTime groupStamp;    // stamp 0, GMT; zero: never
  DosDateTime articleStamp;  // stamp 1
};

constexpr int kPullReplyWaitMs = 90000;
constexpr int kPullGroupListWaitMs = 300000;

// "yymmdd hhmmss" of a DOS date and time (the 2-second field doubled).
std::string NewsDateText(DosDateTime stamp);

class PullDialogue {
 public:
  struct Step {
    std::string command;    // sent first when not empty
    bool finished = false;  // the session is over: close the connection
    int waitMs = kPullReplyWaitMs;
    bool lineMode = true;
  };

  PullDialogue(PullSettings settings, PullSink& sink);
  // The greeting is awaited first.
  Step Start();
  // Received bytes (a chunk of one or more lines, or part of one).
  Step OnData(std::string_view data);
  // Nothing came within the wait, or the peer closed: the session broke off.
  Step OnTimeout();
  // A command could not be sent.
  Step OnSendFailed();

  bool Complete() const { return complete_ && !storeFailed_ && !listFailed_; }
  // The run reached its QUIT after its walk, complete or with articles it could not store: the
  // walked marks hold either way.
  bool WalkFinished() const { return complete_; }
  bool Broken() const { return state_ == kBroken; }
  long ArticlesTransferred() const { return articles_; }

 private:
  enum State {
    kBroken = -1, kGreeting = 0, kUser, kPass, kMode, kGroupList, kDescriptions, kNextGroup,
    kGroup, kNewnews, kXhdr, kListgroup, kNextItem, kItem, kTransfer, kQuit, kQuitReply, kDone
  };
  enum class Data { kNone, kGroups, kDescriptions, kArticleList, kArticle };

  Step Run();
  Step Await(int waitMs = kPullReplyWaitMs, bool lineMode = true);
  Step Send(State next, std::string command, int waitMs = kPullReplyWaitMs);
  bool TakeLine(std::string& line);
  Step EndOverLong();
  // Handles a status line; returns true when a step is ready in `out`.
  // `logged`: the line was logged already (the greeting, examined again as the login answer).
  bool OnStatus(const std::string& line, Step& out, bool logged = false);
  // Consumes data lines of the current transfer; true when it ended.
  bool ConsumeData();
  bool ConsumeDataLines(std::string& seen);  // appends the list lines it took, for the level-5 log
  void OnGroupLine(std::string_view line);
  void OnDescriptionLine(std::string_view line);
  void OnListLine(std::string_view line);
  void EndOfData(Step& out, bool& ready);
  bool Refused480(const std::string& line);
  void StartArticlePhase();
  void OrderListedNumbers();
  void NextOfList(Step& out, bool& ready);
  void OnItem(const std::string& reply, Step& out, bool& ready);
  void ToQuit() { state_ = kQuit; }
  void EndOfArticle();
  // The walk of the current group is over: how far it counts.
  void GroupWalked();

  PullSettings settings_;
  PullSink& sink_;
  State state_ = kGreeting;
  Data data_ = Data::kNone;
  LineSplitter input_;
  bool overLong_ = false;  // the peer sent a line past the splitter's limit
  bool complete_ = false;
  bool articlePhase_ = false;
  bool refused480_ = false;
  bool storeFailed_ = false;   // an article of this run could not be stored
  bool listFailed_ = false;    // a line of the group list could not be kept
  bool groupFailed_ = false;   // ... of the current group
  int32_t failedNumber_ = 0;   // the peer's number of its first one (0: known by id only)

  // Group-list phase.
  long counted_ = 0;
  uint32_t listStartMs_ = 0;

  // Article phase.
  std::string group_;
  int32_t low_ = 0, high_ = 0, next_ = 0;
  bool numberMode_ = false;
  bool xhdrList_ = false;
  std::vector<std::string> items_;
  size_t itemAt_ = 0;
  int32_t tried_ = 0;  // the number in flight in number mode
  std::string itemId_;
  long articles_ = 0;
  ArticleTerminatorScanner scanner_;
  int64_t articleBytes_ = 0;
};

}  // namespace bvk
