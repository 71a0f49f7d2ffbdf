#pragma once
// The administration session as the tools see it: one request line, then its reply, read whole.
// A reply must start within the first wait (45 s) and each further piece follow within the next
// wait (2 s); a reply that stops before its end is no reply. Replies are refused past 64 KiB.
// When a send fails or no whole reply comes, the channel ends the session itself: it sends
// "PUTSTREAM QUIT", closes, and shows the one warning that the tool now works on the local
// system. Remote mode means AdminSocket() is set, and nothing else decides it.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace bvk::admin {

enum class ReplyKind {
  kPiece,    // whatever the first piece holds (replies without a line end, such as "200 OK")
  kLine,     // up to and including CR LF
  kQuiet,    // up to CR LF, or all that came before the peer fell silent (lists sent without one)
  kListing,  // lines up to the one that is exactly "." (the directory listing)
  kSettings,  // the settings line: whole with its last field's "|" (it is sent without a line end)
  kGroupPage,  // a page of the group listing: entry lines, then the closing "|||" (no CR LF)
};

// What a failed exchange does to the session.
enum class OnFailure {
  kEndSession,   // the rule of every request
  kKeepSession,  // the dial-up list: a silent service keeps its session; a closed one does not
};

struct AdminWaits {
  int connectMs = 45000;
  int firstMs = 45000;
  int nextMs = 2000;
};

constexpr size_t kMaxReplyBytes = 64 * 1024;

class AdminChannel {
 public:
  virtual ~AdminChannel() = default;

  bool IsOpen() const { return open_; }
  const std::string& Host() const { return host_; }
  // The service's port the session was opened on (its NNTP port: the channel shares it).
  int Port() const { return port_; }

  // Sends the line (CR LF added when it has none) and reads its reply. nullopt when the send
  // failed or no whole reply came; with kEndSession (and whenever the peer closed) the session
  // has then ended and the warning was shown. A closed channel sends nothing and gives nullopt.
  std::optional<std::string> Exchange(std::string_view line, ReplyKind kind,
                                      OnFailure onFailure = OnFailure::kEndSession);
  // The normal end: "PUTSTREAM QUIT" (a failed send shows "The connection is broken !"), close.
  void Disconnect();
  // The end the service chose itself (it answered a stop and closes the connection): the
  // channel closes without a word to the service and without a warning.
  void CloseEnded();

 protected:
  explicit AdminChannel(std::string host, int port = 119) : host_(std::move(host)), port_(port) {}
  virtual bool Send(std::string_view data) = 0;
  virtual std::optional<std::string> Receive(ReplyKind kind) = 0;
  // True when the peer has closed the connection (after a failed receive).
  virtual bool PeerClosed() = 0;
  virtual void CloseTransport() = 0;

 private:
  void EndLost();
  std::string host_;
  int port_;
  bool open_ = true;
};

// The session over a TCP socket with the line I/O of the client sockets.
class SocketAdminChannel : public AdminChannel {
 public:
  struct Result {
    std::unique_ptr<SocketAdminChannel> channel;  // null on failure
    int errorId = 0;  // 4105, 4106, 4107, 4109 or 4111 on failure
  };
  // Connects (every address of the host in turn, within the connect wait), reads the greeting,
  // sends "PUTSTREAM LOGIN name|password" and opens the session when the reply begins "200".
  static Result Connect(const std::string& host, int port, const std::string& login,
                        const std::string& password, const AdminWaits& waits = {});
  ~SocketAdminChannel() override;

 protected:
  bool Send(std::string_view data) override;
  std::optional<std::string> Receive(ReplyKind kind) override;
  bool PeerClosed() override;
  void CloseTransport() override;

 private:
  SocketAdminChannel(std::string host, int port, int fd, const AdminWaits& waits);
  int fd_;
  AdminWaits waits_;
};

// The process's session, or null in local mode (also once the session ended).
AdminChannel* AdminSocket();
// Sets the process's session (null: local mode); the one set before is disconnected.
void SetAdminSocket(std::unique_ptr<AdminChannel> channel);


}  // namespace bvk::admin
