#pragma once
// service/ itself is the shell: the command line and service control (shell), this service
// object, the one registration of every part (registration) and main. It may use every room
// (engine/, store/, reading/, feeds/, admin/); no room includes it.
//
// The news service of one process run: its command table, the hooks of the parts built on the
// engine, the feeds snapshot, the stop flag and the connection engine, which dispatches to the
// table and admits peers by the snapshot's client entries. The shell builds one at start and
// fills the table and the hooks before the service takes connections; afterwards they are only
// read. Tests build their own, with the handlers they need.
#include <atomic>
#include <thread>
#include <vector>

#include "service/engine/connection.h"
#include "service/engine/dispatcher.h"
#include "service/engine/feedsnapshot.h"
#include "service/engine/servicehooks.h"

namespace bvk {

class NewsService {
 public:
  NewsService() = default;
  ~NewsService();  // stops and joins what still runs
  NewsService(const NewsService&) = delete;
  NewsService& operator=(const NewsService&) = delete;

  CommandTable& Commands() { return commands_; }
  ServiceHooks& Hooks() { return hooks_; }
  FeedSnapshotSource& Feeds() { return feeds_; }
  ConnectionEngine& Engine() { return engine_; }

  // Set once by the stop control, by the end of the accept loop or by a failed start; polled by
  // the accept loop, the workers and the service threads.
  const std::atomic<bool>& StopFlag() const { return stop_; }
  bool StopRequested() const { return stop_; }
  // Sets the stop flag and ends the accept loop; safe from any thread, also before the start.
  void RequestStop();

  // Reads feeds.dat afresh and builds the feed table from it (start and reload).
  void LoadFeedTable();
  // Starts the feed scheduler, expiry and overview repair threads of the hooks that are set.
  void StartServiceThreads();
  // After a stop: waits for the service threads to end.
  void JoinServiceThreads();
  // Converts the configuration files of the old record sizes when the hook is set.
  void ConvertConfigFiles();

 private:
  std::atomic<bool> stop_{false};
  CommandTable commands_;
  ServiceHooks hooks_;
  FeedSnapshotSource feeds_;
  std::vector<std::thread> threads_;
  ConnectionEngine engine_{commands_, feeds_};  // goes before the table and the snapshot
};

}  // namespace bvk
