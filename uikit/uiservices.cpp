/*
 * Implements UiServices with Qt widgets and provides the shared helpers. A process-wide pointer
 * picks the implementation, and the Qt one is created on first use when none is set. MessageBox
 * and Help are built on the virtual MessageText and ShowHelp, so a scripted implementation takes
 * them over too. DefaultAnswer turns the flags into the button that Enter presses, and
 * HelpPagePath finds the page of a context id.
 */
#include "uikit/uiservices.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include "uikit/strings.h"
#include "uikit/uidialog.h"

namespace bvk::ui {

namespace {

class QtUiServices : public UiServices {
 public:
  int MessageText(const QString& text, const QString& caption, unsigned flags) override {
    QMessageBox box;
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setWindowTitle(caption);
    // Bits 4 to 7 choose the icon; any other value there gives no icon.
    switch (flags & 0xF0) {
      case kMbIconError: box.setIcon(QMessageBox::Critical); break;
      case kMbIconQuestion: box.setIcon(QMessageBox::Question); break;
      case kMbIconExclamation: box.setIcon(QMessageBox::Warning); break;
      case kMbIconInformation: box.setIcon(QMessageBox::Information); break;
      default: break;
    }
    // The low four bits choose the buttons; 2 and values above 4 give OK alone.
    switch (flags & 0xF) {
      case kMbYesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
      case kMbYesNoCancel: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
      case kMbOkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
      default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    // The default button comes from DefaultAnswer, the same decoding of the flags that callers can
    // use to know what Enter answers.
    const int answer = DefaultAnswer(flags);
    box.setDefaultButton(answer == kIdYes ? QMessageBox::Yes
                         : answer == kIdNo ? QMessageBox::No
                         : answer == kIdCancel ? QMessageBox::Cancel
                                               : QMessageBox::Ok);
    if (flags & kMbSetForeground) {
      box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
      // The zero timer fires once exec's loop is running and the box is shown; with the box as
      // context the call is dropped if the box no longer exists.
      QTimer::singleShot(0, &box, [&box] {
        box.raise();
        box.activateWindow();
      });
    }
    switch (box.exec()) {
      case QMessageBox::Yes: return kIdYes;
      case QMessageBox::No: return kIdNo;
      case QMessageBox::Cancel: return kIdCancel;
      default: return kIdOk;
    }
  }

  int RunDialog(UiDialog& dialog) override {
    dialog.Setup();
    // A dialog made modeless on purpose runs in a loop of its own and leaves the other windows
    // usable; every other dialog is modal.
    if (dialog.testAttribute(Qt::WA_SetWindowModality) && dialog.windowModality() == Qt::NonModal) {
      QEventLoop loop;
      QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
      dialog.show();
      dialog.raise();
      dialog.activateWindow();
      loop.exec();
      // Any result other than 1 counts as Cancel: done(5) gives 2.
      return dialog.result() == kIdOk ? kIdOk : kIdCancel;
    }
    return dialog.exec() == kIdOk ? kIdOk : kIdCancel;
  }

  QString OpenFile(const QString& caption, const QString& directory, const QString& filter) override {
    return QFileDialog::getOpenFileName(nullptr, caption, directory, filter);
  }

  QString ChooseDirectory(const QString& caption, const QString& directory) override {
    return QFileDialog::getExistingDirectory(nullptr, caption, directory);
  }

  bool ShowHelp(int contextId) override {
    const QString page = HelpPagePath(contextId);
    if (!QFileInfo::exists(page)) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(page));
  }

  bool StartProgram(const QString& program, const QStringList& args) override {
    return QProcess::startDetached(program, args);
  }

  void BeginWait() override {
    // Without a QApplication there is no cursor to change; each BeginWait needs its EndWait, since
    // override cursors stack.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
      QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  void EndWait() override {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::restoreOverrideCursor();
  }
  QDateTime Now() override { return QDateTime::currentDateTime(); }
  void Beep() override { QApplication::beep(); }
};

QtUiServices& QtServices() {
  static QtUiServices services;
  return services;
}

UiServices* gServices = nullptr;

}  // namespace

// Each arg replaces the lowest-numbered placeholder still left: "Data source %1 ?" with
// {"bvktest"} becomes "Data source bvktest ?".
int UiServices::MessageBox(int textId, int captionId, unsigned flags, const QStringList& args) {
  QString text = Str(textId);
  for (const QString& a : args) text = text.arg(a);
  return MessageText(text, Str(captionId), flags);
}

void UiServices::Help(int contextId) {
  // A message is shown only when ShowHelp reports failure, and it names the page in native
  // separators.
  if (ShowHelp(contextId)) return;
  MessageText(QStringLiteral("No help is installed for this window: the page %1 is missing.")
                  .arg(QDir::toNativeSeparators(HelpPagePath(contextId))),
              QStringLiteral("Help"), kMbOk | kMbIconInformation);
}

int DefaultAnswer(unsigned flags) {
  static const int kButtons[][3] = {
      {kIdOk, kIdOk, kIdOk},             // OK
      {kIdOk, kIdCancel, kIdCancel},     // OK, Cancel
      {kIdOk, kIdOk, kIdOk},             // (unused)
      {kIdYes, kIdNo, kIdCancel},        // Yes, No, Cancel
      {kIdYes, kIdNo, kIdNo},            // Yes, No
  };
  // kMbYesNo | kMbDefButton2 is 0x104: kind 4 and index 1 give kIdNo; index 3 falls back to the
  // first button, and a kind above 4 to OK.
  const unsigned kind = flags & 0xF;
  if (kind > 4) return kIdOk;
  const unsigned which = (flags >> 8) & 0x3;
  return kButtons[kind][which > 2 ? 0 : which];
}

// While no implementation has been set, or after SetServices(nullptr), the Qt one is used.
UiServices& Services() { return gServices ? *gServices : QtServices(); }

UiServices* SetServices(UiServices* services) {
  UiServices* old = gServices;
  gServices = services;
  return old;
}

QString HelpPagePath(int contextId) {
  const QString name = QStringLiteral("%1.html").arg(contextId);
  // An empty variable counts as unset.
  const QByteArray dir = qgetenv("BVK_HELP_DIR");
  if (!dir.isEmpty()) return QDir(QString::fromLocal8Bit(dir)).filePath(name);
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("help/") + name);
}

}  // namespace bvk::ui
