/*
 * Installs itself as the current services on construction and restores the previous ones on
 * destruction, so nested fakes must be destroyed in reverse order of creation.
 */
#include "uikit/fakeuiservices.h"

#include "uikit/uidialog.h"

namespace bvk::ui {

FakeUiServices::FakeUiServices() : previous_(SetServices(this)) {}

FakeUiServices::~FakeUiServices() { SetServices(previous_); }

// Each box is recorded first; the answer is the next queued one, else defaultAnswer when it is
// nonzero, else DefaultAnswer(flags).
int FakeUiServices::MessageText(const QString& text, const QString& caption, unsigned flags) {
  messages.push_back({text, caption, flags});
  if (!answers.empty()) {
    int a = answers.front();
    answers.pop_front();
    return a;
  }
  if (defaultAnswer) return defaultAnswer;
  return DefaultAnswer(flags);
}

int FakeUiServices::RunDialog(UiDialog& dialog) {
  ++dialogsRun;
  // Setup runs even when no script is queued; any script result other than kIdOk is reported as
  // kIdCancel.
  dialog.Setup();
  if (dialogs.empty()) return kIdCancel;
  DialogScript script = std::move(dialogs.front());
  dialogs.pop_front();
  return script(dialog) == kIdOk ? kIdOk : kIdCancel;
}

bool FakeUiServices::ShowHelp(int contextId) {
  helpRequests.push_back(contextId);
  return helpInstalled;
}

bool FakeUiServices::StartProgram(const QString& program, const QStringList& args) {
  programs.push_back(QStringList{program} + args);
  return true;
}

void FakeUiServices::BeginWait() {
  ++waitDepth;
  // maxWaitDepth keeps the deepest nesting of BeginWait reached, even after EndWait has unwound
  // it.
  if (waitDepth > maxWaitDepth) maxWaitDepth = waitDepth;
}

}  // namespace bvk::ui
