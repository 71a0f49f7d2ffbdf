#pragma once
// The scrolling announcements: a text that scrolls through the caption of the foreground window
// or through a pop-up in the middle of the screen, one code point every 100 ms. The ticker knows
// its own kind and its end undoes that kind: the caption gets its saved title back (only while
// it still shows the ticker's text), the pop-up is destroyed.
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "platform/x11/foreground.h"

namespace bvk::tide {

// The pop-up's window: a flat, topmost label that reports a press of the left button.
class PopupTickerWindow : public QLabel {
 public:
  explicit PopupTickerWindow(std::function<void()> pressed);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::function<void()> pressed_;
};

class Ticker {
 public:
  enum class Kind { kCaption, kPopup };
  static constexpr int kStepMs = 100;

  // A ticker in the caption of the foreground window; null when there is no visible one.
  static std::unique_ptr<Ticker> StartCaption(IForegroundWindows& windows, const QString& text);
  // A ticker in a new pop-up; pressed runs on a left button press on it.
  static std::unique_ptr<Ticker> StartPopup(const QString& text, std::function<void()> pressed);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // One step: the next part of the text, or the end (timer stopped, announcement undone).
  void Step();
  // Switches the ticker off; the next step ends it.
  void Off() { on_ = false; }
  // Ends at once (the window going away).
  void Finish();
  // Removes the pop-up now (a click on it); the next step then ends the ticker.
  void DestroyPopup();

  bool Running() const { return running_; }
  Kind TickerKind() const { return kind_; }
  int Position() const { return position_; }
  const QString& Text() const { return text_; }
  PopupTickerWindow* Popup() const { return popup_.data(); }
  IForegroundWindows::Window Target() const { return target_; }
  QTimer& StepTimer() { return timer_; }

 private:
  Ticker(Kind kind, const QString& text);
  bool TargetExists();

  Kind kind_;
  QString text_;
  int length_ = 0;  // in code points
  int position_ = 0;
  bool on_ = true;
  bool running_ = true;
  QTimer timer_;
  IForegroundWindows* windows_ = nullptr;
  IForegroundWindows::Window target_ = 0;
  IForegroundWindows::SavedTitle saved_;
  std::string lastSet_;
  bool setAny_ = false;
  QPointer<PopupTickerWindow> popup_;
};

}  // namespace bvk::tide
