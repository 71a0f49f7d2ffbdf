#pragma once
// Dial-up connections. Backends: "none" (the default: no dial-up networking on this machine),
// "pppd" (the entries are the peer files of /etc/ppp/peers; dialling is `pon NAME`, hanging up
// `poff NAME`, the credentials those of /etc/ppp: a password never goes on a command line), and
// "fake" (in this process, for tests). BRANTOVIK_DIALUP chooses; tests may install their own.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace bvk {

// The backend in use: "pppd" or "fake" when BRANTOVIK_DIALUP says so, else "none".
std::string DialupBackend();

// True when the backend can list entries.
bool IsDialupInstalled();

// Names of the dial-up entries in name order; false when dial-up networking is not available.
bool ListDialupEntries(std::vector<std::string>& entries);

// The lines of one backend. Sharing between users is above this layer (common/dialup.h).
class DialupLines {
 public:
  virtual ~DialupLines() = default;
  // Empty when the backend can dial; else why not, as the text of the failure.
  virtual std::string Unavailable() = 0;
  // The entry's line is up (dialled by anyone).
  virtual bool IsUp(const std::string& entry) = 0;
  // One dial attempt: true once the line is up; else the error text.
  virtual bool Dial(const std::string& entry, const std::string& user, const std::string& password,
                    std::string& error) = 0;
  // Hangs the line up and returns once it is down; false when it could not.
  virtual bool HangUp(const std::string& entry) = 0;
};

// The lines of the chosen backend (or of the one installed for tests).
DialupLines& ActiveDialupLines();
// Installs lines for tests; null restores the chosen backend.
void SetDialupLinesForTesting(DialupLines* lines);

// Lines that only count: dials and hang-ups per entry; `failDials` makes every dial fail.
class FakeDialupLines : public DialupLines {
 public:
  std::string Unavailable() override { return {}; }
  bool IsUp(const std::string& entry) override;
  bool Dial(const std::string& entry, const std::string& user, const std::string& password,
            std::string& error) override;
  bool HangUp(const std::string& entry) override;

  // A line brought up outside the protocol.
  void BringUp(const std::string& entry);
  int Dials(const std::string& entry);
  int HangUps(const std::string& entry);

  std::atomic<bool> failDials{false};
  std::atomic<int> dialDelayMs{0};  // time a dial takes

 private:
  std::mutex mutex_;
  std::set<std::string> up_;
  std::map<std::string, int> dials_, hangUps_;
};

}  // namespace bvk
