#pragma once
// An administration session for tests: records every line sent and answers from a queue of
// replies; a missing entry (or nullopt) is a reply that never comes.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "admindlg/adminchannel.h"

namespace bvk::admin {

class FakeAdminChannel : public AdminChannel {
 public:
  explicit FakeAdminChannel(std::string host = "news.example.org", int port = 119)
      : AdminChannel(std::move(host), port) {}

  std::vector<std::string> sent;                   // as sent, CR LF included
  std::deque<std::optional<std::string>> replies;  // one per request
  std::vector<ReplyKind> kinds;                    // how each reply was awaited
  bool peerClosed = false;                         // the service dropped the connection
  bool failSends = false;
  int closes = 0;

 protected:
  bool Send(std::string_view data) override {
    if (failSends || peerClosed) return false;
    sent.emplace_back(data);
    return true;
  }
  std::optional<std::string> Receive(ReplyKind kind) override {
    kinds.push_back(kind);
    if (replies.empty()) return std::nullopt;
    auto reply = std::move(replies.front());
    replies.pop_front();
    return reply;
  }
  bool PeerClosed() override { return peerClosed; }
  void CloseTransport() override { ++closes; }
};

}  // namespace bvk::admin
