// The schedule editors offscreen: set-up from an entry, control states, the spin buttons, OK
// writing the codec's timer string, Cancel leaving the entry, and entries the codec cannot hold.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QtTest>

#include "admindlg/scheduledlg.h"
#include "uikit/fakeuiservices.h"

using namespace bvk;
using namespace bvk::admin;
using ui::kIdOk;
using ui::UiDialog;

namespace {

// Runs the codec into a fresh TimerSpec. DecodeTimer's return value is ignored, so the spec may be
// left partly default.
TimerSpec Decoded(const char* text) {
  TimerSpec t;
  DecodeTimer(t, text);
  return t;
}

std::string Encoded(const TimerSpec& t) {
  std::string text;
  EncodeTimer(t.periodic, t.from, t.to, t.interval, t.days, t.limit, t.trigger, text);
  return text;
}

void Click(UiDialog& d, int id) { d.ControlAs<QAbstractButton>(id)->click(); }
void Type(UiDialog& d, int id, const char* text) { d.ControlAs<QLineEdit>(id)->setText(text); }

}  // namespace

class ScheduleDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void tuesdayOnlyOpensWithOkEnabled() {
    // The pieces are the timing value, the five-digit limit, the three-digit day mask and the
    // trigger digit. Here "002" is the Tuesday bit alone.
    TimerSpec entry = Decoded("0" "00000" "002" "0");
    TScheduleDlg d(nullptr, &entry);
    d.Setup();
    QVERIFY(d.Checked(102));
    QVERIFY(!d.Checked(101));
    QVERIFY(d.Checked(200));
    QVERIFY(d.Checked(210));
    QVERIFY(!d.IsEnabled(230));
    QVERIFY(!d.IsEnabled(310));
    QVERIFY(d.IsEnabled(kIdOk));
    QCOMPARE(d.Text(100), QString("  Once at service startup on Tue"));
    // Unchecking Tuesday leaves no day selected, and OK is refused.
    Click(d, 102);  // no day left
    QVERIFY(!d.IsEnabled(kIdOk));
  }

  void periodicEntryControlsAndHoursReopen() {
    TimerSpec entry;
    // A 120-minute interval reopens as 2 Hours. Checking 340 enables the window fields, and the
    // description shows the default 06:00 to 18:00 window.
    entry.periodic = 1;
    entry.interval = 120;
    entry.days = 127;
    TScheduleDlg d(nullptr, &entry);
    d.Setup();
    QVERIFY(d.Checked(300));
    QCOMPARE(d.Text(310), QString("2"));
    QCOMPARE(d.Text(320), QString("Hours"));
    QVERIFY(d.Checked(330));
    QVERIFY(!d.IsEnabled(210));
    QVERIFY(!d.IsEnabled(350));
    Click(d, 340);
    QVERIFY(d.IsEnabled(350));
    QVERIFY(d.IsEnabled(365));
    QCOMPARE(d.Text(100), QString("  Every 2 Hours between 06:00 and 18:00 on all days"));
  }

  void okWritesTheTimerStringAndCancelLeavesTheEntry() {
    ui::FakeUiServices ui;
    TimerSpec entry = Decoded("0" "00000" "127" "0");
    TScheduleDlg cancelled(nullptr, &entry);
    // The script switches to periodic and then cancels, so the entry encodes exactly as before.
    ui.dialogs.push_back([](UiDialog& d) {
      Click(d, 300);
      Click(d, ui::kIdCancel);
      return d.result();
    });
    QCOMPARE(ui.RunDialog(cancelled), ui::kIdCancel);
    QCOMPARE(Encoded(entry), std::string("0" "00000" "127" "0"));

    TScheduleDlg d(nullptr, &entry);
    // Sat and Sun are unchecked, giving day mask 031, and the size limit 512 is switched on. The
    // clamped 24 hours encode as 99, so OK writes "99" "00512" "031" "0".
    ui.dialogs.push_back([](UiDialog& dlg) {
      Click(dlg, 300);
      Type(dlg, 310, "30");
      auto* unit = dlg.ControlAs<QComboBox>(320);
      unit->setCurrentIndex(1);
      emit unit->activated(1);  // 30 hours are 24
      Click(dlg, 106);
      Click(dlg, 107);  // no weekend
      Click(dlg, 410);
      Type(dlg, 420, "512");
      Click(dlg, kIdOk);
      return dlg.result();
    });
    QCOMPARE(ui.RunDialog(d), kIdOk);
    QCOMPARE(Encoded(entry), std::string("99" "00512" "031" "0"));
  }

  void entriesTheCodecCannotHoldKeepOkDisabled() {
    // "121" is every 30 minutes. The codec cannot hold 90 minutes, an empty interval, a window
    // starting at 00:00, a window start after its 18:00 end, or a once time of 00:00, so OK stays
    // off for each of these.
    TimerSpec entry = Decoded("121" "00000" "127" "0");
    TScheduleDlg d(nullptr, &entry);
    d.Setup();
    QVERIFY(d.IsEnabled(kIdOk));
    Type(d, 310, "90");
    QVERIFY(!d.IsEnabled(kIdOk));
    Type(d, 310, "");
    QVERIFY(!d.IsEnabled(kIdOk));
    Type(d, 310, "30");
    Click(d, 340);
    Type(d, 350, "00:00");
    QVERIFY(!d.IsEnabled(kIdOk));
    Type(d, 350, "19:00");  // after the end
    QVERIFY(!d.IsEnabled(kIdOk));
    Type(d, 350, "6:00");
    QVERIFY(d.IsEnabled(kIdOk));
    Click(d, 200);
    Click(d, 220);
    Type(d, 230, "00:00");
    QVERIFY(!d.IsEnabled(kIdOk));
    Type(d, 230, "00:30");
    QVERIFY(d.IsEnabled(kIdOk));
  }

  void spinButtonsStepHalfHoursAndWrap() {
    TimerSpec entry = Decoded("121" "00000" "127" "0");
    TScheduleDlg d(nullptr, &entry);
    d.Setup();
    Click(d, 340);
    Type(d, 350, "00:00");
    // The arrows step half hours and wrap: down from 00:00 gives 24:00, and up from 24:00 gives
    // 00:30.
    d.ControlAs<QScrollBar>(355)->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // lower arrow
    QCOMPARE(d.Text(350), QString("24:00"));
    Type(d, 360, "24:00");
    d.ControlAs<QScrollBar>(365)->triggerAction(QAbstractSlider::SliderSingleStepSub);  // upper arrow
    QCOMPARE(d.Text(360), QString("00:30"));
  }

  void importEditorOpensOnTheHiddenOutbasketChoiceAndSetsTheTrigger() {
    ui::FakeUiServices ui;
    // Trigger 1 with limit 5 is the outbasket choice. Its radio 410 is checked but hidden, and
    // none of the other frequency radios is checked.
    TimerSpec entry = Decoded("0" "00005" "127" "1");
    TScheduleDlg2 d(nullptr, &entry);
    d.Setup();
    QVERIFY(d.Checked(410));
    QVERIFY(d.Control(410)->isHidden());
    QVERIFY(!d.Checked(400) && !d.Checked(200) && !d.Checked(300));
    QCOMPARE(d.Text(100), QString("  If more than 5 new articles are available"));
    QVERIFY(d.IsEnabled(kIdOk));

    TimerSpec fresh = Decoded("0" "00000" "127" "0");
    TScheduleDlg2 now(nullptr, &fresh);
    // The script returns 0 unless the editor starts on Immediately (400) and refuses 00:00. In
    // this case 7:30, which is 450 minutes, encodes as 900.
    ui.dialogs.push_back([](UiDialog& dlg) {
      if (!dlg.Checked(400)) return 0;
      Click(dlg, 200);
      Type(dlg, 230, "00:00");  // would read back as "immediately"
      if (dlg.IsEnabled(kIdOk)) return 0;
      Type(dlg, 230, "7:30");
      Click(dlg, kIdOk);
      return dlg.result();
    });
    QCOMPARE(ui.RunDialog(now), kIdOk);
    QCOMPARE(Encoded(fresh), std::string("900" "00000" "127" "1"));
  }
};

QTEST_MAIN(ScheduleDlgTest)
#include "scheduledlg_qtest.moc"
