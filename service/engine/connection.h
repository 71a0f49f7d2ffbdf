#pragma once
// service/engine/ holds the bytes and the per-connection protocol: this connection engine, the
// conversation, command dispatch and session, answers, file parts and uploads, the waits of
// commands answered later, peer access over the feeds.dat snapshot, reader authentication and
// the hooks through which the parts above plug in. It uses common/ and platform/ (whose line
// splitter it reads commands with) only, never another room of the service.
//
// The connection engine: the accept loop with the peer check and greeting, and the workers that
// take completions, hand what was received or sent to the connection's conversation and start
// the operation it asks for next (a read, a send, a file transmission, the close). One operation
// is outstanding per connection, so a connection is touched by one worker at a time; a command
// answered later has its wait as that one operation, carried out off the workers, and the end of
// the wait comes back as a posted completion. The engine is given the command table its
// conversations dispatch to and the feeds snapshot whose client entries admit the peers; both
// outlive it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "common/lockrank.h"
#include "platform/aio.h"
#include "service/engine/conversation.h"
#include "service/engine/dispatcher.h"
#include "service/engine/feedsnapshot.h"
#include "service/engine/laterwaits.h"
#include "service/engine/session.h"

namespace bvk {

constexpr const char* kProductVersion = "1.00.04";
constexpr const char* kPermissionDeniedReply = "502 Permission denied\r\n";
constexpr const char* kUnavailableReply = "400 Service temporarily unavailable; try again later\r\n";
// Logged when a peer could not be checked for want of descriptors or memory (after its socket
// is closed: the log needs a descriptor too).
constexpr const char* kCannotCheckPeerLog =
    "Cannot check the client entries (out of descriptors or memory); told to try again later\r\n";

// One accepted socket; also the traffic log of its conversation. The session outlives the
// conversation, which is released first.
struct Connection final : TrafficLog {
  int socket = -1;
  std::unique_ptr<Session> session;
  std::unique_ptr<Conversation> conversation;
  aio::Overlapped overlapped;

  bool Wants(int level) const override;
  bool WantsTransferSummary(int level) const override;
  void Write(int level, std::string_view direction, std::string_view text, bool sent) override;
  void Hold(int level, std::string_view direction, std::string_view text, bool sent) override;
  void Flush() override;
};

// The greeting of an admitted session (its rights already applied).
// `platform`: "Windows NT" for this service, "Windows 95" for the single-threaded host.
std::string FormatGreeting(const Session& session, const std::string& localDate,
                           std::string_view platform = "Windows NT");

// Workers sleep in epoll until a connection of their shard (four workers each) has work. A
// worker serving many connections in turn runs far more than each of its clients, so with
// several connections per worker the scheduler's fairness keeps it waiting behind other
// threads of the machine while its queued connections wait with it (64 connections on 8
// processors with four workers each: a quarter fewer commands answered and a p99 of 10 ms,
// against 1 ms with sixteen). Idle workers cost a stack each and nothing else; a busy one keeps
// up to kDescriptorsPerWorker files open (group lists, catalogs, its log and intent files), so
// the pool never takes more than the open-file limit leaves for connections.
constexpr int kWorkersPerProcessor = 16;
constexpr int kMinWorkers = 4;
constexpr int kMaxWorkers = 256;
constexpr int kDescriptorsPerWorker = 16;
// Workers for the processors, within kMaxWorkers and a quarter of the open-file limit.
int DefaultWorkerCount(long processors, uint64_t openFileLimit);

class ConnectionEngine {
 public:
  ConnectionEngine(const CommandTable& commands, FeedSnapshotSource& feeds)
      : commands_(commands), feeds_(feeds) {}
  ~ConnectionEngine();
  ConnectionEngine(const ConnectionEngine&) = delete;
  ConnectionEngine& operator=(const ConnectionEngine&) = delete;

  // Makes the completion port and `workers` threads (0: kWorkersPerProcessor for each processor).
  bool StartWorkers(int workers = 0);
  // Opens the listener on the configured address and port; false when it cannot.
  bool OpenListener(int port = -1);
  int ListeningPort();
  // Accepts until a stop; returns 0 after a stop, -1 when the listener is missing.
  int ListenLoop();
  // Ends the accept loop (safe from any thread, also before the listener is open).
  void RequestStop();
  // After ListenLoop: closes the port, joins the workers and closes every open connection.
  void Shutdown();

  size_t OpenConnections();
  // Waits of commands answered later that run work now (body fetches).
  size_t WorkWaiting() { return later_.WorkRunning(); }

 private:
  void HandleCompletion(aio::Completion& c);
  void Accept(int fd);
  // Starts the operation of the conversation's next step.
  void Carry(Connection* conn, Step step);
  void PostRead(Connection* conn);
  void CloseConnection(Connection* conn, bool afterQuit);

  const CommandTable& commands_;
  FeedSnapshotSource& feeds_;
  aio::CompletionPort* port_ = nullptr;
  std::unique_ptr<aio::CompletionPort> ownedPort_;
  aio::WorkerPool workers_;
  RankedMutex listenMutex_{LockRank::kEngineListener};  // the listener is opened and closed while a stop may reach for it
  int listenSocket_ = -1;
  std::string localAddressText_ = "0.0.0.0";
  std::atomic<bool> stop_{false};
  LaterWaits later_{stop_};
  RankedMutex connectionsMutex_{LockRank::kEngineConnections};
  std::unordered_set<Connection*> connections_;
};

}  // namespace bvk
