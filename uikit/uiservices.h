#pragma once
// The one seam between dialog logic and the desktop: message boxes, nested dialogs, file and
// directory choosers, help pages, starting programs, the wait cursor, the clock and the beep.
// One implementation is set per process (the Qt one by default); tests set a scripted one, so
// that no test meets a modal loop.
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace bvk::ui {

class UiDialog;

// Message box flags and answers, with the values of the original message boxes.
constexpr unsigned kMbOk = 0x0;
constexpr unsigned kMbOkCancel = 0x1;
constexpr unsigned kMbYesNoCancel = 0x3;
constexpr unsigned kMbYesNo = 0x4;
constexpr unsigned kMbIconError = 0x10;
constexpr unsigned kMbIconQuestion = 0x20;
constexpr unsigned kMbIconExclamation = 0x30;
constexpr unsigned kMbIconInformation = 0x40;
// The button that Enter presses: the first unless one of these names another.
constexpr unsigned kMbDefButton2 = 0x100;
constexpr unsigned kMbDefButton3 = 0x200;
// The box comes to the front over the active window of another program (a tray program's
// announcement, which the window manager would otherwise open behind it).
constexpr unsigned kMbSetForeground = 0x10000;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

class UiServices {
 public:
  virtual ~UiServices() = default;

  // Shows text and caption as plain text; returns the button pressed (1 OK, 2 Cancel, 6, 7).
  virtual int MessageText(const QString& text, const QString& caption, unsigned flags) = 0;
  // The same from the string table; "%1".."%n" of the text take args.
  int MessageBox(int textId, int captionId, unsigned flags, const QStringList& args = {});

  // Runs a dialog modally after its Setup(); returns 1 (OK) or 2 (Cancel).
  virtual int RunDialog(UiDialog& dialog) = 0;

  // An existing file to open, or an empty text when none was chosen.
  virtual QString OpenFile(const QString& caption, const QString& directory, const QString& filter) = 0;
  virtual QString ChooseDirectory(const QString& caption, const QString& directory) = 0;

  // Opens the help page of a context id; false when there is none.
  virtual bool ShowHelp(int contextId) = 0;
  // ShowHelp, and where no page is installed a message naming the page that is missing.
  void Help(int contextId);
  // Starts a program detached with an argument list (never through a shell).
  virtual bool StartProgram(const QString& program, const QStringList& args) = 0;

  virtual void BeginWait() = 0;
  virtual void EndWait() = 0;
  virtual QDateTime Now() = 0;
  virtual void Beep() = 0;
};

// The process's implementation; the Qt one unless SetServices gave another.
UiServices& Services();
// Sets the implementation (not owned); null goes back to the Qt one. Returns the previous one.
UiServices* SetServices(UiServices* services);

// The answer of the default button of a message box's flags (Enter, or the box closed by Enter).
int DefaultAnswer(unsigned flags);

// The help page of a context id: help/<id>.html beside the program, or under $BVK_HELP_DIR.
QString HelpPagePath(int contextId);

// Shows the wait cursor for its life.
class WaitCursor {
 public:
  WaitCursor() { Services().BeginWait(); }
  ~WaitCursor() { Services().EndWait(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace bvk::ui
