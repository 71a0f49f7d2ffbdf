/*
 * Chooses a dial-up backend from an environment variable and supplies three of them. The "none"
 * backend refuses everything with the kNoLibrary text. The pppd backend runs pon and poff and
 * judges a link by pppd's pid file and its interface flags. The fake backend counts calls under
 * its own mutex. ActiveDialupLines returns an object installed for tests when there is one, else a
 * function-local static of the chosen backend, read from the environment again on every call.
 */
#include "platform/dialup.h"

#include <net/if.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/fs.h"
#include "platform/root.h"
#include "platform/spawn.h"

namespace bvk {

namespace {

constexpr const char* kNoLibrary = "Could not load 'rasapi32.dll'";
// With polls every 500 ms, a dial or hang-up is checked at most 120 times.
constexpr int kLinkWaitMs = 60000;
constexpr int kPollMs = 500;

std::string PeersDir() { return UnderRoot("/etc/ppp/peers"); }

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class NoDialupLines : public DialupLines {
 public:
  std::string Unavailable() override { return kNoLibrary; }
  bool IsUp(const std::string&) override { return false; }
  bool Dial(const std::string&, const std::string&, const std::string&, std::string& error) override {
    error = kNoLibrary;
    return false;
  }
  bool HangUp(const std::string&) override { return false; }
};

// pppd's pid file of a link: the pid on the first line, the interface on the second.
bool ReadPppPidFile(const std::string& entry, long& pid, std::string& interface) {
  // A file holding "1234\nppp0\n" gives pid 1234 and interface ppp0; a missing second line leaves
  // the interface empty.
  auto text = ReadWholeFile(UnderRoot("/run/ppp-" + entry + ".pid"));
  if (!text) return false;
  std::istringstream in(*text);
  pid = 0;
  interface.clear();
  in >> pid >> interface;
  return pid > 0;
}

bool InterfaceUp(const std::string& interface) {
  // A name with '/' would reach a path other than the interface's own directory, so it is treated
  // as down.
  if (interface.empty() || interface.find('/') != std::string::npos) return false;
  auto flags = ReadWholeFile("/sys/class/net/" + interface + "/flags");
  // The flags file holds a hex number such as "0x1003"; base 16 accepts the 0x prefix, and the
  // IFF_UP bit makes the link up.
  return flags && (std::strtoul(flags->c_str(), nullptr, 16) & IFF_UP);
}

class PppdLines : public DialupLines {
 public:
  std::string Unavailable() override { return IsDialupInstalled() ? std::string() : kNoLibrary; }

  // Up: the pid file names a live pppd.
  bool IsUp(const std::string& entry) override {
    long pid = 0;
    std::string interface;
    // Signal 0 only checks that the process exists and may be signalled, so a pid file left by a
    // dead pppd reads as down.
    return ValidEntry(entry) && ReadPppPidFile(entry, pid, interface) &&
           kill(static_cast<pid_t>(pid), 0) == 0;
  }

  // pon returns at once; the dial is done when the link's interface is up.
  bool Dial(const std::string& entry, const std::string&, const std::string&,
            std::string& error) override {
    if (!ValidEntry(entry)) {
      error = "No such dial-up entry";
      return false;
    }
    if (!RunProgramAndWait({"pon", entry})) {
      error = "pon " + entry + " failed";
      return false;
    }
    for (int waited = 0; waited < kLinkWaitMs; waited += kPollMs) {
      long pid = 0;
      std::string interface;
      // The pid file can be there before the interface is up, so the process and the interface are
      // both checked on each poll.
      if (ReadPppPidFile(entry, pid, interface) && kill(static_cast<pid_t>(pid), 0) == 0 &&
          InterfaceUp(interface))
        return true;
      Sleep(kPollMs);
    }
    error = "The link of " + entry + " did not come up";
    return false;
  }

  bool HangUp(const std::string& entry) override {
    // A line that is not up fails at once, without running poff.
    if (!IsUp(entry) || !RunProgramAndWait({"poff", entry})) return false;
    for (int waited = 0; waited < kLinkWaitMs; waited += kPollMs) {
      if (!IsUp(entry)) return true;
      Sleep(kPollMs);
    }
    return false;
  }

 private:
  // An entry is a peer file; a name with "/" or a leading "-" is never passed on.
  static bool ValidEntry(const std::string& entry) {
    // A leading '-' would reach pon or poff as an option, and a '/' would name a file outside the
    // peers directory.
    return !entry.empty() && entry[0] != '-' && entry.find('/') == std::string::npos &&
           IsRegularFile(JoinPath(PeersDir(), entry));
  }
};

std::mutex gLinesMutex;
DialupLines* gTestLines = nullptr;

}  // namespace

std::string DialupBackend() {
  const char* choice = std::getenv("BRANTOVIK_DIALUP");
  std::string c = choice ? choice : "";
  // Any other value, an unset variable included, selects "none".
  return c == "pppd" || c == "fake" ? c : "none";
}

bool IsDialupInstalled() {
  const std::string backend = DialupBackend();
  // The fake backend is always available; pppd also needs the peers directory.
  return backend == "fake" || (backend == "pppd" && IsDirectory(PeersDir()));
}

bool ListDialupEntries(std::vector<std::string>& entries) {
  entries.clear();
  if (!IsDialupInstalled()) return false;
  // The fake backend reports dial-up as available but lists no entries.
  if (DialupBackend() == "fake") return true;
  for (const auto& entry : ListDirectory(PeersDir())) {
    // ListDirectory already drops symbolic links and sorts by name; only subdirectories are
    // skipped here.
    if (!entry.isDirectory) entries.push_back(entry.name);
  }
  return true;
}

DialupLines& ActiveDialupLines() {
  {
    std::lock_guard<std::mutex> lock(gLinesMutex);
    // The lock covers only reading the pointer; the installed object must outlive every reference
    // returned.
    if (gTestLines) return *gTestLines;
  }
  static NoDialupLines none;
  static PppdLines pppd;
  static FakeDialupLines fake;
  const std::string backend = DialupBackend();
  if (backend == "pppd") return pppd;
  if (backend == "fake") return fake;
  return none;
}

void SetDialupLinesForTesting(DialupLines* lines) {
  std::lock_guard<std::mutex> lock(gLinesMutex);
  gTestLines = lines;
}

bool FakeDialupLines::IsUp(const std::string& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  return up_.count(entry) != 0;
}

bool FakeDialupLines::Dial(const std::string& entry, const std::string&, const std::string&,
                           std::string& error) {
  // The delay comes before the mutex, so other calls on the fake are not held up while a dial
  // takes its time.
  if (dialDelayMs > 0) Sleep(dialDelayMs);
  std::lock_guard<std::mutex> lock(mutex_);
  // Every attempt is counted, failed ones included.
  ++dials_[entry];
  if (failDials) {
    error = "The remote computer did not respond";
    return false;
  }
  up_.insert(entry);
  return true;
}

bool FakeDialupLines::HangUp(const std::string& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  // erase returns 0 for a line that is not up; such a hang-up fails and is not counted.
  if (!up_.erase(entry)) return false;
  ++hangUps_[entry];
  return true;
}

void FakeDialupLines::BringUp(const std::string& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  up_.insert(entry);
}

int FakeDialupLines::Dials(const std::string& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] inserts a zero count for an entry never dialled, so the answer is 0.
  return dials_[entry];
}

int FakeDialupLines::HangUps(const std::string& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  return hangUps_[entry];
}

}  // namespace bvk
