#pragma once
// The connections of the single-threaded host: the listening socket and the five slots, all
// served on the thread of the Qt event loop through socket notifiers. Accepting never waits,
// reads take what is there, and output goes out as far as each socket takes it: a notifier for
// writing is on only while a slot has output waiting, one for reading only while its
// conversation waits for input.
#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "service/engine/descriptorshortage.h"
#include "service/engine/dispatcher.h"
#include "service/engine/feedsnapshot.h"
#include "service95/slottable.h"

namespace bvk {

class Host95 {
 public:
  // The table and the feeds must outlive the host.
  Host95(const CommandTable& commands, FeedSnapshotSource& feeds) : commands_(commands), feeds_(feeds) {}
  ~Host95() { Close(); }
  Host95(const Host95&) = delete;
  Host95& operator=(const Host95&) = delete;

  // Listens on the configured address and port (UseSpecialIP with Flags 0x20, else every
  // address); false when it cannot.
  bool OpenListener();
  int ListeningPort() const;
  // Stops listening and closes every connection.
  void Close();

  ActiveCount& Active() { return active_; }
  size_t OpenConnections() const { return slots_.OpenCount(); }
  // Told after every change of the active count.
  void SetActiveChanged(std::function<void(bool busy)> changed) { activeChanged_ = std::move(changed); }
  void ActiveChanged();

 private:
  struct Watch {
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
    std::unique_ptr<QTimer> pause;  // a delayed answer; gone with the slot
  };

  void AcceptAll();
  void PauseAccepting();
  void Accept(int fd);
  void Readable(int slot);
  void Writable(int slot);
  void Carry(int slot, SlotConnection::Next next);
  void Rewatch(int slot);
  void Release(int slot, bool graceful);

  const CommandTable& commands_;
  FeedSnapshotSource& feeds_;
  int listener_ = -1;
  std::unique_ptr<QSocketNotifier> accept_;
  DescriptorShortage shortage_;  // the spare descriptor of the listener
  std::string localAddressText_ = "0.0.0.0";
  SlotTable slots_;
  std::array<Watch, kSessionSlots> watches_;
  ActiveCount active_;
  std::function<void(bool)> activeChanged_;
};

}  // namespace bvk
