/*
 * Drives the client side of an NNTP LIST exchange from received bytes alone, with no socket. Feed
 * cuts the input into CR LF lines and passes each one to Line, a state machine that returns the
 * command to send next. The states run greeting, then optional AUTHINFO USER and PASS, then LIST
 * status, list lines and finally done. Any unexpected status goes through Fail, which records the
 * line and returns QUIT. Collected names wait in groups_ until TakeGroups takes them.
 */
#include "applet/editors/nntplistreader.h"

namespace bvk::editors {

namespace {

constexpr std::string_view kQuit = "QUIT\r\n";
constexpr std::string_view kList = "LIST\r\n";

// Matches the first three characters; a line shorter than three never matches a three-character
// code.
bool Status(std::string_view line, std::string_view code) { return line.substr(0, 3) == code; }
bool Positive(std::string_view line) { return !line.empty() && line[0] == '2'; }

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

}  // namespace

NntpListReader::NntpListReader(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {}

// An incomplete tail stays in held_ for the next call. For example, "200 ok\r\n21" answers the
// greeting and keeps "21". Lines after the finishing one are dropped.
std::string NntpListReader::Feed(std::string_view bytes) {
  std::string out;
  held_.append(bytes);
  size_t start = 0;
  while (!Finished()) {
    const size_t end = held_.find("\r\n", start);
    if (end == std::string::npos) break;
    out += Line(std::string_view(held_).substr(start, end - start));
    start = end + 2;
  }
  held_.erase(0, start);
  if (Finished()) held_.clear();
  else if (held_.size() > kMaxNntpLine) out += Fail("line too long");
  return out;
}

void NntpListReader::PeerClosed() {
  if (Finished()) return;
  failure_ = "connection closed";
  state_ = State::kFailed;
}

std::string NntpListReader::Fail(std::string_view line) {
  failure_ = std::string(line);
  state_ = State::kFailed;
  return std::string(kQuit);
}

std::string NntpListReader::Line(std::string_view line) {
  switch (state_) {
    case State::kGreeting:
      // Both 200 and 201 greetings are accepted; an empty user skips AUTHINFO entirely.
      if (!Status(line, "200") && !Status(line, "201")) return Fail(line);
      if (user_.empty()) {
        state_ = State::kListStatus;
        return std::string(kList);
      }
      state_ = State::kUser;
      return "AUTHINFO USER " + user_ + "\r\n";
    case State::kUser:
      // A 281 answer to USER means no password is needed.
      if (Status(line, "281")) {
        state_ = State::kListStatus;
        return std::string(kList);
      }
      if (!Status(line, "381")) return Fail(line);
      state_ = State::kPass;
      return "AUTHINFO PASS " + password_ + "\r\n";
    case State::kPass:
      if (!Status(line, "281")) return Fail(line);
      state_ = State::kListStatus;
      return std::string(kList);
    case State::kListStatus:
      // Any 2xx status opens the list.
      if (!Positive(line)) return Fail(line);
      state_ = State::kList;
      return {};
    case State::kList: {
      if (line == ".") {
        state_ = State::kDone;
        return std::string(kQuit);
      }
      // "..foo" becomes ".foo"; a lone "." never reaches this point.
      if (line.starts_with("..")) line.remove_prefix(1);  // dot-stuffed
      line = SkipBlanks(line);
      // The name runs up to the first blank or tab, so "comp.lang.c 0012 0001 y" gives
      // "comp.lang.c". Blank lines add nothing.
      const std::string_view name = line.substr(0, line.find_first_of(" \t"));
      if (name.empty()) return {};
      groups_.emplace_back(name);
      ++count_;
      return {};
    }
    case State::kDone:
    case State::kFailed:
      return {};
  }
  return {};
}

}  // namespace bvk::editors
