// The notifier's dialogs and announcements, offscreen: the settings dialog, the first start,
// the choice of announcement, the tray's clicks, the pop-up ticker and the viewer.
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QtTest/QtTest>

#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "notifier/articlecache.h"
#include "notifier/settingsdlg.h"
#include "notifier/sound.h"
#include "notifier/tidewellsettings.h"
#include "notifier/tidewellwindow.h"
#include "notifier/viewerdlg.h"
#include "platform/fs.h"
#include "testing/test_root.h"
#include "uikit/fakeuiservices.h"

using namespace bvk;
using namespace bvk::tide;

namespace {

// Records tray calls instead of showing anything, so tests can count busy phases and menu
// openings.
class FakeTray : public ITray {
 public:
  void Show() override {}
  void Hide() override {}
  // busyCount grows only when busy is switched on, so one check shows as exactly 1 however often
  // busy is cleared.
  void SetBusy(bool busy) override {
    busy_ = busy;
    if (busy) ++busyCount;
  }
  bool Busy() const override { return busy_; }
  void ShowMenu() override { ++menus; }
  int menus = 0;
  int busyCount = 0;

 private:
  bool busy_ = false;
};

// A foreground window held in memory.
class FakeWindows : public IForegroundWindows {
 public:
  Window active = 0;
  std::map<Window, std::string> titles;
  // A window counts as active only while it has a title entry, so setting active to 0 or erasing
  // the entry both mean there is no foreground window.
  Window Active() override { return titles.count(active) ? active : 0; }
  bool Exists(Window w) override { return titles.count(w) != 0; }
  std::optional<std::string> GetTitle(Window w) override {
    if (!titles.count(w)) return std::nullopt;
    return titles[w];
  }
  bool SetTitle(Window w, std::string_view t) override {
    if (!titles.count(w)) return false;
    titles[w] = std::string(t);
    return true;
  }
  std::optional<SavedTitle> SaveTitle(Window w) override {
    if (!titles.count(w)) return std::nullopt;
    SavedTitle s;
    s.netWmName = titles[w];
    return s;
  }
  // Restoring fails when the title is no longer the last one the ticker wrote;
  // captionTickerScrollsAndRestores relies on this when the program renames its window.
  bool RestoreTitle(Window w, const SavedTitle& s, std::string_view last) override {
    if (!titles.count(w) || titles[w] != last) return false;
    titles[w] = *s.netWmName;
    return true;
  }
};

}  // namespace

// init and cleanup give every test slot a fresh root, profile and cache.
class TidewellTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::TestRoot> root_;
  std::unique_ptr<Profile> profile_;
  std::unique_ptr<ArticleCache> cache_;

  // Host and Groups are the keys LoadSettings needs, so Create finds settings and does not open
  // the first-start dialog.
  void WriteReadySettings(unsigned action) {
    profile_->Write(kSection, "Host", "127.0.0.1");
    profile_->Write(kSection, "Groups", "alt.test");
    profile_->Write(kSection, "Action", std::to_string(action));
  }
  void CacheArticle(const std::string& id, const std::string& text) {
    QVERIFY(cache_->Begin(id) && cache_->Append(text) && cache_->Commit());
  }

 private slots:
  // XDG_CACHE_HOME is set before DefaultDir is called, so the cache directory resolves below this
  // test's root.
  void init() {
    root_ = std::make_unique<testing::TestRoot>();
    setenv("XDG_CACHE_HOME", root_->Under("/home/.cache").c_str(), 1);
    profile_ = std::make_unique<Profile>(ProfilePath());
    cache_ = std::make_unique<ArticleCache>(ArticleCache::DefaultDir());
    QVERIFY(cache_->Prepare());
  }
  // The objects that hold paths below the root are released before the root itself.
  void cleanup() {
    cache_.reset();
    profile_.reset();
    root_.reset();
  }

  void settingsDialogStoresWhatWasEntered() {
    ui::FakeUiServices fake;
    WriteReadySettings(0x12);
    profile_->Write(kSection, "LoginName", "bob");
    profile_->Write(kSection, "Password", ProtectPassword("pw"));
    SettingsDlg dlg(*profile_);
    dlg.Setup();
    // Action 0x12: the pop-up entry with the sound box checked.
    QCOMPARE(dlg.ControlAs<QComboBox>(220)->currentIndex(), 1);
    QVERIFY(dlg.Checked(340));
    QVERIFY(dlg.IsEnabled(350));
    QCOMPARE(dlg.Text(130), QStringLiteral("bob"));
    QCOMPARE(dlg.Text(140), QStringLiteral("pw"));
    QCOMPARE(dlg.Text(200), QStringLiteral("1"));
    QCOMPARE(dlg.Text(210), QStringLiteral("30"));
    // OK follows the four required fields.
    dlg.SetText(110, QString());
    QVERIFY(!dlg.IsEnabled(ui::kIdOk));
    dlg.SetText(110, QStringLiteral("comp.lang.c"));
    QVERIFY(dlg.IsEnabled(ui::kIdOk));
    // Login unchecked: both keys go; 5 minutes and 0 minutes.
    dlg.SetChecked(120, false);
    dlg.EvCommand(120, ui::Notify::kClick);
    QVERIFY(!dlg.IsEnabled(130) && !dlg.IsEnabled(140));
    dlg.SetText(200, QStringLiteral("5"));
    dlg.SetText(210, QStringLiteral("0"));
    dlg.ControlAs<QComboBox>(220)->setCurrentIndex(2);
    dlg.SetChecked(340, false);
    dlg.EvCommand(ui::kIdOk, ui::Notify::kClick);
    QCOMPARE(dlg.result(), ui::kIdOk);
    QVERIFY(!profile_->Get(kSection, "LoginName"));
    QVERIFY(!profile_->Get(kSection, "Password"));
    // Per StoredSecondsOfMinutes, "5" minutes is stored as 300 seconds and "0" as 10.
    QCOMPARE(profile_->GetInt(kSection, "Interval", 0), 300L);
    QCOMPARE(profile_->GetInt(kSection, "Expiration", 0), 10L);
    // Entry 2 with the sound box unchecked stores 4, with no sound bit.
    QCOMPARE(profile_->GetInt(kSection, "Action", 0), 4L);
    QCOMPARE(profile_->GetString(kSection, "Groups", ""), std::string("comp.lang.c"));
  }

  // The settings dialog and the viewer open in the middle of the screen.
  void dialogsOpenCentred() {
    ui::FakeUiServices fake;
    WriteReadySettings(1);
    SettingsDlg settings(*profile_);
    ViewerDlg viewer(std::vector<std::string>{});
    for (ui::UiDialog* d : {static_cast<ui::UiDialog*>(&settings), static_cast<ui::UiDialog*>(&viewer)}) {
      d->Setup();
      d->show();
      QVERIFY(QTest::qWaitForWindowExposed(d));
      const QPoint centre = d->screen()->availableGeometry().center();
      const QPoint mine = d->frameGeometry().center();
      // A few pixels of tolerance allow for rounding between the frame and the available area.
      QVERIFY2((mine - centre).manhattanLength() <= 4,
               qPrintable(QString("%1,%2 vs %3,%4").arg(mine.x()).arg(mine.y()).arg(centre.x()).arg(centre.y())));
    }
  }

  void settingsDialogStoresThePasswordProtectedAndCancelWritesNothing() {
    ui::FakeUiServices fake;
    WriteReadySettings(1);
    {
      SettingsDlg dlg(*profile_);
      dlg.Setup();
      dlg.SetChecked(120, true);
      dlg.SetText(130, QStringLiteral("alice"));
      dlg.SetText(140, QStringLiteral("secret"));
      dlg.EvCommand(ui::kIdOk, ui::Notify::kClick);
    }
    const std::string stored = profile_->GetString(kSection, "Password", "");
    // The stored value must not contain the typed password, yet LoadSettings must recover it.
    QVERIFY(!stored.empty() && stored.find("secret") == std::string::npos);
    TidewellSettings s;
    QVERIFY(LoadSettings(*profile_, s));
    QCOMPARE(s.password, std::string("secret"));
    const std::string before = ReadWholeFile(ProfilePath()).value_or("");
    SettingsDlg dlg(*profile_);
    dlg.Setup();
    dlg.SetText(100, QStringLiteral("other.host"));
    dlg.EvCommand(ui::kIdCancel, ui::Notify::kClick);
    // Cancel must leave the profile file byte for byte as it was, even after a field was edited.
    QCOMPARE(ReadWholeFile(ProfilePath()).value_or(""), before);
  }

  void firstStartAsksAndCancelEndsTheProgram() {
    ui::FakeUiServices fake;
    FakeTray tray;
    FakeWindows windows;
    TidewellWindow w(*profile_, *cache_, tray, windows);
    w.programPath = "/opt/bvk/bvktide";
    bool quit = false;
    w.onQuit = [&] { quit = true; };
    // The fake has no dialog script queued, so the settings dialog ends cancelled, Create fails
    // and onQuit runs.
    QVERIFY(!w.Create());  // no script: the dialog is cancelled
    QVERIFY(quit);
    QCOMPARE(int(fake.messages.size()), 1);
    QVERIFY(fake.messages[0].text.startsWith(QStringLiteral("BRANTOVIK Tidewell is not installed")));
    QCOMPARE(fake.messages[0].caption, QStringLiteral("Install ?"));
    QCOMPARE(fake.dialogsRun, 1);
    // The autostart entry is written once, and names the program.
    const std::string entry = ReadWholeFile(root_->Under("/home/.config/autostart/bvktide.desktop")).value_or("");
    // The autostart entry must name programPath in quotes.
    QVERIFY(entry.find("Exec=\"/opt/bvk/bvktide\"") != std::string::npos);
  }

  void firstStartWithOkPollsTheNewHost() {
    ui::FakeUiServices fake;
    // The queued script fills the first-start dialog and presses OK; the "2" minutes become a
    // 120000 ms timer interval.
    fake.dialogs.push_back([](ui::UiDialog& d) {
      d.SetText(100, QStringLiteral("news.example"));
      d.SetText(110, QStringLiteral("alt.test"));
      d.SetText(200, QStringLiteral("2"));
      d.EvCommand(ui::kIdOk, ui::Notify::kClick);
      return d.result();
    });
    FakeTray tray;
    FakeWindows windows;
    TidewellWindow w(*profile_, *cache_, tray, windows);
    QVERIFY(w.Create());
    QCOMPARE(w.Settings().host, std::string("news.example"));
    QVERIFY(w.CheckTimer().isActive());
    QCOMPARE(w.CheckTimer().interval(), 120000);
  }

  void announcementsFollowTheAction() {
    struct Case {
      unsigned action;
      bool foreground;
      int messages;  // message boxes shown
      int dialogs;   // viewers opened
      bool caption;
      bool popup;
    };
    const Case cases[] = {
        {kActionCaption, true, 0, 0, true, false},
        {kActionCaption, false, 1, 1, false, false},  // no visible window: the box, Yes: the viewer
        {kActionPopup, true, 0, 0, false, true},
        {kActionBox, true, 1, 1, false, false},
        {kActionViewer, true, 0, 1, false, false},
    };
    for (const Case& c : cases) {
      ui::FakeUiServices fake;
      FakeTray tray;
      FakeWindows windows;
      windows.titles[7] = "Editor";
      windows.active = c.foreground ? 7 : 0;
      WriteReadySettings(c.action);
      TidewellWindow w(*profile_, *cache_, tray, windows);
      QVERIFY(w.Create());
      w.checker = [](TidewellWindow& win) {
        win.GetHeadlines().AddHeadline("one");
        win.GetHeadlines().AddHeadline("two");
        return 2;
      };
      // One tick runs the checker with the tray marked busy, and busy is cleared again afterwards.
      w.OnCheckTimer();
      QCOMPARE(tray.busyCount, 1);
      QVERIFY(!tray.Busy());
      QCOMPARE(int(fake.messages.size()), c.messages);
      QCOMPARE(fake.dialogsRun, c.dialogs);
      if (c.messages) {
        QCOMPARE(fake.messages[0].text, QStringLiteral("The following Tidewell topics are available now:\n\n"
                                                       "***  one\n***  two\n\nWould you like to get more "
                                                       "information about it ?"));
        QCOMPARE(fake.messages[0].flags, ui::kMbYesNo | ui::kMbIconInformation | ui::kMbSetForeground);
      }
      QCOMPARE(w.TickerRuns(), c.caption || c.popup);
      if (w.CurrentTicker()) {
        QCOMPARE(w.CurrentTicker()->TickerKind() == Ticker::Kind::kPopup, c.popup);
        // While the ticker runs, no check.
        w.checker = [](TidewellWindow&) { return 0; };
        w.OnCheckTimer();
        QCOMPARE(tray.busyCount, 1);
      }
      QVERIFY(w.GetHeadlines().Empty());  // every way consumes the headlines
    }
  }

  void captionTickerScrollsAndRestores() {
    FakeWindows windows;
    windows.titles[7] = "Editor";
    windows.active = 7;
    std::unique_ptr<Ticker> t = Ticker::StartCaption(windows, QStringLiteral("***  hi  ***"));
    QVERIFY(t);
    // The first Step writes the whole text; each further Step drops the leading character.
    t->Step();
    QCOMPARE(windows.titles[7], std::string("***  hi  ***"));
    t->Step();
    QCOMPARE(windows.titles[7], std::string("**  hi  ***"));
    // After Off, the next Step puts the saved title back and stops the ticker.
    t->Off();
    t->Step();
    QVERIFY(!t->Running());
    QCOMPARE(windows.titles[7], std::string("Editor"));
    // A title the program changed meanwhile is not restored over; a closed window ends the ticker.
    t = Ticker::StartCaption(windows, QStringLiteral("abc"));
    t->Step();
    windows.titles[7] = "Editor - saved";
    t->Finish();
    QCOMPARE(windows.titles[7], std::string("Editor - saved"));
    t = Ticker::StartCaption(windows, QStringLiteral("abc"));
    t->Step();
    windows.titles.erase(7);
    t->Step();
    QVERIFY(!t->Running());
    windows.active = 0;
    // With no active window there is no caption to scroll, so StartCaption returns null.
    QVERIFY(!Ticker::StartCaption(windows, QStringLiteral("abc")));
  }

  void popupTickerShowsPlainTextAndAClickRemovesIt() {
    ui::FakeUiServices fake;
    FakeTray tray;
    FakeWindows windows;
    WriteReadySettings(kActionPopup);
    TidewellWindow w(*profile_, *cache_, tray, windows);
    QVERIFY(w.Create());
    w.GetHeadlines().AddHeadline("<b>x</b>\x1b[31m\xE2\x80\xAE");
    QVERIFY(w.StartPopupTicker());
    QPointer<PopupTickerWindow> popup = w.CurrentTicker()->Popup();
    QVERIFY(popup);
    // The popup shows text as plain text, so the tags below appear literally instead of being
    // rendered.
    QCOMPARE(popup->textFormat(), Qt::PlainText);
    QVERIFY(popup->windowFlags() & Qt::WindowStaysOnTopHint);
    w.CurrentTicker()->Step();
    QVERIFY(popup->text().startsWith(QStringLiteral("***  <b>x</b> [31m  ***")));
    QTest::mouseClick(popup.data(), Qt::LeftButton);
    QVERIFY(!popup->isVisible());
    // The window is destroyed after the click, not during it, so QTRY waits until the guarded
    // pointer is null.
    QTRY_VERIFY(popup.isNull());
    w.CurrentTicker()->Step();
    // The next Step sees the popup gone and ends the ticker.
    QVERIFY(!w.TickerRuns());
  }

  void trayClicksOpenTheViewerAndAreIgnoredWhileADialogIsOpen() {
    ui::FakeUiServices fake;
    FakeTray tray;
    FakeWindows windows;
    WriteReadySettings(kActionCaption);
    TidewellWindow w(*profile_, *cache_, tray, windows);
    QVERIFY(w.Create());
    // A double-click opens the viewer; a single click does nothing without a ticker, and the
    // context click opens the menu.
    tray.onActivated(ITray::Click::kDoubleClick);
    QCOMPARE(fake.dialogsRun, 1);
    tray.onActivated(ITray::Click::kTrigger);  // no ticker: nothing
    QCOMPARE(fake.dialogsRun, 1);
    tray.onActivated(ITray::Click::kContext);
    QCOMPARE(tray.menus, 1);
    // While the settings dialog is open, the tray does nothing.
    fake.dialogs.push_back([&](ui::UiDialog& d) {
      tray.onActivated(ITray::Click::kDoubleClick);
      tray.onActivated(ITray::Click::kContext);
      w.OnCheckTimer();
      d.SetText(200, QStringLiteral("3"));
      d.EvCommand(ui::kIdOk, ui::Notify::kClick);
      return d.result();
    });
    int checks = 0;
    w.checker = [&](TidewellWindow&) { return ++checks, 0; };
    // Command 1127 runs the queued dialog; the clicks and the tick inside it must neither open
    // anything nor run the checker.
    tray.onCommand(1127);
    QCOMPARE(fake.dialogsRun, 2);
    QCOMPARE(tray.menus, 1);
    QCOMPARE(checks, 0);
    // The "3" minutes entered in the dialog take effect on the timer at once.
    QCOMPARE(w.CheckTimer().interval(), 180000);  // read again after OK
    bool quit = false;
    w.onQuit = [&] { quit = true; };
    // Command 1128 calls onQuit and stops the check timer.
    tray.onCommand(1128);
    QVERIFY(quit && !w.CheckTimer().isActive());
  }

  void soundPlaysThroughAPlayerOnThePathOrStaysSilent() {
    ui::FakeUiServices fake;
    const std::string bin = root_->Under("/bin");
    // A script stands in for a player found through PATH; the fake services record the command
    // line without running it.
    root_->WriteFile("/bin/aplay", "#!/bin/sh\n");
    QVERIFY(chmod((bin + "/aplay").c_str(), 0755) == 0);
    root_->WriteFile("/sounds/-news.wav", "RIFF");
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", bin.c_str(), 1);
    const QString wav = QString::fromStdString(root_->Under("/sounds/-news.wav"));
    const bool played = PlaySoundFile(wav);
    // A missing sound file gives false without starting a player.
    const bool missing = PlaySoundFile(QString::fromStdString(root_->Under("/sounds/none.wav")));
    setenv("PATH", root_->Under("/empty").c_str(), 1);
    const bool silent = PlaySoundFile(wav);
    // PATH is restored before any QVERIFY, since a failing check returns from the slot early.
    setenv("PATH", oldPath.c_str(), 1);
    QVERIFY(played && !missing && !silent);
    // Only the first call started a player, with the player's full path and the file as its
    // arguments.
    QCOMPARE(int(fake.programs.size()), 1);
    QCOMPARE(fake.programs[0], (QStringList{QString::fromStdString(bin + "/aplay"), wav}));
  }

  void viewerStepsThroughTheCache() {
    ui::FakeUiServices fake;
    {
      ViewerDlg empty({});
      empty.Setup();
      QVERIFY(!empty.IsEnabled(300) && !empty.IsEnabled(310));
      QCOMPARE(empty.ControlAs<QPlainTextEdit>(200)->toPlainText(), QStringLiteral("No information available"));
    }
    CacheArticle("1@x", "From: a@x\r\nSubject: <i>one</i>\r\nDate: Mon, 14 Dec 1998\r\n\r\nfirst\r\n..dot");
    CacheArticle("2@x", "Subject: two\x1b\r\n\r\nsecond");
    CacheArticle("3@x", "Subject: three\r\n\r\nthird");
    ViewerDlg dlg(cache_->List());
    dlg.Setup();
    QCOMPARE(dlg.Text(100), QStringLiteral("<i>one</i>"));
    QCOMPARE(dlg.ControlAs<QLabel>(100)->textFormat(), Qt::PlainText);
    QCOMPARE(dlg.Text(110), QStringLiteral("a@x"));
    QCOMPARE(dlg.Text(120), QStringLiteral("Mon, 14 Dec 1998"));
    QCOMPARE(dlg.Text(130), QStringLiteral("Message 1 of 3"));
    // The viewer turns CRLF into LF and undoes dot stuffing for display, while the cache keeps
    // ".." as stored.
    QCOMPARE(dlg.ControlAs<QPlainTextEdit>(200)->toPlainText(), QStringLiteral("first\n.dot"));
    QVERIFY(!dlg.IsEnabled(300) && dlg.IsEnabled(310));
    dlg.EvCommand(310, ui::Notify::kClick);
    QCOMPARE(dlg.Text(130), QStringLiteral("Message 2 of 3"));
    // The control byte after "two" is shown as a space.
    QCOMPARE(dlg.Text(100), QStringLiteral("two "));
    QVERIFY(dlg.IsEnabled(300));
    dlg.EvCommand(310, ui::Notify::kClick);
    QCOMPARE(dlg.Text(130), QStringLiteral("Message 3 of 3"));
    QVERIFY(!dlg.IsEnabled(310));
    // A file expired meanwhile shows empty fields.
    QVERIFY(cache_->Remove("2@x"));
    // Going back to message 2, whose file is gone, clears the fields and shows the placeholder
    // text.
    dlg.EvCommand(300, ui::Notify::kClick);
    QCOMPARE(dlg.Text(100), QString());
    QCOMPARE(dlg.ControlAs<QPlainTextEdit>(200)->toPlainText(), QStringLiteral("No information available"));
  }
};

QTEST_MAIN(TidewellTest)
#include "tidewell_qtest.moc"
