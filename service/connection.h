#pragma once
// The connection engine: the accept loop with the peer check and greeting, and the workers that
// take completions, assemble command lines, dispatch them and carry out the action codes
// (replies, file sends, article uploads). One operation is outstanding per connection, so a
// connection is touched by one worker at a time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/aio.h"
#include "service/linesplitter.h"
#include "service/session.h"
#include "service/upload.h"

namespace bvk {

constexpr const char* kProductVersion = "1.00.04";
constexpr const char* kPermissionDeniedReply = "502 Permission denied\r\n";

// I/O states of a connection.
namespace iostate {
constexpr int kCommandRead = 0;
constexpr int kReplySend = 1;
constexpr int kGoAheadSend = 2;
constexpr int kFileSend = 3;
constexpr int kFinalReplySend = 4;
constexpr int kArticleRead = 5;
}  // namespace iostate

struct Connection {
  int socket = -1;
  std::unique_ptr<Session> session;
  int ioState = iostate::kCommandRead;
  int file = -1;
  int actionCode = 0;
  off_t sendOffset = 0;  // where the part of the file being sent starts
  bool sendScrambled = false;
  aio::Overlapped overlapped;
  LineSplitter lines;
  std::unique_ptr<ArticleUpload> upload;
};

// The greeting of an admitted session (its rights already applied).
std::string FormatGreeting(const Session& session, const std::string& localDate);

// Where the head of an article text ends and its body starts: the first empty line within the
// header limit; without one the head is the whole text up to the limit.
struct ArticleSplit {
  uint64_t headLength = 0;
  uint64_t bodyOffset = 0;
};
ArticleSplit SplitArticleText(std::string_view text);
constexpr size_t kHeaderLimit = 64 * 1024;

class ConnectionEngine {
 public:
  ConnectionEngine() = default;
  ~ConnectionEngine();
  ConnectionEngine(const ConnectionEngine&) = delete;
  ConnectionEngine& operator=(const ConnectionEngine&) = delete;

  // Makes the completion port and `workers` threads (0: processor count times 4).
  bool StartWorkers(int workers = 0);
  // Opens the listener on the configured address and port; false when it cannot.
  bool OpenListener(int port = -1);
  int ListeningPort() const;
  // Accepts until a stop; returns 0 after a stop, -1 when the listener is missing.
  int ListenLoop();
  // Ends the accept loop (safe from any thread).
  void RequestStop();
  // After ListenLoop: closes the port, joins the workers and closes every open connection.
  void Shutdown();

  size_t OpenConnections();

 private:
  void HandleCompletion(aio::Completion& c);
  void Accept(int fd);
  // Runs buffered command lines until one starts an operation; posts a read when none does.
  void ProcessInput(Connection* conn);
  bool RunCommand(Connection* conn, const std::string& text);
  void StartFileSend(Connection* conn, int code, const std::string& reply, int file);
  void BeginUpload(Connection* conn);
  void FeedUpload(Connection* conn, std::string_view data);
  void FinishUpload(Connection* conn);
  void PostRead(Connection* conn);
  void StartReply(Connection* conn, int state, std::string reply);
  void CloseConnection(Connection* conn, bool afterQuit);
  void LogSentPart(Connection* conn, uint64_t bytes);
  void Log(Connection* conn, int level, const std::string& direction, std::string_view text,
           bool sent);

  aio::CompletionPort* port_ = nullptr;
  std::unique_ptr<aio::CompletionPort> ownedPort_;
  aio::WorkerPool workers_;
  int listenSocket_ = -1;
  std::string localAddressText_ = "0.0.0.0";
  std::atomic<bool> stop_{false};
  std::mutex connectionsMutex_;
  std::unordered_set<Connection*> connections_;
};

}  // namespace bvk
