#pragma once
// The NNTP side of the group-list download, without a socket: fed with what the peer sends, it
// answers with what to send back and collects the group names of LIST, then sends QUIT. Status
// lines are framed by CR LF, not by reads. A greeting, AUTHINFO or LIST status that is not the
// expected one ends the exchange with QUIT and no further group.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bvk::editors {

constexpr size_t kMaxNntpLine = 64 * 1024;

class NntpListReader {
 public:
  enum class State {
    kGreeting,
    kUser,          // AUTHINFO USER sent
    kPass,          // AUTHINFO PASS sent
    kListStatus,    // LIST sent
    kList,          // receiving the list
    kDone,          // QUIT sent after the list
    kFailed,        // QUIT sent (or nothing more to send) after a refusal or a bad reply
  };

  // Without a user no AUTHINFO is sent.
  NntpListReader(std::string user = {}, std::string password = {});

  // Takes received bytes; returns what to send now (possibly nothing).
  std::string Feed(std::string_view bytes);
  // The peer closed the connection: what was not finished fails.
  void PeerClosed();

  State state() const { return state_; }
  bool Finished() const { return state_ == State::kDone || state_ == State::kFailed; }
  // The status line that ended the exchange, for a failure.
  const std::string& FailureLine() const { return failure_; }
  // Groups received since the last call, in the order they came.
  std::vector<std::string> TakeGroups() { return std::exchange(groups_, {}); }
  int GroupCount() const { return count_; }

 private:
  std::string Line(std::string_view line);
  std::string Fail(std::string_view line);
  std::string user_, password_;
  State state_ = State::kGreeting;
  std::string held_;
  std::string failure_;
  std::vector<std::string> groups_;
  int count_ = 0;
};

}  // namespace bvk::editors
