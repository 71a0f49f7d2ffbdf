#pragma once
// service/feeds/ holds the feed engine (feed table, scheduler and its clock, runs, stamps) and
// its clients: pull, push and import feeds and the on-demand body fetch of header-only articles
// from their pull feed. It may use reading, the store and the engine, never the administration
// channel or the shell.
//
// The feed engine of the running service: the feed table, the scheduler thread and the run
// threads it starts, and the push marker of the store. One per process; the service's hooks
// reach it through RegisterFeedEngine. Runs of the minute pass for pull and import feeds run at
// the lowest priority. When the scheduler stops it waits for the runs it started; they see the
// same stop flag.
#include <atomic>
#include <string>
#include <vector>

#include "service/engine/servicehooks.h"
#include "service/feeds/feedtable.h"

namespace bvk {

// Fills the feed table and scheduler hooks and installs the push marker.
void RegisterFeedEngine(ServiceHooks& hooks);

// The table of the process.
FeedTable& ServiceFeedTable();

// Rebuilds the table (start and reload); the first load also clears the dial-up semaphore keys
// of the feeds' own users, since no run of them can be alive then.
void LoadFeedTable(const FeedSnapshot& feeds);
// Thread body of the scheduler.
void FeedSchedulerThread(const std::atomic<bool>& stop);

// With groups: marks the push feeds that serve them, but those named in `skip`. With none and
// `immediate`: starts the waiting push feeds with a new-article entry (the scheduler's pending
// pass); only while the scheduler runs.
void TriggerPushFeeds(const std::vector<std::string>* groups, bool immediate,
                      const std::vector<std::string>& skip = {});

}  // namespace bvk
