#pragma once
// The frame of a test on a desktop as users have it: the test's own Xvfb with a real window
// manager (openbox), started before the QApplication, and helpers that answer the modal boxes
// a dialog opens with the keys a user presses. Header only: the tests bring Qt.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "testing/x11/windowmanager.h"
#include "testing/x11/xvfb.h"

namespace bvk::testing {

struct Desktop {
  Xvfb* server = nullptr;
  WindowManager* manager = nullptr;
};

inline Desktop& TheDesktop() {
  static Desktop desktop;
  return desktop;
}

// Opens a test slot: skips it when no X server or no window manager runs, with the reason.
#define BVK_DESKTOP_OR_SKIP()                                                                      \
  do {                                                                                             \
    const bvk::testing::Desktop& desktop = bvk::testing::TheDesktop();                             \
    if (desktop.server->Display().empty()) QSKIP(desktop.server->Why().c_str());                   \
    if (!desktop.manager || !desktop.manager->Ready()) QSKIP(desktop.manager ? desktop.manager->Why().c_str() : "no window manager"); \
  } while (0)

// main() of a desktop test: runs the slots of `Test` on a display of its own under openbox.
template <class Test>
int RunDesktopTest(int argc, char** argv) {
  Xvfb server;
  TheDesktop().server = &server;
  std::unique_ptr<WindowManager> manager;
  if (!server.Display().empty()) {
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    manager = std::make_unique<WindowManager>(server.Display());
    TheDesktop().manager = manager.get();
  }
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  Test test;
  const int status = QTest::qExec(&test, argc, argv);
  TheDesktop() = {};
  return status;
}

// Shows a top-level window and waits until the window manager has mapped and focused it (the
// first window after the manager's start may take a while on a loaded machine).
inline bool ShowActive(QWidget* window) {
  window->show();
  return QTest::qWaitForWindowActive(window, 30000);
}

// Runs `step` on each modal window that opens while `action` runs, in order: each step looks at
// the window and answers it (a key press or a click); a window that a step opens is the next
// one. Returns the number of windows answered. One the steps do not foresee is logged and closed
// with Escape, and counted too.
inline int AnswerModals(const std::function<void()>& action, std::vector<std::function<void(QWidget*)>> steps) {
  int answered = 0;
  std::vector<QPointer<QWidget>> seen;
  QElapsedTimer stuck;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || !modal->isActiveWindow()) return;
    for (const auto& w : seen) {
      if (w != modal) continue;
      // A window its step did not close would hold the test for ever: it fails instead.
      if (stuck.isValid() && stuck.elapsed() > 15000) {
        qWarning("a window stayed open after its answer: %s", qPrintable(modal->windowTitle()));
        modal->close();
      } else if (!stuck.isValid()) {
        stuck.start();
      }
      return;
    }
    stuck.invalidate();
    seen.emplace_back(modal);
    const size_t index = static_cast<size_t>(answered++);
    if (index < steps.size()) {
      steps[index](modal);
    } else {
      auto* box = qobject_cast<QMessageBox*>(modal);
      qWarning("an unforeseen window: %s %s", qPrintable(modal->windowTitle()), box ? qPrintable(box->text()) : "");
      QTest::keyClick(modal, Qt::Key_Escape);
    }
  });
  timer.start();
  action();
  timer.stop();
  return answered;
}

// The text of a message box.
inline QString BoxText(QWidget* modal) {
  auto* box = qobject_cast<QMessageBox*>(modal);
  return box ? box->text() : QString();
}

}  // namespace bvk::testing
