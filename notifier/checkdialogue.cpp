/*
 * Runs one NNTP news check as a state machine fed with received bytes. OnData appends bytes to a
 * line splitter and moves through greeting, optional AUTHINFO login, DATE, MODE READER, GROUP and
 * NEWNEWS, then sends ARTICLE for each listed id not already cached, streaming its text into the
 * ArticleCache, and ends with QUIT. Each call returns at most one command, or empty when it needs
 * more input or has ended. Most failed steps lead to state 10 and a QUIT; End aborts any partial
 * file. Committed articles with a Subject header become headlines.
 */
#include "notifier/checkdialogue.h"

#include <fstream>

#include "platform/text.h"

namespace bvk::tide {

namespace {

constexpr std::string_view kTerminator = "\r\n.\r\n";
constexpr size_t kHeaderRead = 64 * 1024;

// The id between "<" and ">" of a list line; empty when there is none or it holds bytes that
// cannot go into a command line.
std::string IdOfLine(std::string_view line) {
  // Example: "  <a@b> 12" gives "a@b"; "<>" or an id with a space or control byte gives empty, so
  // no id can break the command line it is put into.
  const size_t open = line.find('<');
  if (open == std::string_view::npos) return {};
  const size_t close = line.find('>', open + 1);
  if (close == std::string_view::npos || close == open + 1) return {};
  std::string_view id = line.substr(open + 1, close - open - 1);
  for (unsigned char c : id)
    if (c < 0x21 || c == 0x7F) return {};
  return std::string(id);
}

}  // namespace

// Case-insensitive prefix test on a status line.
bool ReplyStarts(std::string_view reply, std::string_view prefix) { return StartsWithNoCase(reply, prefix); }

// A status or list line past the splitter's limit ends the session as a broken peer.
bool CheckDialogue::TakeLine(std::string& line) { return input_.NextLine(line, overLong_); }

std::string CheckDialogue::End() {
  // Drops any partial article file and returns empty, so nothing more is sent.
  cache_.Abort();
  state_ = kEnded;
  return {};
}

void CheckDialogue::OnNoData() {
  if (state_ != kEnded) End();
}

std::string CheckDialogue::OnData(std::string_view bytes) {
  if (state_ == kEnded) return {};
  input_.Append(bytes);
  for (;;) {
    switch (state_) {
      case 0:
        // The greeting must start with "20". With no login, state 2 reuses the greeting as its
        // reply (reuseReply_), which passes its "2" test.
        if (!TakeLine(reply_)) goto wait;
        if (!ReplyStarts(reply_, "20")) return End();
        if (LoggedIn()) {
          state_ = 1;
          return "AUTHINFO USER " + request_.loginName + "\r\n";
        }
        state_ = 2;
        reuseReply_ = true;
        break;
      case 1:
        if (!TakeLine(reply_)) goto wait;
        // Any reply other than 38x to USER skips to QUIT.
        if (!ReplyStarts(reply_, "38")) {
          state_ = 10;
          break;
        }
        state_ = 2;
        return "AUTHINFO PASS " + request_.password + "\r\n";
      case 2:
        if (!reuseReply_ && !TakeLine(reply_)) goto wait;
        reuseReply_ = false;
        if (!ReplyStarts(reply_, "2")) {
          // Without a login the session ends at once instead of sending QUIT.
          if (!LoggedIn()) return End();
          state_ = 10;
          break;
        }
        state_ = 3;
        return "DATE\r\n";
      case 3:
        if (!TakeLine(reply_)) goto wait;
        // innd on its main port takes reader commands only after MODE READER ("401 MODE-READER");
        // the date is not needed, so the check goes on as after a DATE answer.
        if (!ReplyStarts(reply_, "11") && !ReplyStarts(reply_, "401")) {
          if (!LoggedIn()) return End();
          state_ = 10;
          break;
        }
        state_ = 4;
        return "MODE READER\r\n";
      case 4:
        if (!TakeLine(reply_)) goto wait;
        if (!ReplyStarts(reply_, "2")) {
          state_ = 10;
          break;
        }
        state_ = 5;
        return "GROUP " + request_.groups + "\r\n";
      case 5:
        if (!TakeLine(reply_)) goto wait;
        if (!ReplyStarts(reply_, "2")) {
          state_ = 10;
          break;
        }
        // The id list is reset before NEWNEWS, so each session starts empty.
        ids_.clear();
        next_ = 0;
        state_ = 6;
        return "NEWNEWS " + request_.groups + " " + request_.date + " " + request_.time + " GMT\r\n";
      case 6:
        // listStarted_ survives between calls, so the status line is read once while list lines
        // arrive in several chunks.
        if (!listStarted_) {
          if (!TakeLine(reply_)) goto wait;
          if (!ReplyStarts(reply_, "2")) {
            state_ = 10;  // no list: the since-date stays
            break;
          }
          listStarted_ = true;
        }
        if (!TakeListLines()) goto wait;
        state_ = 7;
        break;
      case 7:
        if (next_ >= ids_.size()) {
          // listDone_ is true only when a list arrived and no id was skipped because the cache
          // could not take it.
          listDone_ = listStarted_ && !skipped_;
          state_ = 10;
          break;
        }
        current_ = ids_[next_++];
        state_ = 8;
        break;
      case 8:
        // An id already cached is passed over without a command.
        if (cache_.Has(current_)) {
          state_ = 7;
          break;
        }
        if (!cache_.Begin(current_)) {
          skipped_ = true;  // the cache cannot take it now; a later check asks again
          state_ = 7;
          break;
        }
        articleStarted_ = false;
        held_.clear();
        wroteAny_ = false;
        state_ = 9;
        return "ARTICLE <" + current_ + ">\r\n";
      case 9:
        if (!articleStarted_) {
          if (!TakeLine(reply_)) goto wait;
          // A non-2xx reply to ARTICLE discards the temporary and moves to the next id.
          if (!ReplyStarts(reply_, "2")) {
            cache_.Abort();
            state_ = 7;
            break;
          }
          articleStarted_ = true;
        }
        if (!TakeArticleBytes()) goto wait;
        FinishArticle();
        state_ = 7;
        break;
      case 10:
        state_ = 11;
        return "QUIT\r\n";
      case 11:
        // The reply to QUIT is read but not checked.
        if (!TakeLine(reply_)) goto wait;
        state_ = kEnded;
        return {};
      default:
        return {};
    }
  }
wait:
  // A line over the splitter's limit ends the session.
  if (overLong_) return End();
  return {};
}

bool CheckDialogue::TakeListLines() {
  std::string line;
  while (TakeLine(line)) {
    // A line that is only "." ends the list; leading blanks are skipped before the id is looked
    // for.
    if (line == ".") return true;
    size_t skip = 0;
    while (skip < line.size() && (line[skip] == ' ' || line[skip] == '\t')) ++skip;
    std::string id = IdOfLine(std::string_view(line).substr(skip));
    if (!id.empty()) ids_.push_back(std::move(id));  // a line without an id is passed over
  }
  return false;
}

bool CheckDialogue::TakeArticleBytes() {
  // All buffered bytes are taken raw, after any tail held back by the previous call.
  std::string data = held_ + input_.TakeRest();
  held_.clear();
  size_t cut = std::string::npos;
  // An article with no text at all starts straight with ".\r\n".
  if (!wroteAny_ && data.starts_with(".\r\n")) {
    cut = 0;
  } else {
    cut = data.find(kTerminator);
  }
  if (cut != std::string::npos) {
    // Example: "abc\r\n.\r\nNEXT" gives cut 3 and after 8: "abc" is written and "NEXT" goes back
    // to the splitter for the next reply.
    const size_t after = cut == 0 && data.starts_with(".\r\n") && !wroteAny_ ? 3 : cut + kTerminator.size();
    // A failed write aborts the file, so FinishArticle adds no headline.
    if (!cache_.Append(std::string_view(data).substr(0, cut))) cache_.Abort();
    input_.Unread(std::string_view(data).substr(after));
    return true;
  }
  // Keep back what could be the start of a terminator.
  const size_t keep = std::min(data.size(), kTerminator.size() - 1);
  const size_t write = data.size() - keep;
  if (write > 0) {
    if (!cache_.Append(std::string_view(data).substr(0, write))) cache_.Abort();
    wroteAny_ = true;
  }
  held_ = data.substr(write);
  return false;
}

void CheckDialogue::FinishArticle() {
  // Nothing is added when the file was aborted or Commit failed because the name already exists.
  if (!cache_.Writing() || !cache_.Commit()) return;
  const std::string path = cache_.PathOf(current_);
  std::string head(kHeaderRead, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(head.data(), std::streamsize(head.size()));
  // The buffer is cut to the bytes actually read, at most 64 KiB.
  head.resize(size_t(in.gcount()));
  std::optional<std::string> subject = HeaderField(head, "Subject");
  if (!subject) {
    // An article without a Subject is removed, so it neither counts nor stays cached.
    cache_.Remove(current_);
    return;
  }
  headlines_.AddHeadline(*subject);
  ++added_;
}

}  // namespace bvk::tide
