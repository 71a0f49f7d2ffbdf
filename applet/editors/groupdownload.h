#pragma once
// The group-list download into a tree of available newsgroups: a TCP connection to the peer
// (after the dial-up line when one is named), driven by socket notifications on the UI thread,
// with the NNTP exchange of NntpListReader. While it runs the tree is disabled; its end (the
// lists done, a refusal, the peer's close, a stop, a silent peer, or the owner's destruction)
// closes the socket, releases the dial-up line once and enables the tree again.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "applet/editors/nntplistreader.h"

class QLabel;
class QSocketNotifier;
class QTreeWidget;
class QTreeWidgetItem;

namespace bvk::editors {

struct DownloadTarget {
  std::string host;
  int port = 119;
  std::string dialEntry, dialUser, dialPassword;  // no dial-up when the entry is empty
  std::string user, password;                     // no AUTHINFO when the user is empty
};

// The waits of a download; tests shorten them.
struct DownloadWaits {
  int connectMs = 45000;
  int silenceMs = 45000;  // no data for this long ends the download
};

class GroupListDownload : public QObject {
 public:
  // `count` shows the number of groups received; `ended` runs after each end.
  GroupListDownload(QTreeWidget* tree, QLabel* count, std::function<void()> ended = {});
  ~GroupListDownload() override;

  // -1 without a host, 0 when it could not start (the tree is left as it was), 1 running.
  int Start(const DownloadTarget& target);
  void Stop();
  void SetEnded(std::function<void()> ended) { ended_ = std::move(ended); }
  bool Running() const { return fd_ >= 0; }
  // What the last download ended with: empty after a whole list, else the failing status line.
  const std::string& Failure() const { return failure_; }
  int Groups() const { return groups_; }

  static void SetWaitsForTesting(const DownloadWaits& waits);

 private:
  void OnReadable();
  void Send(const std::string& data);
  void End();
  void TakeReceived();

  QPointer<QTreeWidget> tree_;
  QPointer<QLabel> count_;
  std::function<void()> ended_;
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  QTimer silence_;
  std::unique_ptr<NntpListReader> reader_;
  QTreeWidgetItem* root_ = nullptr;
  QTreeWidgetItem* hint_ = nullptr;
  std::string dialEntry_;
  std::string failure_;
  int groups_ = 0;
};

}  // namespace bvk::editors
