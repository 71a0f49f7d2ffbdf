#pragma once
// The frame of a test on a desktop as users have it: the test's own Xvfb with a real window
// manager (openbox), started before the QApplication, and helpers that answer the modal boxes
// a dialog opens with the keys a user presses. Header only: the tests bring Qt.
#include <QApplication>
#include <QMessageBox>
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

// Runs `step` on each modal box that opens while `action` runs, in order: each step looks at the
// box and answers it (a key press or a click). Returns the number of boxes that were answered.
// A box the steps do not foresee is closed with Escape and counted too.
inline int AnswerModals(const std::function<void()>& action, std::vector<std::function<void(QWidget*)>> steps) {
  int answered = 0;
  QTimer timer;
  timer.setInterval(20);
  bool busy = false;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (busy) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || !modal->isActiveWindow()) return;
    busy = true;
    const size_t index = static_cast<size_t>(answered++);
    if (index < steps.size()) {
      steps[index](modal);
    } else {
      QTest::keyClick(modal, Qt::Key_Escape);
    }
    busy = false;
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
