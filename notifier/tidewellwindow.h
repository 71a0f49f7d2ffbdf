#pragma once
// The notifier's main object (the hidden window of the original): the check timer (1001), the
// tray's clicks and menu, the settings and the announcements. Everything runs on the GUI thread;
// the check timer is not served while a dialog, the message box or a ticker is up, so no check
// overlaps an announcement.
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "notifier/articlecache.h"
#include "notifier/headlines.h"
#include "notifier/ticker.h"
#include "notifier/tidewellsettings.h"
#include "notifier/tray.h"
#include "platform/profile.h"
#include "platform/x11/foreground.h"

namespace bvk::tide {

class TidewellWindow {
 public:
  TidewellWindow(Profile& profile, ArticleCache& cache, ITray& tray, IForegroundWindows& windows);
  ~TidewellWindow();
  TidewellWindow(const TidewellWindow&) = delete;
  TidewellWindow& operator=(const TidewellWindow&) = delete;

  // One news check; the real one by default. Returns the headlines added.
  std::function<int(TidewellWindow&)> checker;
  // Runs when the window is destroyed (the program's quit).
  std::function<void()> onQuit;
  // Path of the program, for the autostart entry.
  std::string programPath;

  // The start: settings (asked for when Host or Groups is missing), autostart, the timer. False
  // when the first settings dialog was cancelled: the program ends.
  bool Create();
  // Timer 1001.
  void OnCheckTimer();
  void OnTrayActivated(ITray::Click click);
  void OnCommand(int id);
  // Stops the timers, undoes a running ticker and quits.
  void Destroy();

  bool ShowSettingsDialog();
  bool ShowHeadlineBox();
  void ShowViewerDialog();
  bool StartCaptionTicker();
  bool StartPopupTicker();
  void TickerOff();
  bool TickerRuns() const { return ticker_ && ticker_->Running(); }

  Profile& GetProfile() { return profile_; }
  ArticleCache& Cache() { return cache_; }
  Headlines& GetHeadlines() { return headlines_; }
  const TidewellSettings& Settings() const { return settings_; }
  Ticker* CurrentTicker() { return ticker_.get(); }
  QTimer& CheckTimer() { return checkTimer_; }
  bool DialogOpen() const { return dialogOpen_; }
  bool Destroyed() const { return destroyed_; }

 private:
  void Announce();
  void ReloadSettings();

  Profile& profile_;
  ArticleCache& cache_;
  ITray& tray_;
  IForegroundWindows& windows_;
  TidewellSettings settings_;
  Headlines headlines_;
  std::unique_ptr<Ticker> ticker_;
  QTimer checkTimer_;
  bool dialogOpen_ = false;
  bool destroyed_ = false;
};

// The real check of a window: its settings, cache and headlines, now.
int RunNewsCheck(TidewellWindow& window);

}  // namespace bvk::tide
