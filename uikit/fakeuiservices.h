#pragma once
// A scripted UiServices for tests: message boxes are recorded and answered from a queue (or a
// default answer), nested dialogs are set up and handed to a script instead of a modal loop,
// help, programs and beeps are recorded, the clock is settable. Installed for its life.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

#include "uikit/uiservices.h"

namespace bvk::ui {

class FakeUiServices : public UiServices {
 public:
  struct Message {
    QString text;
    QString caption;
    unsigned flags;
  };
  using DialogScript = std::function<int(UiDialog&)>;

  FakeUiServices();
  ~FakeUiServices() override;

  // Answers for the next message boxes, in order; afterwards defaultAnswer (0: the box's
  // default button, as Enter would answer it).
  std::deque<int> answers;
  int defaultAnswer = 0;
  // Whether ShowHelp finds a page.
  bool helpInstalled = true;
  // Scripts for the next nested dialogs, in order; without one a dialog is cancelled (2).
  std::deque<DialogScript> dialogs;
  QString fileChoice;
  QString directoryChoice;
  QDateTime now = QDateTime(QDate(1998, 12, 14), QTime(13, 5));

  std::vector<Message> messages;
  std::vector<int> helpRequests;
  std::vector<QStringList> programs;  // program first, then its arguments
  int dialogsRun = 0;
  int beeps = 0;
  int waitDepth = 0;
  int maxWaitDepth = 0;

  int MessageText(const QString& text, const QString& caption, unsigned flags) override;
  int RunDialog(UiDialog& dialog) override;
  QString OpenFile(const QString&, const QString&, const QString&) override { return fileChoice; }
  QString ChooseDirectory(const QString&, const QString&) override { return directoryChoice; }
  bool ShowHelp(int contextId) override;
  bool StartProgram(const QString& program, const QStringList& args) override;
  void BeginWait() override;
  void EndWait() override { --waitDepth; }
  QDateTime Now() override { return now; }
  void Beep() override { ++beeps; }

 private:
  UiServices* previous_;
};

}  // namespace bvk::ui
