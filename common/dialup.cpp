/*
 * Shares dial-up lines among users by recording each user's state in the semaphore while holding
 * the entry's lock file: OpenDialup records the user as owner, sharer or unknown user of a line
 * already up, or dials it; CloseDialup removes the user and hangs up only when no other user is
 * left.
 */
#include "common/dialup.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "common/dialsemaphore.h"
#include "common/lockrank.h"
#include "common/pathlock.h"
#include "platform/dialup.h"
#include "platform/text.h"

namespace bvk {

namespace {

constexpr int kDialAttempts = 3;
constexpr int kDialRetryMs = 30000;

std::mutex gPauseMutex;
std::function<void(int)> gPause;

// The test hook is copied under the mutex and called outside it, so a long pause does not block
// SetDialRetryPauseForTesting.
void RetryPause(int ms) {
  std::function<void(int)> pause;
  {
    std::lock_guard<std::mutex> lock(gPauseMutex);
    pause = gPause;
  }
  if (pause) pause(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The lock of one entry: a lock file beside the semaphore, named after the entry.
std::string EntryLockPath(std::string_view entry) {
  // Lower case, so entries differing only in case share one lock file; '/' and control characters
  // become '_' to keep the name a single file beside the semaphore.
  std::string name = ToLowerAscii(entry);
  for (char& c : name) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  return DialSemaphorePath() + "." + name;
}

// Another key of the section still uses the line: it dialled it, found it up, or shares it
// through a key of the section. A "[CLOSED]" key has released it.
bool OtherUserLeft(const DialSemaphore& sem, std::string_view entry, std::string_view key) {
  const auto& keys = sem.Section(entry);
  for (const auto& [k, v] : keys) {
    if (EqualsNoCase(k, key)) continue;
    if (EqualsNoCase(v, kDialOpened) || EqualsNoCase(v, kDialUnknown)) return true;
    // A key whose value names another key of the section, other than the closing one, shares a
    // line still counted on.
    for (const auto& [other, unused] : keys) {
      if (!EqualsNoCase(other, key) && EqualsNoCase(other, v)) return true;
    }
  }
  return false;
}

}  // namespace

bool OpenDialup(std::string_view entry, std::string_view user, std::string_view password,
                std::string& error, std::string_view key) {
  error.clear();
  DialupLines& lines = ActiveDialupLines();
  if (std::string why = lines.Unavailable(); !why.empty()) {
    error = why;
    return false;
  }
  const std::string name(entry);
  PathLock lock(EntryLockPath(entry), PathLock::kExclusive, LockRank::kDialEntry);
  DialSemaphore sem = DialSemaphore::Load();
  if (lines.IsUp(name)) {
    std::string owner;
    // The owner is the first key marked opened, else the first marked closed; with neither, the
    // line was brought up outside the protocol.
    if (!sem.FindUser(entry, kDialOpened, owner)) sem.FindUser(entry, kDialClosed, owner);
    // The same user twice keeps its first record; one that had released the line uses it again,
    // so the line stays up until it closes once more.
    if (!owner.empty() && EqualsNoCase(owner, key)) {
      if (EqualsNoCase(sem.Value(entry, key).value_or(""), kDialClosed)) {
        sem.Set(entry, key, kDialOpened);
        sem.Save();
      }
      return true;
    }
    // A new user of an up line records whom it shares with, or [UNKNOWN] when no owner is known.
    sem.Set(entry, key, owner.empty() ? std::string(kDialUnknown) : owner);
    sem.Save();
    return true;
  }
  for (int attempt = 1; attempt <= kDialAttempts; ++attempt) {
    // A failed dial leaves its error text; the pause between attempts runs with the entry lock
    // still held.
    if (lines.Dial(name, std::string(user), std::string(password), error)) {
      error.clear();
      sem.Set(entry, key, kDialOpened);
      sem.Save();
      return true;
    }
    if (attempt < kDialAttempts) RetryPause(kDialRetryMs);
  }
  return false;
}

bool CloseDialup(std::string_view entry, std::string_view key) {
  DialupLines& lines = ActiveDialupLines();
  PathLock lock(EntryLockPath(entry), PathLock::kExclusive, LockRank::kDialEntry);
  DialSemaphore sem = DialSemaphore::Load();
  const std::string value = sem.Value(entry, key).value_or("");
  if (EqualsNoCase(value, kDialUnknown)) {
    sem.Remove(entry, key);
    return sem.Save();
  }
  if (EqualsNoCase(value, kDialOpened)) {
    std::string sharer;
    // An opener that others share with (their value is its key) is only marked [CLOSED], keeping
    // the line up for them.
    if (sem.FindUser(entry, key, sharer)) {
      sem.Set(entry, key, kDialClosed);
      return sem.Save();
    }
  }
  sem.Remove(entry, key);
  if (OtherUserLeft(sem, entry, key)) return sem.Save();
  const std::string name(entry);
  // Hanging up a line that is not up counts as failure, but the section is cleared either way.
  bool ok = lines.IsUp(name) && lines.HangUp(name);
  sem.Clear(entry);
  sem.Save();
  return ok;
}

std::string DialupKey(std::string_view feedName) { return std::string(feedName); }
std::string PushDialupKey(std::string_view feedName) { return std::string(feedName) + " (push)"; }
std::string BodyDialupKey(std::string_view feedName) { return std::string(feedName) + " (body)"; }

void RemoveDialupUsers(const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  DialSemaphore sem = DialSemaphore::Load();
  bool changed = false;
  for (const auto& k : keys) changed |= sem.RemoveEverywhere(k);
  if (changed) sem.Save();
}

void SetDialRetryPauseForTesting(std::function<void(int ms)> pause) {
  std::lock_guard<std::mutex> lock(gPauseMutex);
  gPause = std::move(pause);
}

}  // namespace bvk
