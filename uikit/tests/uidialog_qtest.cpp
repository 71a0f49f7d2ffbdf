// The dialog base: controls by id, one SetupWindow, notifications mapped in one place, F1 as
// command 9, OK and Cancel results, the seam's nested dialogs and message boxes.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <utility>
#include <vector>

#include "testing/clicks.h"
#include "uikit/fakeuiservices.h"
#include "uikit/strings.h"
#include "uikit/uidialog.h"

using namespace bvk::ui;

namespace {

class ProbeDialog : public UiDialog {
 public:
  // Gives every kind of control that WireControls connects an id, plus buttons 1 and 2, so that
  // their clicks reach EvCommand and close the dialog.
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
    auto* tree = Named(new QTreeWidget, 410);
    tree->setRootIsDecorated(false);
    tree->addTopLevelItem(new QTreeWidgetItem(QStringList{"only rule"}));
    layout->addWidget(tree);
    layout->addWidget(Named(new QPushButton("OK"), 1));
    layout->addWidget(Named(new QPushButton("Cancel"), 2));
    SetText(100, "before set-up");  // no notification: nothing is wired yet
  }
  // Every notification, in arrival order, recorded before the base class acts on it.
  std::vector<std::pair<int, Notify>> seen;
  // Filled only for tree 410, with whether its current row was selected at that moment.
  std::vector<bool> treeRowSelected;  // at each notification of tree 410
  int setups = 0;
  int cancels = 0;

 protected:
  void SetupWindow() override {
    ++setups;
    SetText(100, "programmatic");
  }
  // Passing the notification on to UiDialog::EvCommand is what lets clicks on 1 and 2 close the
  // dialog; without it the OK and Escape scripts would not get their results.
  void EvCommand(int id, Notify notify) override {
    seen.emplace_back(id, notify);
    if (id == 410) {
      auto* item = ControlAs<QTreeWidget>(410)->currentItem();
      treeRowSelected.push_back(item && item->isSelected());
    }
    UiDialog::EvCommand(id, notify);
  }
  void CmCancel() override {
    ++cancels;
    UiDialog::CmCancel();
  }
};

class HelpDialog : public UiDialog {
 public:
  HelpDialog() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Named(new QLineEdit, 100));
    layout->addWidget(Named(new QPushButton("Help"), kIdHelp));
    SetHelpContext(1500);
  }
};

}  // namespace

class UiDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Setup is called twice, yet SetupWindow runs once; the single recorded change comes from
  // SetupWindow, because wiring happens before it and after the constructor's SetText.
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

  // Each control kind gives its own Notify code; the sequence is compared in order and by count,
  // so an extra or missing signal fails.
  void notificationsMapToCommands() {
    ProbeDialog d;
    d.Setup();
    d.seen.clear();
    d.ControlAs<QCheckBox>(300)->click();
    QVERIFY(d.Checked(300));
    auto* combo = d.ControlAs<QComboBox>(320);
    combo->setCurrentIndex(1);
    // QComboBox emits activated only for a user choice, not for setCurrentIndex, so the test emits
    // it itself.
    emit combo->activated(1);
    // In single selection mode setCurrentRow also selects the row, which emits
    // itemSelectionChanged and lets Text(400) return "two".
    d.ControlAs<QListWidget>(400)->setCurrentRow(1);
    // Sub and Add are the two single-step actions that the wiring maps to kSpinUp and kSpinDown.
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

  // The one row of a tree clicked with the mouse is current and selected when the dialog hears
  // of it; a click on the empty part below clears it again.
  void aClickedTreeRowIsSelectedWhenTheDialogReacts() {
    ProbeDialog d;
    d.Setup();
    // The clicks need real geometry, so the dialog is sized, shown and waited on until it is
    // exposed.
    d.resize(300, 500);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    auto* tree = d.ControlAs<QTreeWidget>(410);
    bvk::testing::ClickRow(tree, tree->topLevelItem(0));
    QVERIFY(!d.treeRowSelected.empty());
    QCOMPARE(d.treeRowSelected.back(), true);
    d.treeRowSelected.clear();
    bvk::testing::ClickEmpty(tree);
    // The click below the rows gives exactly one notification, with nothing selected.
    QCOMPARE(d.treeRowSelected, std::vector<bool>{false});
  }

  // F1 goes to two different wired controls and reaches the dialog as command 9 once each;
  // ProbeDialog has no help context, so CmHelp does nothing.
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

  // Each script in ui.dialogs drives one RunDialog call; Escape goes through reject to the
  // overridden CmCancel, so cancels becomes 1, and the dialog with no script is expected to get
  // Cancel after its Setup has run.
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
    // The queued answer serves the first message; the second finds none and is expected to get
    // Yes, the default of kMbYesNo.
    ui.answers.push_back(kIdNo);
    QCOMPARE(Services().MessageBox(990100, 990101, kMbYesNo | kMbIconQuestion, {"bvktest"}), kIdNo);
    QCOMPARE(Services().MessageBox(990100, 990101, kMbYesNo, {"x"}), kIdYes);
    QCOMPARE(ui.messages.size(), size_t(2));
    QCOMPARE(ui.messages[0].text, QString("Data source bvktest ?"));
    QCOMPARE(ui.messages[0].caption, QString("Caption"));
  }

  // The real message box: Enter presses the button the flags name as default, and a question
  // answered by a click on the other button gives that one.
  void theRealMessageBoxHonoursTheDefaultButton() {
    // One message box per case, with the answer that clicking or pressing Enter must give.
    struct Case {
      unsigned flags;
      const char* click;  // a button text to click, or null for Enter
      int answer;
    };
    // For kMbYesNo | kMbDefButton2 the flags are 0x104: kind 4 and default index 1 give No;
    // kMbYesNoCancel | kMbDefButton3 gives kind 3, index 2, Cancel.
    const Case cases[] = {
        {kMbYesNo | kMbIconQuestion | kMbDefButton2, nullptr, kIdNo},
        {kMbYesNo | kMbIconQuestion, nullptr, kIdYes},
        {kMbYesNoCancel | kMbDefButton3, nullptr, kIdCancel},
        {kMbYesNo | kMbDefButton2, "&Yes", kIdYes},
        {kMbYesNo | kMbDefButton2, "&No", kIdNo},
    };
    for (const Case& c : cases) {
      // The zero timer fires inside the box's modal loop, so the box is the active modal widget; c
      // stays valid because MessageText blocks until the box is answered.
      QTimer::singleShot(0, [&c] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        if (!c.click) {
          QTest::keyClick(box, Qt::Key_Return);
          return;
        }
        for (QAbstractButton* b : box->buttons()) {
          // The text is matched as the button reports it, mnemonic marker included.
          if (b->text() == QLatin1String(c.click)) QTest::mouseClick(b, Qt::LeftButton);
        }
      });
      QCOMPARE(Services().MessageText("Delete ?", "Delete", c.flags), c.answer);
    }
    FakeUiServices ui;  // the fake answers as Enter would
    QCOMPARE(Services().MessageText("Delete ?", "Delete", kMbYesNo | kMbDefButton2), kIdNo);
    QCOMPARE(Services().MessageText("Save ?", "Save", kMbYesNoCancel), kIdYes);
  }

  // Help with no page installed says so and names the page.
  void helpWithoutAPageSaysWhichPageIsMissing() {
    // With no help installed and a fixed help directory, the message must name the exact page that
    // is missing.
    FakeUiServices ui;
    ui.helpInstalled = false;
    qputenv("BVK_HELP_DIR", "/nonexistent/bvkhelp");
    HelpDialog d;
    d.Setup();
    d.show();
    QTest::keyClick(d.Control(100), Qt::Key_F1);
    // The variable is removed again so that it does not reach the other tests.
    qunsetenv("BVK_HELP_DIR");
    QCOMPARE(ui.helpRequests, std::vector<int>{1500});
    QCOMPARE(ui.messages.size(), size_t(1));
    QVERIFY(ui.messages[0].text.contains("/nonexistent/bvkhelp/1500.html"));
    // Once help counts as installed, the Help button adds a request but no message.
    ui.helpInstalled = true;
    d.ControlAs<QPushButton>(kIdHelp)->click();
    QCOMPARE(ui.messages.size(), size_t(1));
    QCOMPARE(ui.helpRequests.size(), size_t(2));
  }

  // A set BVK_HELP_DIR decides the directory; without it the page lies under help beside the
  // program.
  void helpPageFollowsTheContextId() {
    qputenv("BVK_HELP_DIR", "/tmp/bvkhelp");
    QCOMPARE(HelpPagePath(1000), QString("/tmp/bvkhelp/1000.html"));
    qunsetenv("BVK_HELP_DIR");
    QVERIFY(HelpPagePath(1200).endsWith("/help/1200.html"));
  }
};

QTEST_MAIN(UiDialogTest)
#include "uidialog_qtest.moc"
