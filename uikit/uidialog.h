#pragma once
// The dialog base of the graphical tools. Every control of a dialog is a child widget whose
// objectName is "c<id>" (a second control of one id "c<id>_2"), found by its number. The
// framework (UiServices::RunDialog) calls Setup() once every control exists; Setup() wires the
// notifications of every control to EvCommand in one place and then calls SetupWindow() once.
// F1 anywhere in the dialog is command 9. OK is result 1 and Cancel result 2; Esc and the close
// box go through CmCancel.
#include <QDialog>
#include <QString>
#include <QWidget>

#include <initializer_list>

namespace bvk::ui {

// The id of a control named "c<id>" or "c<id>_2"; 0 for any other object.
int ControlId(const QObject* object);

// What a control reports, as the notification codes of the original controls.
enum class Notify {
  kClick,      // button and check box clicks, F1 (command 9)
  kChange,     // text changes, programmatic ones included
  kSelChange,  // list and combo box selections
  kDblClk,     // double clicks in lists and trees
  kSpinUp,     // the upper arrow of a spin button (a vertical scroll bar)
  kSpinDown,   // its lower arrow
};

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdHelp = 9;

// The control helpers shared by dialogs and pages, over the widget that holds the controls.
class UiControls {
 public:
  explicit UiControls(QWidget* root) : root_(root) {}
  virtual ~UiControls() = default;

  QWidget* Control(int id) const;
  template <typename T>
  T* ControlAs(int id) const { return qobject_cast<T*>(Control(id)); }

  // Text of an edit, label, button or the current item of a combo box.
  QString Text(int id) const;
  void SetText(int id, const QString& text);
  bool Checked(int id) const;
  void SetChecked(int id, bool on);
  void Enable(std::initializer_list<int> ids, bool on = true);
  void Show(std::initializer_list<int> ids, bool on = true);
  bool IsEnabled(int id) const;

  // Gives a widget its id; returns the widget.
  template <typename T>
  static T* Named(T* widget, int id) {
    widget->setObjectName(QStringLiteral("c%1").arg(id));
    return widget;
  }

  // Called for each notification of a wired control.
  virtual void EvCommand(int id, Notify notify) = 0;

 protected:
  // Every notification of a wired control (and F1) comes here; the default is EvCommand. A
  // page overrides it to act once a whole command has run.
  virtual void Dispatch(int id, Notify notify) { EvCommand(id, notify); }

  // Connects the notifications of every "c<id>" child; called once by Setup().
  void WireControls(QObject* filterOwner);
  // F1 from any wired control; true when handled.
  bool FilterHelpKey(QEvent* event);

 private:
  QWidget* root_;
};

class UiDialog : public QDialog, public UiControls {
 public:
  explicit UiDialog(QWidget* parent = nullptr);

  // Wires the controls and calls SetupWindow(); later calls do nothing.
  void Setup();
  bool IsSetUp() const { return setUp_; }

  // Closes the dialog with a result: 1 for OK, 2 for Cancel.
  void CloseWindow(int result) { done(result); }
  void reject() override { CmCancel(); }

  void EvCommand(int id, Notify notify) override;

 protected:
  virtual void SetupWindow() {}
  virtual void CmOk() { CloseWindow(kIdOk); }
  virtual void CmCancel() { CloseWindow(kIdCancel); }
  // Command 9; the default opens the dialog's help page when it has one.
  virtual void CmHelp();
  void SetHelpContext(int contextId) { helpContext_ = contextId; }
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool setUp_ = false;
  int helpContext_ = 0;
};

// A page of controls inside another window (the cards of a sheet).
class UiPage : public QWidget, public UiControls {
 public:
  explicit UiPage(QWidget* parent = nullptr);
  void Setup();
  bool IsSetUp() const { return setUp_; }
  void EvCommand(int, Notify) override {}

 protected:
  virtual void SetupWindow() {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool setUp_ = false;
};

// Centres a window on its screen (the dialogs' "centre on the screen").
void CentreOnScreen(QWidget* window);

}  // namespace bvk::ui
