/*
 * Scrolls a text one code point per timer tick, either through the title of the active foreground
 * window or through a frameless pop-up label in the middle of the screen. StartCaption and
 * StartPopup build the ticker, record its target and start the timer, whose ticks call Step. Off
 * and DestroyPopup only clear the on flag, so the next Step calls Finish. Finish stops the timer
 * once, then puts the saved title back or deletes the pop-up.
 */
#include "notifier/ticker.h"

#include <QFont>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include "notifier/headlines.h"

namespace bvk::tide {

// The tool, frameless, topmost and no-focus flags, together with WA_ShowWithoutActivating, let the
// pop-up appear without taking the keyboard from the window the user works in.
PopupTickerWindow::PopupTickerWindow(std::function<void()> pressed)
    : QLabel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      pressed_(std::move(pressed)) {
  setObjectName(QStringLiteral("c2222"));
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFrameShape(QFrame::Box);
  setAutoFillBackground(true);
}

void PopupTickerWindow::mousePressEvent(QMouseEvent* event) {
  // Only the left button runs the callback, but every press is accepted, so other buttons are
  // swallowed too.
  if (event->button() == Qt::LeftButton && pressed_) pressed_();
  event->accept();
}

// The length is counted in code points, so Step walks characters rather than UTF-16 units.
Ticker::Ticker(Kind kind, const QString& text) : kind_(kind), text_(text), length_(CodePointCount(text)) {
  timer_.setInterval(kStepMs);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
}

Ticker::~Ticker() { Finish(); }

std::unique_ptr<Ticker> Ticker::StartCaption(IForegroundWindows& windows, const QString& text) {
  const IForegroundWindows::Window w = windows.Active();
  // No active window, or a title that cannot be saved, gives null and nothing is changed; the
  // timer starts only after target and saved title are recorded.
  if (w == 0) return nullptr;
  std::optional<IForegroundWindows::SavedTitle> saved = windows.SaveTitle(w);
  if (!saved) return nullptr;
  std::unique_ptr<Ticker> t(new Ticker(Kind::kCaption, text));
  t->windows_ = &windows;
  t->target_ = w;
  t->saved_ = std::move(*saved);
  t->timer_.start();
  return t;
}

std::unique_ptr<Ticker> Ticker::StartPopup(const QString& text, std::function<void()> pressed) {
  std::unique_ptr<Ticker> t(new Ticker(Kind::kPopup, text));
  // The pop-up has no parent; popup_ is a QPointer, so it reads null once the widget is deleted,
  // whether by Finish or by DestroyPopup's deleteLater.
  auto* popup = new PopupTickerWindow(std::move(pressed));
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(14);
  popup->setFont(font);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
  // Example: a 1920x1080 screen gives width 6*192 = 1152, x = 384 and y = (1080-50)/2 = 515.
  const int width = 6 * (area.width() / 10);
  popup->setGeometry(area.x() + (area.width() - width) / 2, area.y() + (area.height() - 50) / 2, width, 50);
  popup->show();
  t->popup_ = popup;
  t->timer_.start();
  return t;
}

bool Ticker::TargetExists() {
  if (kind_ == Kind::kPopup) return !popup_.isNull();
  return windows_ && windows_->Exists(target_);
}

void Ticker::Step() {
  if (!running_) return;
  // Example: a 3-code-point text is shown at positions 0, 1 and 2, and the fourth tick calls
  // Finish.
  if (position_ < length_ && on_ && TargetExists()) {
    const QString shown = FromCodePoint(text_, position_);
    if (kind_ == Kind::kPopup) {
      popup_->setText(shown);
    } else {
      // lastSet_ is passed to RestoreTitle, so the title can be compared with what the ticker
      // wrote last.
      lastSet_ = shown.toStdString();
      if (!windows_->SetTitle(target_, lastSet_)) {
        Finish();  // gone between the test and the change
        return;
      }
      // Without at least one successful SetTitle, Finish leaves the title alone.
      setAny_ = true;
    }
    ++position_;
    return;
  }
  Finish();
}

void Ticker::Finish() {
  // The running_ guard makes a second call, such as the one from the destructor, do nothing.
  if (!running_) return;
  running_ = false;
  timer_.stop();
  if (kind_ == Kind::kCaption) {
    if (setAny_ && windows_) windows_->RestoreTitle(target_, saved_, lastSet_);
  } else if (popup_) {
    delete popup_.data();
  }
}

void Ticker::DestroyPopup() {
  on_ = false;
  if (popup_) {
    popup_->hide();
    // deleteLater, because this is reached from the pop-up's own mousePressEvent through the
    // pressed callback.
    popup_->deleteLater();
  }
}

}  // namespace bvk::tide
