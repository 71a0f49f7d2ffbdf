/*
 * Ties the tray, the check timer and the announcements together on one object. Timer ticks run the
 * checker, and new headlines go to Announce, which starts a ticker or shows the box or the viewer,
 * as the action bits choose. Tray clicks and menu commands arrive through callbacks set in the
 * constructor. dialogOpen_ is set by FlagScope while a modal runs and blocks both checks and tray
 * clicks. destroyed_ blocks everything after Destroy. Create must run before any check, since it
 * loads the settings and starts the timer.
 */
#include "notifier/tidewellwindow.h"

#include <ctime>

#include "notifier/autostart.h"
#include "notifier/newscheck.h"
#include "notifier/settingsdlg.h"
#include "notifier/sound.h"
#include "notifier/tidewellstrings.h"
#include "notifier/viewerdlg.h"
#include "uikit/strings.h"
#include "uikit/uiservices.h"

namespace bvk::tide {

namespace {

// Sets a flag for its life.
class FlagScope {
 public:
  // The destructor clears the flag on every way out of the scope.
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

int RunNewsCheck(TidewellWindow& w) {
  return CheckNewNews(w.GetProfile(), w.Settings(), w.Cache(), w.GetHeadlines(), std::time(nullptr));
}

TidewellWindow::TidewellWindow(Profile& profile, ArticleCache& cache, ITray& tray, IForegroundWindows& windows)
    : checker(RunNewsCheck), profile_(profile), cache_(cache), tray_(tray), windows_(windows) {
  AddTidewellStrings();
  QObject::connect(&checkTimer_, &QTimer::timeout, [this] { OnCheckTimer(); });
  tray_.onActivated = [this](ITray::Click click) { OnTrayActivated(click); };
  tray_.onCommand = [this](int id) { OnCommand(id); };
}

TidewellWindow::~TidewellWindow() {
  // The tray is only referenced and may outlive this window, so its callbacks must not keep
  // pointing here.
  tray_.onActivated = nullptr;
  tray_.onCommand = nullptr;
  // Destroying the ticker finishes it: a caption gets its title back and a pop-up is deleted.
  ticker_.reset();
}

bool TidewellWindow::Create() {
  if (!LoadSettings(profile_, settings_)) {
    // Autostart is installed whether the dialog was accepted or not. On cancel, Destroy runs
    // onQuit.
    ui::Services().MessageBox(4100, 4000, ui::kMbOk | ui::kMbIconExclamation);
    const bool ok = ShowSettingsDialog();
    InstallAutostart(programPath);
    if (!ok) {
      Destroy();
      return false;
    }
    LoadSettings(profile_, settings_);
  }
  headlines_.Clear();
  ticker_.reset();
  dialogOpen_ = false;
  // The interval comes from the settings, 60000 ms by default.
  checkTimer_.start(settings_.intervalMs);
  return true;
}

void TidewellWindow::OnCheckTimer() {
  if (destroyed_ || TickerRuns() || dialogOpen_) return;
  // The check runs synchronously, and the busy picture shows for its whole length.
  tray_.SetBusy(true);
  const int found = checker ? checker(*this) : 0;
  tray_.SetBusy(false);
  if (found > 0 && !TickerRuns() && !headlines_.Empty()) Announce();
}

void TidewellWindow::Announce() {
  const unsigned action = settings_.action;
  if (action & kActionSound) PlaySoundFile(QString::fromStdString(settings_.sound));
  // Only the first set display bit, checked caption, popup, box, viewer, decides the way of
  // announcing.
  if (action & kActionCaption) {
    // With no foreground window whose title can be saved, the caption falls back to the headline
    // box, and Yes opens the viewer.
    if (!StartCaptionTicker() && ShowHeadlineBox()) ShowViewerDialog();
  } else if (action & kActionPopup) {
    StartPopupTicker();
  } else if (action & kActionBox) {
    if (ShowHeadlineBox()) ShowViewerDialog();
  } else if (action & kActionViewer) {
    ShowViewerDialog();
  }
  // Every way of announcing consumes the headlines (the viewer and the sound alone too).
  headlines_.Clear();
}

void TidewellWindow::OnTrayActivated(ITray::Click click) {
  if (dialogOpen_ || destroyed_) return;
  switch (click) {
    // A double click always stops the ticker and opens the viewer; a single click does so only
    // while a ticker runs.
    case ITray::Click::kDoubleClick:
      TickerOff();
      ShowViewerDialog();
      break;
    case ITray::Click::kTrigger:
      if (TickerRuns()) {
        TickerOff();
        ShowViewerDialog();
      }
      break;
    case ITray::Click::kContext:
      tray_.ShowMenu();
      break;
  }
}

void TidewellWindow::OnCommand(int id) {
  if (destroyed_) return;
  switch (id) {
    case kCmdCurrent:
      if (dialogOpen_) return;
      TickerOff();
      ShowViewerDialog();
      break;
    case kCmdProperties:
      if (dialogOpen_) return;
      TickerOff();
      if (ShowSettingsDialog()) ReloadSettings();
      break;
    case kCmdStop:
      // Stop is honoured even while a dialog is open.
      Destroy();
      break;
    case kCmdPopupClick:
      if (ticker_) ticker_->DestroyPopup();
      break;
    default:
      break;
  }
}

void TidewellWindow::ReloadSettings() {
  LoadSettings(profile_, settings_);
  checkTimer_.start(settings_.intervalMs);
}

void TidewellWindow::Destroy() {
  // The flag makes Destroy run once, and the handlers check it afterwards.
  if (destroyed_) return;
  destroyed_ = true;
  checkTimer_.stop();
  if (ticker_) ticker_->Finish();
  if (onQuit) onQuit();
}

bool TidewellWindow::ShowSettingsDialog() {
  FlagScope open(dialogOpen_);
  SettingsDlg dlg(profile_);
  return ui::Services().RunDialog(dlg) == ui::kIdOk;
}

bool TidewellWindow::ShowHeadlineBox() {
  const QString text = HeadlineBoxText(headlines_, ui::Str(3100), ui::Str(3200));
  // The box text is built first, then the headlines are dropped.
  headlines_.Clear();
  FlagScope open(dialogOpen_);
  // Nothing the user did opened it: it must come over the window they are working in.
  return ui::Services().MessageText(text, ui::Str(3000), ui::kMbYesNo | ui::kMbIconInformation | ui::kMbSetForeground) ==
         ui::kIdYes;
}

void TidewellWindow::ShowViewerDialog() {
  FlagScope open(dialogOpen_);
  // The viewer gets at most 100 cache entries.
  ViewerDlg dlg(cache_.List(100));
  ui::Services().RunDialog(dlg);
}

bool TidewellWindow::StartCaptionTicker() {
  std::unique_ptr<Ticker> t = Ticker::StartCaption(windows_, BuildTickerText(headlines_));
  if (!t) return false;
  // Headlines are cleared only on success, so Announce's fallback box still has them.
  headlines_.Clear();
  ticker_ = std::move(t);
  return true;
}

bool TidewellWindow::StartPopupTicker() {
  // The press callback turns the ticker off and then sends kCmdPopupClick; StartPopup always
  // returns a ticker, so this returns true.
  ticker_ = Ticker::StartPopup(BuildTickerText(headlines_), [this] {
    if (ticker_) ticker_->Off();
    OnCommand(kCmdPopupClick);
  });
  headlines_.Clear();
  return ticker_ != nullptr;
}

void TidewellWindow::TickerOff() {
  if (ticker_) ticker_->Off();
}

}  // namespace bvk::tide
