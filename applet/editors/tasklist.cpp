/*
 * Shows a feed's scheduled tasks as a list of readable sentences, each item carrying its encoded
 * timer string. Load and Timers convert between that list and the string vector the editor stores,
 * keeping the tree order. Command handles add, edit and remove. Add and edit open one of two
 * schedule dialogs, chosen by importForm_, on a TimerSpec, then re-encode the result and add a new
 * item or replace the current one.
 */
#include "applet/editors/tasklist.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "admindlg/scheduledlg.h"
#include "applet/editors/editoricons.h"
#include "common/schedule.h"
#include "uikit/controls.h"

namespace bvk::editors {

using ui::UiControls;

namespace {

// Kept one role above Qt::UserRole so the encoded timer has its own data slot.
constexpr int kTimerRole = Qt::UserRole + 1;

std::string EncodedTimer(const TimerSpec& t) {
  std::string text;
  EncodeTimer(t.periodic, t.from, t.to, t.interval, t.days, t.limit, t.trigger, text);
  return text;
}

}  // namespace

TaskList::TaskList(ui::UiControls& controls, ui::UiServices& services, bool importForm)
    : controls_(controls), services_(services), importForm_(importForm), widget_(new QGroupBox("Tasks")) {
  widget_->setObjectName("c400");
  auto* grid = new QGridLayout(widget_);
  auto* tree = UiControls::Named(new QTreeWidget, 410);
  tree->setHeaderHidden(true);
  ui::ScrollSideways(tree);
  grid->addWidget(tree, 0, 0, 1, 3);
  grid->addWidget(UiControls::Named(new QPushButton("&Add"), 420), 1, 0);
  grid->addWidget(UiControls::Named(new QPushButton("&Edit"), 430), 1, 1);
  grid->addWidget(UiControls::Named(new QPushButton("&Remove"), 440), 1, 2);
}

QTreeWidget* TaskList::Tree() const { return controls_.ControlAs<QTreeWidget>(410); }

void TaskList::Load(const std::vector<std::string>& timers) {
  Tree()->clear();
  for (const std::string& t : timers) Add(t, false);
  controls_.Enable({430, 440}, false);
}

std::vector<std::string> TaskList::Timers() const {
  std::vector<std::string> timers;
  for (int i = 0; i < Tree()->topLevelItemCount(); ++i) {
    timers.push_back(Tree()->topLevelItem(i)->data(0, kTimerRole).toString().toStdString());
  }
  return timers;
}

// The text shown is derived from the decoded timer, while the stored data is the original string,
// which Timers returns unchanged.
void TaskList::Add(const std::string& timer, bool replaceSelected) {
  TimerSpec entry;
  DecodeTimer(entry, timer);
  std::string sentence;
  DescribeSchedule(entry.periodic, entry.from, entry.to, entry.interval, entry.days, entry.limit, sentence, "",
                   importForm_ ? 1 : 0);
  auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(sentence)});
  item->setData(0, kTimerRole, QString::fromStdString(timer));
  // Image 1: once at minute 0, that is at service start.
  SetTaskImage(item, entry.periodic == 0 && entry.from == 0 ? 1 : 0);
  QTreeWidget* tree = Tree();
  // Replacing at the current item's index keeps the task's place in the list.
  if (replaceSelected && tree->currentItem()) {
    const int at = tree->indexOfTopLevelItem(tree->currentItem());
    delete tree->takeTopLevelItem(at);
    tree->insertTopLevelItem(at, item);
  } else {
    tree->addTopLevelItem(item);
  }
}

bool TaskList::Command(int id, ui::Notify notify) {
  using ui::Notify;
  QTreeWidget* tree = Tree();
  if (id == 410 && notify == Notify::kSelChange) {
    controls_.Enable({430, 440}, tree->currentItem() != nullptr);
    return true;
  }
  // Other ids and notifications return false so the owner can handle them.
  if (notify != Notify::kClick || (id != 420 && id != 430 && id != 440)) return false;
  QTreeWidgetItem* current = tree->currentItem();
  // Edit or remove without a current item is consumed and does nothing.
  if (id != 420 && !current) return true;
  if (id == 440) {
    delete current;
    controls_.Enable({430, 440}, false);
    return true;
  }
  TimerSpec entry;
  // A new task starts with every day set; editing overwrites this with the stored timer.
  entry.days = kAllDays;
  if (id == 430) DecodeTimer(entry, current->data(0, kTimerRole).toString().toStdString());
  int result = ui::kIdCancel;
  if (importForm_) {
    admin::TScheduleDlg2 dialog(controls_.ControlAs<QWidget>(410)->window(), &entry);
    result = services_.RunDialog(dialog);
  } else {
    admin::TScheduleDlg dialog(controls_.ControlAs<QWidget>(410)->window(), &entry);
    result = services_.RunDialog(dialog);
  }
  if (result != ui::kIdOk) return true;
  const std::string timer = EncodedTimer(entry);
  // An empty encoding is not added, and the list stays unchanged.
  if (timer.empty()) return true;
  Add(timer, id == 430);
  // The replaced item is new and not selected, so edit and remove are disabled until the next
  // selection.
  if (id == 430) controls_.Enable({430, 440}, false);
  return true;
}

}  // namespace bvk::editors
