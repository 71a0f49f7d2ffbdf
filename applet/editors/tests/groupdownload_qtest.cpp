// The group-list download: against our own service on loopback (the shared news fixture), and
// against scripted peers that refuse LIST or drop the connection in the middle of the list.
#include <QLabel>
#include <QProcess>
#include <QTreeWidget>
#include <QtTest>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "applet/editors/feededitormodel.h"
#include "applet/editors/groupdownload.h"
#include "applet/editors/grouptree.h"
#include "platform/net.h"

using namespace bvk;
using namespace bvk::editors;

namespace {

// Every target points at 127.0.0.1. With the user left empty, as in most tests, the peer receives
// no AUTHINFO lines, only LIST and QUIT (see onlyListIsAsked).
DownloadTarget Target(int port, std::string user = {}, std::string password = {}) {
  DownloadTarget t;
  t.host = "127.0.0.1";
  t.port = port;
  t.user = std::move(user);
  t.password = std::move(password);
  return t;
}

// The names of the tree below the root, dotted, in tree order.
void Collect(QTreeWidgetItem* node, std::vector<std::string>& out) {
  // Walks every child, level nodes included, but records only items with the group image. A level
  // node such as comp.lang is skipped, while comp, which carries the group image, is kept.
  for (int i = 0; i < node->childCount(); ++i) {
    QTreeWidgetItem* child = node->child(i);
    if (ImageOf(child) == kImageGroup) out.push_back(NodePath(child).toStdString());
    Collect(child, out);
  }
}

std::vector<std::string> GroupsOf(QTreeWidget& tree) {
  std::vector<std::string> out;
  // The first top-level item is the root (kAllGroups). An empty tree gives an empty list instead
  // of reading a missing item.
  if (tree.topLevelItemCount()) Collect(tree.topLevelItem(0), out);
  return out;
}

// A peer that greets with the first scripted text and answers each request line with the next;
// after the last it reads until the client closes, or drops the connection at once.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<std::string> script, bool dropAfterLast = false)
      : script_(std::move(script)), drop_(dropAfterLast) {
    // Port 0 leaves the port choice to the system; LocalPort reads back the port actually bound,
    // which Port() hands to the download.
    listener_ = OpenListener("127.0.0.1", 0, 1);
    port_ = LocalPort(listener_);
    // Started last, after listener_ is ready. The lambda captures this, so the peer must outlive
    // the thread, which the destructor's Join ensures.
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedPeer() {
    // Joined before the listener is closed, so Run's accept never sees its descriptor closed
    // beneath it.
    Join();
    ::close(listener_);
  }
  // Waits until the client closed; then Received() holds every request.
  void Join() {
    // The joinable check lets a test call Join and the destructor call it again without error.
    if (thread_.joinable()) thread_.join();
  }
  int Port() const { return port_; }
  // Returns a copy. Read it only after Join, since Run appends to received_ on its own thread
  // without a lock.
  std::string Received() const { return received_; }

 private:
  void Run() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    // Trace for {"200 hello", "215 list..."}: i = 0 sends the greeting and reads one request line
    // (LIST); i = 1 sends the list and, being last, either drops the connection or drains the
    // rest.
    for (size_t i = 0; i < script_.size(); ++i) {
      SendAllBytes(fd, script_[i]);
      if (i + 1 == script_.size()) {
        if (drop_) {
          ::close(fd);
          return;
        }
        break;
      }
      // Wait for the next request line.
      std::string line;
      char c;
      // Reads one byte at a time so it stops exactly at the newline without taking the next
      // request. If the client closes first, a partial line is kept.
      while (::recv(fd, &c, 1, 0) == 1) {
        line += c;
        if (c == '\n') break;
      }
      received_ += line;
    }
    // Whatever else comes (QUIT), until the client closes.
    char buffer[256];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) received_.append(buffer, static_cast<size_t>(n));
    ::close(fd);
  }
  std::vector<std::string> script_;
  bool drop_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string received_;
};

}  // namespace

class GroupDownloadTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { GroupListDownload::SetWaitsForTesting({5000, 10000}); }

  void ownServiceOnLoopback() {
    // BVK_SOURCE locates the source tree, which holds both the fixture script and its Python
    // modules.
    const QByteArray source = qgetenv("BVK_SOURCE");
    QVERIFY2(!source.isEmpty(), "BVK_SOURCE is not set");
    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYTHONPATH", source + "/testing/python");
    env.insert("PYTHONDONTWRITEBYTECODE", "1");
    service.setProcessEnvironment(env);
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start("/usr/bin/python3", {source + "/applet/editors/tests/serve_newsfixture.py"});
    QVERIFY(service.waitForStarted());
    // The script's first output line is its listening port; waiting for it ensures the service
    // accepts connections before the download starts.
    QVERIFY2(service.waitForReadyRead(30000), "the service did not start");
    const int port = service.readLine().trimmed().toInt();
    QVERIFY(port > 0);

    QTreeWidget tree;
    QLabel count;
    int ended = 0;
    GroupListDownload download(&tree, &count, [&] { ++ended; });
    // Start returns 1 once a connection is under way, -1 for an empty target and 0 for a refused
    // connection (see unreachableHostDoesNotStart). The tree stays disabled while the list
    // arrives.
    QCOMPARE(download.Start(Target(port)), 1);
    QVERIFY(!tree.isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return ended == 1; }, 10000));
    QCOMPARE(download.Failure(), std::string());
    QVERIFY(tree.isEnabled());
    const std::vector<std::string> groups = GroupsOf(tree);
    const std::vector<std::string> expected = {"alt.test", "comp", "comp.lang.c", "comp.lang.c.moderated", "misc.empty"};
    QCOMPARE(groups, expected);
    // The count label shows the five group names found, with level nodes not counted.
    QCOMPARE(count.text(), QString("5"));
    QCOMPARE(tree.topLevelItem(0)->text(0), QString(kAllGroups));
    // comp.lang is not a listed group; it exists only as a level node built from the dotted names
    // under it.
    QCOMPARE(ImageOf(FindGroupPath(tree.topLevelItem(0), "comp.lang")), int(kImageLevel));

    // Closing the service's stdin lets the script end, and the test then waits for it to finish.
    service.closeWriteChannel();
    QVERIFY(service.waitForFinished(30000));
  }

  void peerDroppingMidListKeepsWhatCame() {
    // The second reply ends inside "alt.te" with no line end, and then the peer closes. Only the
    // complete comp.lang.c line becomes a group, the failure reads "connection closed", and the
    // tree is enabled again.
    ScriptedPeer peer({"200 hello\r\n", "215 list\r\ncomp.lang.c 1 1 y\r\nalt.te"}, true);
    QTreeWidget tree;
    QLabel count;
    int ended = 0;
    GroupListDownload download(&tree, &count, [&] { ++ended; });
    QCOMPARE(download.Start(Target(peer.Port())), 1);
    QVERIFY(QTest::qWaitFor([&] { return ended == 1; }, 10000));
    QCOMPARE(download.Failure(), std::string("connection closed"));
    QCOMPARE(GroupsOf(tree), std::vector<std::string>{"comp.lang.c"});
    QVERIFY(tree.isEnabled());
    QVERIFY(!download.Running());
  }

  // The download asks for LIST and nothing more, and ends with QUIT.
  void onlyListIsAsked() {
    ScriptedPeer peer({"200 hello\r\n", "215 list\r\ncomp.lang.c 1 1 y\r\n.\r\n"});
    QTreeWidget tree;
    int ended = 0;
    GroupListDownload download(&tree, nullptr, [&] { ++ended; });
    QCOMPARE(download.Start(Target(peer.Port())), 1);
    QVERIFY(QTest::qWaitFor([&] { return ended == 1; }, 10000));
    QCOMPARE(download.Failure(), std::string());
    QCOMPARE(GroupsOf(tree), std::vector<std::string>{"comp.lang.c"});
    peer.Join();
    // The peer logged every line the client sent: just LIST, then QUIT once the terminating dot
    // arrived.
    QCOMPARE(peer.Received(), std::string("LIST\r\nQUIT\r\n"));
  }

  void refusedListEndsWithQuitAndNoGroup() {
    // One reply per step: greeting, 381 after AUTHINFO USER, 281 after AUTHINFO PASS, and 480
    // refusing LIST. The failure text is that status line without its CRLF.
    ScriptedPeer peer({"200 hello\r\n", "381 more\r\n", "281 ok\r\n", "480 login first\r\n"});
    QTreeWidget tree;
    int ended = 0;
    GroupListDownload download(&tree, nullptr, [&] { ++ended; });
    QCOMPARE(download.Start(Target(peer.Port(), "bob", "pw")), 1);
    QVERIFY(QTest::qWaitFor([&] { return ended == 1; }, 10000));
    QCOMPARE(download.Failure(), std::string("480 login first"));
    QVERIFY(GroupsOf(tree).empty());
    QVERIFY(!download.Running());
    peer.Join();
    QCOMPARE(peer.Received(), std::string("AUTHINFO USER bob\r\nAUTHINFO PASS pw\r\nLIST\r\nQUIT\r\n"));
  }

  void unreachableHostDoesNotStart() {
    QTreeWidget tree;
    ResetGroupTree(&tree);
    new QTreeWidgetItem(tree.topLevelItem(0), QStringList{"kept"});
    GroupListDownload download(&tree, nullptr);
    // An empty target fails at once with -1.
    QCOMPARE(download.Start(DownloadTarget{}), -1);
    // Opening and at once closing a listener yields a port where nothing listens, so Start returns
    // 0. Neither failure clears the tree: the "kept" child remains and the tree stays enabled.
    const int closed = OpenListener("127.0.0.1", 0, 1);
    const int port = LocalPort(closed);
    ::close(closed);
    QCOMPARE(download.Start(Target(port)), 0);
    QCOMPARE(tree.topLevelItem(0)->child(0)->text(0), QString("kept"));
    QVERIFY(tree.isEnabled());
  }
};

QTEST_MAIN(GroupDownloadTest)
#include "groupdownload_qtest.moc"
