/*
 * Runs one NNTP group-list download at a time and fills the available-groups tree as names arrive.
 * Start optionally opens the dial-up line, connects, and clears the tree only once the connection
 * is up. Each socket notification feeds the bytes to NntpListReader, sends back its replies and
 * inserts the new group names. Every way of ending goes through End, which releases the socket,
 * notifier and dial-up line, then sorts and re-enables the tree.
 */
#include "applet/editors/groupdownload.h"

#include <QLabel>
#include <QSocketNotifier>
#include <QTreeWidget>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "applet/editors/grouptree.h"
#include "common/dialup.h"
#include "platform/net.h"
#include "uikit/plaintext.h"
#include "uikit/uiservices.h"

namespace bvk::editors {

namespace {

constexpr const char* kDialupKey = "<BrantovikControl>";
// One set of waits serves every download; Start reads both values, so a change through
// SetWaitsForTesting affects only downloads started afterwards.
DownloadWaits g_waits;

}  // namespace

void GroupListDownload::SetWaitsForTesting(const DownloadWaits& waits) { g_waits = waits; }

GroupListDownload::GroupListDownload(QTreeWidget* tree, QLabel* count, std::function<void()> ended)
    : tree_(tree), count_(count), ended_(std::move(ended)) {
  // Single-shot, and OnReadable restarts it after each batch, so it fires only after silenceMs
  // with no data at all.
  silence_.setSingleShot(true);
  connect(&silence_, &QTimer::timeout, this, [this] {
    failure_ = "no answer";
    End();
  });
}

GroupListDownload::~GroupListDownload() {
  // Cleared before End so that destroying the download never calls back into an owner that is
  // being torn down.
  ended_ = nullptr;  // the owner is going away
  if (Running()) End();
}

int GroupListDownload::Start(const DownloadTarget& target) {
  if (target.host.empty()) return -1;
  // Returns before touching the tree, so a second Start or a vanished tree leaves the running
  // download and the tree unchanged.
  if (Running() || !tree_) return 0;
  ui::WaitCursor wait;
  if (!target.dialEntry.empty()) {
    std::string error;
    if (!OpenDialup(target.dialEntry, target.dialUser, target.dialPassword, error, kDialupKey)) return 0;
    dialEntry_ = target.dialEntry;
  }
  const int fd = ConnectWithTimeout(target.host, target.port < 1 ? 119 : target.port, g_waits.connectMs);
  if (fd < 0 || !SetNonBlocking(fd)) {
    if (fd >= 0) ::close(fd);
    // The dial-up line is released here because End never runs on this path; std::exchange empties
    // dialEntry_ so it is released only once.
    if (!dialEntry_.empty()) CloseDialup(std::exchange(dialEntry_, {}), kDialupKey);
    return 0;
  }
  fd_ = fd;
  reader_ = std::make_unique<NntpListReader>(target.user, target.password);
  failure_.clear();
  groups_ = 0;
  // The tree is reset only after the connection succeeded. Both root and hint start at the new
  // root, and InsertGroupPath treats a root hint as having no shortcut.
  root_ = hint_ = ResetGroupTree(tree_);
  tree_->setEnabled(false);
  if (count_) count_->setText(QStringLiteral("0"));
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
  silence_.start(g_waits.silenceMs);
  return 1;
}

void GroupListDownload::Stop() {
  if (!Running()) return;
  Send("QUIT\r\n");
  failure_ = "stopped";
  End();
}

void GroupListDownload::Send(const std::string& data) {
  if (!data.empty() && fd_ >= 0) {
    // Requests are a few bytes; the socket's buffer takes them at once.
    SetNonBlocking(fd_, false);
    SendAllBytes(fd_, data);
    SetNonBlocking(fd_, true);
  }
}

void GroupListDownload::OnReadable() {
  char buffer[4096];
  bool closed = false;
  std::string reply;
  // Drains the socket until it would block, the reader finishes or the peer closes. A zero read
  // and any error other than EINTR count as a close.
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      reply += reader_->Feed(std::string_view(buffer, static_cast<size_t>(n)));
      if (reader_->Finished()) break;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    closed = true;
    break;
  }
  // All answers from this batch go out in one send; Send skips an empty reply.
  Send(reply);
  // Names are inserted before a close is handled, so groups received just before the peer hung up
  // still appear.
  TakeReceived();
  if (closed) reader_->PeerClosed();
  if (reader_->Finished()) {
    // Only a failed exchange records a failure. After a complete list failure_ stays as Start
    // cleared it, which is empty.
    if (reader_->state() == NntpListReader::State::kFailed) failure_ = reader_->FailureLine();
    End();
    return;
  }
  silence_.start(g_waits.silenceMs);
}

void GroupListDownload::TakeReceived() {
  if (!tree_ || !root_) return;
  for (const std::string& name : reader_->TakeGroups()) {
    hint_ = InsertGroupPath(root_, hint_, name);
    if (++groups_ == 1) root_->setExpanded(true);
  }
  if (count_) count_->setText(QString::number(groups_));
}

// The callback runs last, so it already sees Running() false, a sorted tree that is enabled again,
// and the final failure_.
void GroupListDownload::End() {
  silence_.stop();
  delete notifier_;
  notifier_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!dialEntry_.empty()) CloseDialup(std::exchange(dialEntry_, {}), kDialupKey);
  if (tree_) {
    tree_->setEnabled(true);
    if (root_) root_->sortChildren(0, Qt::AscendingOrder);
  }
  if (ended_) ended_();
}

}  // namespace bvk::editors
