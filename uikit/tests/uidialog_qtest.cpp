// The dialog base: controls by id, one SetupWindow, notifications mapped in one place, F1 as
// command 9, OK and Cancel results, the seam's nested dialogs and message boxes.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

#include <utility>
#include <vector>

#include "uikit/fakeuiservices.h"
#include "uikit/strings.h"
#include "uikit/uidialog.h"

using namespace bvk::ui;

namespace {

class ProbeDialog : public UiDialog {
 public:
  ProbeDialog() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Named(new QLineEdit, 100));
    layout->addWidget(Named(new QCheckBox("Check"), 300));
    auto* combo = Named(new QComboBox, 320);
    combo->addItems({"Minutes", "Hours"});
    layout->addWidget(combo);
    auto* list = Named(new QListWidget, 400);
    list->addItems({"one", "two"});
    layout->addWidget(list);
    layout->addWidget(Named(new QScrollBar(Qt::Vertical), 235));
    layout->addWidget(Named(new QPushButton("OK"), 1));
    layout->addWidget(Named(new QPushButton("Cancel"), 2));
    SetText(100, "before set-up");  // no notification: nothing is wired yet
  }
  std::vector<std::pair<int, Notify>> seen;
  int setups = 0;
  int cancels = 0;

 protected:
  void SetupWindow() override {
    ++setups;
    SetText(100, "programmatic");
  }
  void EvCommand(int id, Notify notify) override {
    seen.emplace_back(id, notify);
    UiDialog::EvCommand(id, notify);
  }
  void CmCancel() override {
    ++cancels;
    UiDialog::CmCancel();
  }
};

}  // namespace

class UiDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void setupRunsOnceAndWiresAfterControlsExist() {
    ProbeDialog d;
    QCOMPARE(d.setups, 0);
    d.Setup();
    d.Setup();
    QCOMPARE(d.setups, 1);
    // The text set in SetupWindow notifies, as an edit change notifies in the original.
    QCOMPARE(d.seen.size(), size_t(1));
    QCOMPARE(d.seen[0].first, 100);
    QVERIFY(d.seen[0].second == Notify::kChange);
    QCOMPARE(d.Text(100), QString("programmatic"));
  }

  void notificationsMapToCommands() {
    ProbeDialog d;
    d.Setup();
    d.seen.clear();
    d.ControlAs<QCheckBox>(300)->click();
    QVERIFY(d.Checked(300));
    auto* combo = d.ControlAs<QComboBox>(320);
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    d.ControlAs<QListWidget>(400)->setCurrentRow(1);
    d.ControlAs<QScrollBar>(235)->triggerAction(QAbstractSlider::SliderSingleStepSub);
    d.ControlAs<QScrollBar>(235)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    const std::vector<std::pair<int, Notify>> expected = {
        {300, Notify::kClick}, {320, Notify::kSelChange}, {400, Notify::kSelChange},
        {235, Notify::kSpinUp}, {235, Notify::kSpinDown}};
    QCOMPARE(d.seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      QCOMPARE(d.seen[i].first, expected[i].first);
      QVERIFY(d.seen[i].second == expected[i].second);
    }
    QCOMPARE(d.Text(400), QString("two"));
    QCOMPARE(d.Text(320), QString("Hours"));
  }

  void f1IsCommandNineFromAnyControl() {
    FakeUiServices ui;
    ProbeDialog d;
    d.Setup();
    d.show();
    d.seen.clear();
    QTest::keyClick(d.Control(100), Qt::Key_F1);
    QTest::keyClick(d.Control(400), Qt::Key_F1);
    QCOMPARE(d.seen.size(), size_t(2));
    QCOMPARE(d.seen[0].first, kIdHelp);
    QCOMPARE(d.seen[1].first, kIdHelp);
  }

  void okCancelEscapeAndCloseResults() {
    FakeUiServices ui;
    ProbeDialog ok;
    ui.dialogs.push_back([](UiDialog& d) {
      d.ControlAs<QPushButton>(kIdOk)->click();
      return d.result();
    });
    QCOMPARE(ui.RunDialog(ok), kIdOk);

    ProbeDialog esc;
    ui.dialogs.push_back([](UiDialog& d) {
      d.show();
      QTest::keyClick(&d, Qt::Key_Escape);
      return d.result();
    });
    QCOMPARE(ui.RunDialog(esc), kIdCancel);
    QCOMPARE(esc.cancels, 1);

    ProbeDialog unscripted;
    QCOMPARE(ui.RunDialog(unscripted), kIdCancel);
    QVERIFY(unscripted.IsSetUp());
    QCOMPARE(ui.dialogsRun, 3);
  }

  void messageBoxFromTheTableWithArguments() {
    FakeUiServices ui;
    AddStrings({{990100, "Data source %1 ?"}, {990101, "Caption"}});
    ui.answers.push_back(kIdNo);
    QCOMPARE(Services().MessageBox(990100, 990101, kMbYesNo | kMbIconQuestion, {"bvktest"}), kIdNo);
    QCOMPARE(Services().MessageBox(990100, 990101, kMbYesNo, {"x"}), kIdYes);
    QCOMPARE(ui.messages.size(), size_t(2));
    QCOMPARE(ui.messages[0].text, QString("Data source bvktest ?"));
    QCOMPARE(ui.messages[0].caption, QString("Caption"));
  }

  void helpPageFollowsTheContextId() {
    qputenv("BVK_HELP_DIR", "/tmp/bvkhelp");
    QCOMPARE(HelpPagePath(1000), QString("/tmp/bvkhelp/1000.html"));
    qunsetenv("BVK_HELP_DIR");
    QVERIFY(HelpPagePath(1200).endsWith("/help/1200.html"));
  }
};

QTEST_MAIN(UiDialogTest)
#include "uidialog_qtest.moc"
