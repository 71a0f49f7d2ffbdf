/*
 * Runs the feed scheduler's loop. Run sleeps on the clock until the next minute boundary or the
 * next 10-second pending tick, whichever comes first, then runs the minute passes and the pending
 * pass. Each pass takes a snapshot of the table entries and asks ScheduleDue whether an entry's
 * timer list fires. A feed that fires is claimed in the table's busy set and handed to the starter
 * with its name, kind, firing timer and run mode. Claims are never released here; the started run
 * releases them.
 */
#include "service/feeds/feedscheduler.h"

#include <algorithm>

#include "common/feedrecord.h"
#include "platform/time.h"
#include "service/feeds/scheduledue.h"

namespace bvk {

namespace {

constexpr int kPendingSeconds = 10;
constexpr int kStartSpacingMs = 500;
constexpr long kMaxMissedMinutes = 60;

long MinuteOf(std::time_t t) { return static_cast<long>(t / 60); }

}  // namespace

bool FeedScheduler::StartIfDue(size_t index, const FeedTableEntry& entry, long minuteCount,
                               bool timed, uint32_t runMode, const std::tm& local,
                               const std::atomic<bool>& stop) {
  // Skips the ScheduleDue work, including an import directory count, for a feed whose run goes on;
  // TryClaim below still decides, since a claim can appear in between.
  if (table_.IsBusy(entry.name, entry.kind)) return false;
  CountedFiles files{entry.directory, entry.mask};
  // Only a timed pass of an import feed lets ScheduleDue count the entry's directory and mask; the
  // start-up pass and push feeds pass no counter.
  const bool counts = timed && (entry.kind & feedflags::kImport);
  FeedThreadParams params;
  // The fifth argument is false here and true only in PendingPass; the entry that fired is written
  // into params.timer.
  if (!ScheduleDue(entry.timers, minuteCount, timed, counts ? &files : nullptr, false,
                   &params.timer, local))
    return false;
  // Fails when another pass or thread claimed the same name and kind after the IsBusy check.
  if (!table_.TryClaim(entry.name, entry.kind)) return false;
  params.index = index;
  params.name = entry.name;
  params.kind = entry.kind;
  params.runMode = runMode;
  start_(std::move(params));
  // Runs after every start, so ten starts in one pass hold it for about 5 s; a set stop flag ends
  // the pause early.
  clock_.Pause(kStartSpacingMs, stop);
  return true;
}

void FeedScheduler::StartupPass(const std::atomic<bool>& stop) {
  auto entries = table_.Snapshot();
  const std::tm local = LocalTime(clock_.Now());
  for (uint32_t kind : {feedflags::kPull, feedflags::kPush}) {
    for (size_t i = 0; i < entries->size() && !stop; ++i) {
      const auto& e = (*entries)[i];
      // Because the busy key is the entry's whole kind, a feed with both pull and push bits that
      // started in the pull loop is found busy in the push loop.
      if (e.kind & kind) StartIfDue(i, e, 0, false, kind == feedflags::kPull ? 1 : 2, local, stop);
    }
  }
}

void FeedScheduler::MinutePass(long minuteCount, std::time_t when, const std::atomic<bool>& stop) {
  auto entries = table_.Snapshot();
  const std::tm local = LocalTime(when);
  for (uint32_t kinds : {feedflags::kPull | feedflags::kImport, feedflags::kPush}) {
    for (size_t i = 0; i < entries->size() && !stop; ++i) {
      const auto& e = (*entries)[i];
      // Run mode 9 for pull and import, 2 for push, matching FeedThreadParams.
      if (e.kind & kinds) StartIfDue(i, e, minuteCount, true, kinds == feedflags::kPush ? 2 : 9, local, stop);
    }
  }
}

void FeedScheduler::PendingPass() {
  auto entries = table_.Snapshot();
  const std::tm local = LocalTime(clock_.Now());
  for (size_t i = 0; i < entries->size(); ++i) {
    const auto& e = (*entries)[i];
    // Pending starts are not spaced and do not check the stop flag.
    if (!(e.kind & feedflags::kPush) || table_.IsBusy(e.name, e.kind)) continue;
    FeedThreadParams params;
    if (!ScheduleDue(e.timers, 0, false, nullptr, true, &params.timer, local)) continue;
    // With no record the answer is wanted, so a push feed that never ran starts; a push record
    // with a set stamp and pending 0 is skipped.
    if (!stamps_.Read(e.name, feedflags::kPush, 0).wanted) continue;
    if (!table_.TryClaim(e.name, e.kind)) continue;
    params.index = i;
    params.name = e.name;
    params.kind = e.kind;
    params.runMode = 2;
    start_(std::move(params));
  }
}

void FeedScheduler::Run(const std::atomic<bool>& stop) {
  // Minute counts are taken from this minute, so the first later minute counts 1.
  const long firstMinute = MinuteOf(clock_.Now());
  StartupPass(stop);
  long lastMinute = firstMinute;
  std::time_t nextPending = clock_.Now() + kPendingSeconds;
  while (!stop) {
    const std::time_t now = clock_.Now();
    const std::time_t nextMinute = static_cast<std::time_t>(lastMinute + 1) * 60;
    const std::time_t wake = std::min(nextPending, nextMinute);
    // Example: now 125 s, lastMinute 2, nextPending 130 gives wake min(130, 180) = 130, a 5 s
    // pause; Pause returning false means stop.
    if (wake > now && !clock_.Pause(static_cast<int>(wake - now) * 1000, stop)) break;
    const std::time_t at = clock_.Now();
    const long minute = MinuteOf(at);
    // Example: a jump from minute 100 to 200 replays minutes 140 to 199 with count 0, then passes
    // minute 200 with its real count.
    if (minute > lastMinute) {
      // Once entries of the minutes that no pass saw: minute count 0 leaves periodic entries out.
      for (long m = std::max(lastMinute + 1, minute - kMaxMissedMinutes); m < minute && !stop; ++m)
        MinutePass(0, static_cast<std::time_t>(m) * 60, stop);
      MinutePass(minute - firstMinute, at, stop);
      lastMinute = minute;
      if (onMinute_ && !stop) onMinute_();
    }
    if (stop) break;
    // nextPending is taken after the pass, so a slow pass pushes the next one later.
    if (clock_.Now() >= nextPending) {
      PendingPass();
      nextPending = clock_.Now() + kPendingSeconds;
    }
  }
}

}  // namespace bvk
