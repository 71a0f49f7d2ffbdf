/*
 * Runs one pull session as a state machine that never touches the network. Each call takes the
 * peer's bytes, a timeout or a failed send, and returns a Step saying what to send, how long to
 * wait and whether to close. Run loops over state_, reading status lines from the LineSplitter or,
 * while data_ names an open transfer, list lines or raw article bytes, until a step needs the peer
 * again. Groups, descriptions, article bytes and walk marks leave through PullSink, while
 * complete_, storeFailed_, listFailed_ and refused480_ decide whether the run counts as complete.
 */
#include "service/feeds/pulldialogue.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/eventlog.h"
#include "common/feedrecord.h"
#include "common/groupname.h"
#include "common/textutil.h"
#include "service/feeds/pullgroups.h"
#include "service/store/servicemail.h"

namespace bvk {

namespace {

constexpr size_t kDescriptionWidth = 254;

// Case-insensitive prefix test: "20" accepts 200 and 201, and "2" accepts any success code.
bool Begins(std::string_view reply, std::string_view code) {
  return reply.size() >= code.size() && StartsWithNoCase(reply, code);
}

// Milliseconds are cut to 32 bits. Elapsed times are taken by unsigned subtraction, which stays
// right across the wrap.
uint32_t MonotonicMs() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string_view SkipBlanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return s.substr(i);
}

// The numbers after the status code of a GROUP reply: count, low, high.
void ReadGroupFigures(const std::string& reply, long& count, long& low, long& high) {
  // strtol skips the blanks before each figure, so "211 1234 3000 4233 misc.test" gives count
  // 1234, low 3000 and high 4233. A missing figure reads as 0.
  const char* p = reply.c_str();
  char* end = nullptr;
  std::strtol(p, &end, 10);  // the code
  p = end;
  count = std::strtol(p, &end, 10);
  p = end;
  low = std::strtol(p, &end, 10);
  p = end;
  high = std::strtol(p, &end, 10);
}

// long may be wider than 32 bits, so negative figures become 0 and larger ones become INT32_MAX.
int32_t Clamp32(long v) {
  if (v < 0) return 0;
  if (v > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace

std::string NewsDateText(DosDateTime stamp) {
  int y, mo, d, h, mi, s;
  UnpackDosDate(stamp.date, y, mo, d);
  UnpackDosTime(stamp.time, h, mi, s);
  char text[32];
  // The year is written as y % 100, so only its last two digits go out.
  std::snprintf(text, sizeof text, "%02d%02d%02d %02d%02d%02d", y % 100, mo, d, h, mi, s);
  return text;
}

PullDialogue::PullDialogue(PullSettings settings, PullSink& sink)
    : settings_(std::move(settings)), sink_(sink) {}

PullDialogue::Step PullDialogue::Start() { return Await(); }

PullDialogue::Step PullDialogue::Await(int waitMs, bool lineMode) {
  Step s;
  s.waitMs = waitMs;
  s.lineMode = lineMode;
  return s;
}

// state_ moves to the state that will read the answer before the command is handed back to the
// caller.
PullDialogue::Step PullDialogue::Send(State next, std::string command, int waitMs) {
  state_ = next;
  sink_.Log(kLogDebug, "<--", command);
  Step s;
  s.command = std::move(command);
  s.waitMs = waitMs;
  return s;
}

// Buffers the bytes and runs the machine as far as the buffered input allows; a partial line
// leaves it waiting for more.
PullDialogue::Step PullDialogue::OnData(std::string_view data) {
  input_.Append(data);
  return Run();
}

PullDialogue::Step PullDialogue::OnTimeout() {
  if (state_ == kDone || state_ == kBroken) return {{}, true};
  if (data_ == Data::kArticle) sink_.EndArticle(false);
  // The groups that came before the break are whole lines: they are merged.
  if (data_ == Data::kGroups && counted_ > 0) sink_.GroupListEnd();
  data_ = Data::kNone;
  sink_.Log(kLogInfo, "***", "Connection timed out\r\n");
  sink_.Notify(kNotifyConnectionTimeout, {});
  // The QUIT was sent: the run's work is done whether or not the peer answers it.
  if (state_ != kQuitReply) complete_ = false;
  state_ = kBroken;
  return {{}, true};
}

PullDialogue::Step PullDialogue::OnSendFailed() {
  if (data_ == Data::kArticle) sink_.EndArticle(false);
  data_ = Data::kNone;
  if (state_ != kQuitReply) complete_ = false;
  state_ = kBroken;
  return {{}, true};
}

bool PullDialogue::TakeLine(std::string& line) { return input_.NextLine(line, overLong_); }

// A peer that sends a line past the limit is broken: the run ends, unfinished.
PullDialogue::Step PullDialogue::EndOverLong() {
  if (data_ == Data::kArticle) sink_.EndArticle(false);
  data_ = Data::kNone;
  sink_.Log(kLogError, "***", "Line too long from the peer; the session ends\r\n");
  complete_ = false;
  state_ = kBroken;
  return {{}, true};
}

// Each pass either returns a step or loops to act on the new state at once. It loops when a state
// changed without needing the peer, such as a skipped group or a quit decided.
PullDialogue::Step PullDialogue::Run() {
  for (;;) {
    Step out;
    bool ready = false;
    switch (state_) {
      case kDone:
      case kBroken:
        return {{}, true};
      case kQuit:
        // complete_ is set only here: when the run reaches its own QUIT after the article phase
        // began and no 480 ended it. A quit before the walk of the groups leaves it false.
        if (articlePhase_ && !refused480_) complete_ = true;
        return Send(kQuitReply, "QUIT\r\n");
      case kNextGroup:
        // The article phase starts at the first look for a group, so a run with no selected group
        // still sets complete_ at its QUIT.
        StartArticlePhase();
        if (sink_.NextGroup(group_)) return Send(kGroup, "GROUP " + group_ + "\r\n");
        ToQuit();
        break;
      case kNextItem:
        NextOfList(out, ready);
        break;
      default:
        // While a transfer is open, the splitter is read as data with the reply wait and lineMode
        // false. Otherwise a status line is awaited, with the longer group-list wait for the
        // answer to LIST or NEWGROUPS.
        if (data_ != Data::kNone) {
          if (!ConsumeData()) {
            if (overLong_) return EndOverLong();
            return Await(kPullReplyWaitMs, false);
          }
          EndOfData(out, ready);
        } else {
          std::string line;
          if (!TakeLine(line)) {
            if (overLong_) return EndOverLong();
            return Await(state_ == kGroupList ? kPullGroupListWaitMs : kPullReplyWaitMs);
          }
          ready = OnStatus(line, out);
        }
    }
    if (ready) return out;
  }
}

bool PullDialogue::Refused480(const std::string& line) {
  // A 480 to NEWNEWS is the peer withholding that one command from readers (INN without the N
  // right), not a login it wants: the list comes by XHDR instead.
  if (state_ == kGreeting || state_ == kQuitReply || state_ == kNewnews || !Begins(line, "480"))
    return false;
  // refused480_ keeps complete_ false at the QUIT, even when the 480 came during the article
  // phase.
  refused480_ = true;
  sink_.Notify(kNotifyLoginFailed, settings_.login);
  ToQuit();
  return true;
}

void PullDialogue::StartArticlePhase() { articlePhase_ = true; }

bool PullDialogue::OnStatus(const std::string& line, Step& out, bool logged) {
  if (!logged) sink_.Log(kLogDebug, "-->", line + "\r\n");
  if (Refused480(line)) return false;
  switch (state_) {
    case kGreeting:
      if (!Begins(line, "20")) {
        state_ = kBroken;
        out = {{}, true};
        return true;
      }
      if (settings_.flags & feedflags::kLogin) {
        out = Send(kUser, "AUTHINFO USER " + settings_.login + "\r\n");
        return true;
      }
      // Without a login, the greeting is examined again as the kPass answer. Since it began with
      // 20, it passes the "2" check and MODE READER follows.
      state_ = kPass;
      return OnStatus(line, out, true);  // the greeting stands for the password's answer
    case kUser:
      // Only a 38x reply leads on to the password.
      if (!Begins(line, "38")) {
        sink_.Notify(kNotifyLoginFailed, settings_.login);
        ToQuit();
        return false;
      }
      out = Send(kPass, "AUTHINFO PASS " + settings_.password + "\r\n");
      return true;
    case kPass:
      if (!Begins(line, "2")) {
        sink_.Notify(kNotifyLoginFailed, settings_.login);
        ToQuit();
        return false;
      }
      out = Send(kMode, "MODE READER\r\n");
      return true;
    case kMode:
      // 201 (no posting) is the normal answer to a read-only feed account.
      if (!Begins(line, "20")) {
        ToQuit();
        return false;
      }
      // A zero date means the stamp was never set, so the whole list is asked for with LIST.
      if (settings_.groupStamp.date != 0) {
        out = Send(kGroupList, "NEWGROUPS " + NewsDateText(settings_.groupStamp) + " GMT\r\n",
                   kPullGroupListWaitMs);
      } else {
        out = Send(kGroupList, "LIST\r\n", kPullGroupListWaitMs);
      }
      return true;
    case kGroupList:
      if (!Begins(line, "2")) {
        ToQuit();
        return false;
      }
      // The status line only opens the data: the list lines go through ConsumeData, and the list's
      // elapsed time is counted from here.
      data_ = Data::kGroups;
      counted_ = 0;
      listStartMs_ = MonotonicMs();
      return false;
    case kDescriptions:
      // A refused LIST NEWGROUPS skips the descriptions and goes straight to the walk of the
      // groups.
      if (Begins(line, "2")) data_ = Data::kDescriptions;
      else state_ = kNextGroup;
      return false;
    case kGroup: {
      if (!Begins(line, "2")) {
        state_ = kNextGroup;
        return false;
      }
      long count, low, high;
      ReadGroupFigures(line, count, low, high);
      // An empty group, or a reply whose figures could not be read, is passed over without marking
      // its walk.
      if (count <= 0) {
        state_ = kNextGroup;
        return false;
      }
      low_ = Clamp32(low);
      high_ = Clamp32(high);
      next_ = low_;
      // Numbers up to what a complete run walked are known; a peer whose high fell below it
      // has renumbered, and is walked from low again.
      const int32_t walked = sink_.HighWater(group_);
      // Example with low 3000 and high 4233. A high water of 4000 starts the walk at 4001. A high
      // water of 5000 (above high) or 2000 (below low) leaves it at 3000. A high water of 4233
      // takes next_ past high_, so the group is marked walked again without sending a command.
      if (walked > 0 && walked <= high_ && walked >= next_) next_ = walked + 1;
      groupFailed_ = false;
      failedNumber_ = 0;
      if (next_ > high_) {
        GroupWalked();
        state_ = kNextGroup;
        return false;
      }
      items_.clear();
      itemAt_ = 0;
      xhdrList_ = false;
      if (settings_.articleStamp.date != 0) {
        // Both NEWNEWS and LISTGROUP are answered in state kNewnews, so a refusal of either, 480
        // included, falls back to XHDR.
        numberMode_ = false;
        out = Send(kNewnews, "NEWNEWS " + group_ + " " + NewsDateText(settings_.articleStamp) +
                                 " GMT\r\n");
      } else {
        numberMode_ = true;
        out = Send(kNewnews, "LISTGROUP\r\n");
      }
      return true;
    }
    case kNewnews:
      if (Begins(line, "2")) {
        data_ = Data::kArticleList;
        return false;
      }
      // XHDR asks only for the numbers still to walk. It is read in id mode: each line's number is
      // dropped and its id is used.
      numberMode_ = false;
      xhdrList_ = true;
      out = Send(kXhdr, "XHDR Message-Id " + std::to_string(next_) + "-" +
                            std::to_string(high_) + "\r\n");
      return true;
    case kXhdr:
      if (Begins(line, "2")) {
        data_ = Data::kArticleList;
        return false;
      }
      // If this LISTGROUP is refused too, items_ stays empty in number mode, so NextOfList steps
      // from next_ to high_ with STAT.
      numberMode_ = true;
      xhdrList_ = false;
      out = Send(kListgroup, "LISTGROUP\r\n");
      return true;
    case kListgroup:
      if (Begins(line, "2")) data_ = Data::kArticleList;
      else state_ = kNextItem;
      return false;
    case kItem: {
      bool ready = false;
      OnItem(line, out, ready);
      return ready;
    }
    case kTransfer:
      // A refused transfer moves on to the next item without counting as a store failure.
      if (!Begins(line, "2")) {
        state_ = kNextItem;
        return false;
      }
      data_ = Data::kArticle;
      scanner_ = ArticleTerminatorScanner();
      articleBytes_ = 0;
      sink_.BeginArticle();
      return false;
    case kQuitReply:
      state_ = kDone;
      out = {{}, true};
      return true;
    default:
      return false;
  }
}

bool PullDialogue::ConsumeData() {
  std::string seen;
  const bool done = ConsumeDataLines(seen);
  // LogLevel 5: the lists as they came (an article logs itself).
  if (!seen.empty()) sink_.Log(kLogExtended, "<DATA>", seen);
  return done;
}

bool PullDialogue::ConsumeDataLines(std::string& seen) {
  if (data_ == Data::kArticle) {
    // Article text is not cut into lines; what follows its end goes back to the lines.
    std::string stored;
    // Takes whatever the splitter holds at once. The scanner reports how many bytes it used, and
    // the bytes after the terminating line are put back so the next status line is read from them.
    const std::string rest = input_.TakeRest();
    const size_t used = scanner_.Feed(rest, stored);
    // Logged from the bytes at hand: an article is not copied for a level that may be off.
    if (used) sink_.Log(kLogExtended, "<DATA>", std::string_view(rest).substr(0, used));
    input_.Unread(std::string_view(rest).substr(used));
    if (!stored.empty()) {
      articleBytes_ += static_cast<int64_t>(stored.size());
      sink_.ArticleData(stored);
    }
    return scanner_.Done();
  }
  std::string line;
  while (TakeLine(line)) {
    seen.append(line).append("\r\n");
    if (line == ".") return true;
    switch (data_) {
      case Data::kGroups: OnGroupLine(line); break;
      case Data::kDescriptions: OnDescriptionLine(line); break;
      case Data::kArticleList: OnListLine(line); break;
      default: break;
    }
  }
  return false;
}

void PullDialogue::OnGroupLine(std::string_view line) {
  // Every line is counted, usable or not, and the count decides whether the list is merged and
  // whether descriptions are asked for.
  ++counted_;
  GroupRecord record;
  ParseActiveLine(line, record);
  // When the sink could not keep a line, the list is marked failed, but it is still read to its
  // end.
  if (!record.name.empty() && !sink_.GroupLine(record)) listFailed_ = true;
}

void PullDialogue::OnDescriptionLine(std::string_view line) {
  line = SkipBlanks(line);
  // The name ends at the first tab or, if there is none, at the first space; a line with neither
  // is skipped. "comp.lang.c\tDiscussion about C" gives that name and text, with the text cut to
  // 254 bytes.
  size_t end = line.find('\t');
  if (end == std::string_view::npos) end = line.find(' ');
  if (end == std::string_view::npos) return;
  // An over-long name is no group of ours; cut, it could name one.
  if (end > kMaxGroupNameLength) return;
  std::string name(TrimTrailingBlanks(line.substr(0, end)));
  std::string_view text = SkipBlanks(line.substr(end));
  std::string description(text.substr(0, std::min(text.size(), kDescriptionWidth)));
  if (!name.empty() && !description.empty()) sink_.Description(name, description);
}

void PullDialogue::OnListLine(std::string_view line) {
  line = SkipBlanks(line);
  // An XHDR line is a number followed by an id. The number is dropped, so each item holds the id
  // just as a NEWNEWS line would.
  if (xhdrList_) {
    size_t word = 0;
    while (word < line.size() && !IsBlank(line[word])) ++word;
    line = SkipBlanks(line.substr(word));
  }
  if (!line.empty()) items_.emplace_back(line);
}

void PullDialogue::EndOfData(Step& out, bool& ready) {
  const Data ended = data_;
  data_ = Data::kNone;
  switch (ended) {
    case Data::kGroups: {
      sink_.Log(kLogDebug, "***", std::to_string(counted_) + " newsgroups received in " +
                                      FormatElapsed(MonotonicMs() - listStartMs_) + "\r\n");
      // GroupListEnd is called only for a list with lines, so a NEWGROUPS answer with no new
      // groups merges nothing.
      if (counted_ > 0 && !sink_.GroupListEnd()) listFailed_ = true;
      if (listFailed_) {
        // Its groups would be missing from this run's walk and, once the stamps moved, for good.
        sink_.Log(kLogError, "***", "The group list could not be saved; the run ends unfinished\r\n");
        // This quit comes before the article phase, so complete_ stays false at the QUIT.
        ToQuit();
      } else if ((settings_.flags & feedflags::kGroupDescriptions) && counted_ > 0) {
        out = Send(kDescriptions, "LIST NEWSGROUPS\r\n");
        ready = true;
      } else {
        state_ = kNextGroup;
      }
      break;
    }
    case Data::kDescriptions:
      state_ = kNextGroup;
      break;
    case Data::kArticleList:
      // Only number lists are ordered; id lists keep the peer's order.
      if (numberMode_) OrderListedNumbers();
      itemAt_ = 0;
      state_ = kNextItem;
      break;
    case Data::kArticle:
      sink_.Log(kLogDebug, "***", "Transfer complete; " + std::to_string(articleBytes_) +
                                      " bytes received;\r\n");
      EndOfArticle();
      ++articles_;
      // articles_ counts every finished transfer, stored or not. The limit holds only for full
      // articles, and quitting here leaves the current group's walk mark unchanged.
      if (!(settings_.flags & feedflags::kHeadersOnly) && (settings_.flags & feedflags::kArticleLimit) &&
          articles_ >= settings_.articleLimit) {
        ToQuit();
      } else {
        state_ = kNextItem;
      }
      break;
    case Data::kNone:
      break;
  }
}

void PullDialogue::EndOfArticle() {
  // Only the first failed store in a group is recorded, so the walk mark stays below the lowest
  // failed number. In id mode that number is unknown, and 0 is kept.
  if (sink_.EndArticle(true)) return;
  storeFailed_ = true;
  if (groupFailed_) return;
  groupFailed_ = true;
  failedNumber_ = numberMode_ ? tried_ : 0;
}

// Example: a walk to high 4233 whose first failed store was number 4010 marks 4009, so 4010 is
// walked again next time.
void PullDialogue::GroupWalked() {
  if (!groupFailed_) {
    sink_.Walked(group_, high_);
  } else if (failedNumber_ > 0) {
    sink_.Walked(group_, failedNumber_ - 1);
  }
  // Known by message-id only: the group's mark stays where it was.
}

// A peer's list need not come in number order (stores of several connections may append out of
// order): the walk goes through it as a set, ascending, so that moving past a number tried never
// passes over a listed one still to come.
void PullDialogue::OrderListedNumbers() {
  // Non-positive numbers and those outside next_..high_ are dropped, and duplicates are removed.
  // For example, "3005 3001 3005 2990" with next_ at 3000 gives 3001 and 3005.
  std::vector<int32_t> numbers;
  numbers.reserve(items_.size());
  for (const std::string& item : items_) {
    const long n = std::strtol(item.c_str(), nullptr, 10);
    if (n > 0 && n >= next_ && n <= high_) numbers.push_back(static_cast<int32_t>(n));
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  items_.clear();
  for (int32_t n : numbers) items_.push_back(std::to_string(n));
}

void PullDialogue::NextOfList(Step& out, bool& ready) {
  while (itemAt_ < items_.size()) {
    const std::string& item = items_[itemAt_++];
    // In id mode each item goes straight to OnItem, which skips the status check in that mode and
    // only looks for the id in angle brackets.
    if (!numberMode_) {
      state_ = kItem;
      OnItem(item, out, ready);
      return;
    }
    const long n = std::strtol(item.c_str(), nullptr, 10);
    if (n <= 0 || n < next_ || n > high_) continue;
    tried_ = static_cast<int32_t>(n);
    out = Send(kItem, "STAT " + std::to_string(n) + "\r\n");
    ready = true;
    return;
  }
  // When the list is used up in number mode and numbers remain, the walk goes on with STAT from
  // next_ to high_. With a list of 3001 and 3005 and a high of 3007, numbers 3006 and 3007 are
  // tried too.
  if (!numberMode_ || next_ > high_) {
    GroupWalked();
    state_ = kNextGroup;
    return;
  }
  tried_ = next_;
  out = Send(kItem, "STAT " + std::to_string(next_) + "\r\n");
  ready = true;
}

void PullDialogue::OnItem(const std::string& reply, Step& out, bool& ready) {
  // In number mode, a 4xx reply steps past the number. Any other code quits without marking the
  // group walked.
  if (numberMode_ && !Begins(reply, "2")) {
    if (Begins(reply, "4")) {
      next_ = tried_ + 1;
      state_ = kNextItem;
    } else {
      ToQuit();  // the walk cannot go on
    }
    return;
  }
  const size_t open = reply.find('<');
  const size_t close = open == std::string::npos ? open : reply.find('>', open + 1);
  // next_ moves past the number once it has answered, even when no id can be read from the reply
  // and nothing is fetched.
  if (numberMode_) next_ = tried_ + 1;
  if (close == std::string::npos) {
    state_ = kNextItem;
    return;
  }
  itemId_ = reply.substr(open + 1, close - open - 1);
  if (itemId_.empty() || sink_.Known(itemId_)) {
    state_ = kNextItem;
    return;
  }
  const char* verb = (settings_.flags & feedflags::kHeadersOnly) ? "HEAD " : "ARTICLE ";
  // Fetches by number in number mode and by the bracketed id otherwise, with HEAD when only
  // headers are wanted.
  out = Send(kTransfer, verb + (numberMode_ ? std::to_string(tried_) : "<" + itemId_ + ">") + "\r\n");
  ready = true;
}

}  // namespace bvk
