/*
 * Finds a dialog's or page's controls by number through objectName "c<id>", turns each wired
 * widget's Qt signals and its F1 key into (id, Notify) calls that pass through Dispatch to
 * EvCommand, and turns clicks on ids 1, 2 and 9 into OK, Cancel and help. Setup has to run after
 * every control has been added, because WireControls connects only the children that exist at that
 * moment, and its flag stops a second call from connecting twice. Both UiDialog and UiPage act as
 * the event filter of their wired controls. CentreOnScreen centres a window at once if it is
 * visible, and otherwise at its first Show.
 */
#include "uikit/uidialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>

#include "uikit/uiservices.h"

namespace bvk::ui {

// "c42" and "c42_2" both give 42, because the digits stop at the underscore; "x42", "c" and "cabc"
// give 0, and so does "c0", which WireControls then skips.
int ControlId(const QObject* object) {
  const QString name = object->objectName();
  if (name.size() < 2 || name[0] != QLatin1Char('c')) return 0;
  QString digits = name.mid(1);
  const int cut = digits.indexOf(QLatin1Char('_'));
  if (cut >= 0) digits.truncate(cut);
  bool ok = false;
  const int id = digits.toInt(&ok);
  return ok ? id : 0;
}

// A recursive search for the exact name, so a "c<id>_2" control is never returned; null when
// nothing matches.
QWidget* UiControls::Control(int id) const {
  return root_->findChild<QWidget*>(QStringLiteral("c%1").arg(id));
}

// A list gives its current item only while that item is selected; trees and other kinds give an
// empty text.
QString UiControls::Text(int id) const {
  QWidget* w = Control(id);
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  if (auto* list = qobject_cast<QListWidget*>(w)) {
    auto* item = list->currentItem();
    return item && item->isSelected() ? item->text() : QString();
  }
  return {};
}

// Once the controls are wired, setting an edit's text emits textChanged, so EvCommand gets
// kChange; other widgets take the text as their window title, and a missing id does nothing.
void UiControls::SetText(int id, const QString& text) {
  QWidget* w = Control(id);
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(text);
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
  else if (w) w->setWindowTitle(text);
}

bool UiControls::Checked(int id) const {
  auto* b = qobject_cast<QAbstractButton*>(Control(id));
  return b && b->isChecked();
}

void UiControls::SetChecked(int id, bool on) {
  auto* b = qobject_cast<QAbstractButton*>(Control(id));
  if (!b) return;
  // Checking a button, or unchecking one that is already unchecked, needs no workaround.
  if (on || !b->isChecked()) {
    b->setChecked(on);
    return;
  }
  // The checked button of an exclusive set refuses to be unchecked: lift the exclusivity for the
  // moment, so that "neither" can be shown (a state with no choice to offer).
  QButtonGroup* group = b->group();
  const bool groupExclusive = group && group->exclusive();
  const bool autoExclusive = b->autoExclusive();
  if (groupExclusive) group->setExclusive(false);
  b->setAutoExclusive(false);
  b->setChecked(false);
  // Both exclusivity settings come back at once, so later user clicks still switch between the
  // buttons.
  b->setAutoExclusive(autoExclusive);
  if (groupExclusive) group->setExclusive(true);
}

void UiControls::Enable(std::initializer_list<int> ids, bool on) {
  for (int id : ids) {
    if (QWidget* w = Control(id)) w->setEnabled(on);
  }
}

void UiControls::Show(std::initializer_list<int> ids, bool on) {
  for (int id : ids) {
    if (QWidget* w = Control(id)) w->setVisible(on);
  }
}

bool UiControls::IsEnabled(int id) const {
  QWidget* w = Control(id);
  return w && w->isEnabled();
}

// Checks the widget kinds in order and takes the first match; each widget with an id also gets
// filterOwner as its event filter for F1, and having filterOwner as the connection context ends
// the connections when it is destroyed.
void UiControls::WireControls(QObject* filterOwner) {
  for (QWidget* w : root_->findChildren<QWidget*>()) {
    const int id = ControlId(w);
    if (id == 0) continue;
    w->installEventFilter(filterOwner);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      QObject::connect(b, &QAbstractButton::clicked, filterOwner, [this, id] { Dispatch(id, Notify::kClick); });
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      QObject::connect(e, &QLineEdit::textChanged, filterOwner, [this, id] { Dispatch(id, Notify::kChange); });
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      // activated reports user choices only, so programmatic index changes give no kSelChange.
      QObject::connect(c, &QComboBox::activated, filterOwner, [this, id] { Dispatch(id, Notify::kSelChange); });
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
      QObject::connect(list, &QListWidget::itemSelectionChanged, filterOwner,
                       [this, id] { Dispatch(id, Notify::kSelChange); });
      QObject::connect(list, &QListWidget::itemDoubleClicked, filterOwner,
                       [this, id] { Dispatch(id, Notify::kDblClk); });
    } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
      // A mouse press makes the row current before it selects it, so the current-item signal
      // comes while the row is not yet selected; the selection signal comes after both.
      QObject::connect(tree, &QTreeWidget::itemSelectionChanged, filterOwner,
                       [this, id] { Dispatch(id, Notify::kSelChange); });
      QObject::connect(tree, &QTreeWidget::itemDoubleClicked, filterOwner,
                       [this, id] { Dispatch(id, Notify::kDblClk); });
    } else if (auto* bar = qobject_cast<QScrollBar*>(w)) {
      // A vertical bar's "sub" arrow is the upper one.
      QObject::connect(bar, &QAbstractSlider::actionTriggered, filterOwner, [this, id](int action) {
        // Only single steps notify; page steps and dragging give nothing.
        if (action == QAbstractSlider::SliderSingleStepSub) Dispatch(id, Notify::kSpinUp);
        if (action == QAbstractSlider::SliderSingleStepAdd) Dispatch(id, Notify::kSpinDown);
      });
    }
  }
}

// Accepting F1's ShortcutOverride stops an F1 shortcut elsewhere from taking the key, so the key
// arrives as a KeyPress, which becomes command 9 as a click; any other key is left alone.
bool UiControls::FilterHelpKey(QEvent* event) {
  // F1 is the dialog's own: a shortcut of the window around it (the manager's F1) gives way.
  if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
    event->accept();
    return true;
  }
  if (event->type() != QEvent::KeyPress) return false;
  if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_F1) return false;
  Dispatch(kIdHelp, Notify::kClick);
  return true;
}

UiDialog::UiDialog(QWidget* parent) : QDialog(parent), UiControls(this) {}

// The flag is set first so that repeated calls return early; wiring comes before SetupWindow so
// that changes made in SetupWindow already notify.
void UiDialog::Setup() {
  if (setUp_) return;
  setUp_ = true;
  WireControls(this);
  SetupWindow();
}

// Only clicks count: a text change on id 1 closes nothing.
void UiDialog::EvCommand(int id, Notify notify) {
  if (notify != Notify::kClick) return;
  if (id == kIdOk) CmOk();
  else if (id == kIdCancel) CmCancel();
  else if (id == kIdHelp) CmHelp();
}

// A context of 0 means none has been set, and F1 then does nothing.
void UiDialog::CmHelp() {
  if (helpContext_) Services().Help(helpContext_);
}

bool UiDialog::eventFilter(QObject* watched, QEvent* event) {
  if (FilterHelpKey(event)) return true;
  return QDialog::eventFilter(watched, event);
}

// Handles F1 when the dialog itself has the key; every other key, Esc included, goes to QDialog,
// whose reject leads to CmCancel.
void UiDialog::keyPressEvent(QKeyEvent* event) {
  if (FilterHelpKey(event)) return;
  QDialog::keyPressEvent(event);
}

UiPage::UiPage(QWidget* parent) : QWidget(parent), UiControls(this) {}

void UiPage::Setup() {
  if (setUp_) return;
  setUp_ = true;
  WireControls(this);
  SetupWindow();
}

bool UiPage::eventFilter(QObject* watched, QEvent* event) {
  if (FilterHelpKey(event)) return true;
  return QWidget::eventFilter(watched, event);
}

namespace {

void CentreNow(QWidget* window) {
  // Falls back to the primary screen; with no screen at all the window stays where it is.
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // The larger of frame and client size in each dimension; in an area of 1920x1040 at the origin
  // the centre is (959,519), so a 400x300 window moves to (759,369).
  const QSize size = window->frameGeometry().size().expandedTo(window->size());
  window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

// Centres a window when it is shown, with the size its layout gives it by then.
class CentreOnShow : public QObject {
 public:
  // Parented to the window, so it is deleted with it even if the window never shows.
  explicit CentreOnShow(QWidget* window) : QObject(window) { window->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      auto* window = static_cast<QWidget*>(watched);
      // It acts on the first Show only, removing itself so that later shows keep the user's
      // position; returning false lets the Show go on.
      window->removeEventFilter(this);
      CentreNow(window);
      deleteLater();
    }
    return false;
  }
};

}  // namespace

void CentreOnScreen(QWidget* window) {
  // Before the first show the window's size is not final (controls are still filled after
  // this call): centre it when it shows.
  if (window->isVisible()) CentreNow(window);
  else new CentreOnShow(window);
}

}  // namespace bvk::ui
