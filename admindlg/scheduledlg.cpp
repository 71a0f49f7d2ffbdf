/*
 * Edits one scheduled task in a dialog whose controls depend on the kind. The pull/push kind gets
 * start choices and a message-size limit; the other kinds get an immediate choice and an outbasket
 * threshold, and both sets use control ids 400 to 421. LoadScheduleForm turns the entry into a
 * ScheduleForm, which ShowForm puts into the controls. Each relevant click, edit or selection
 * rebuilds the form with Form and passes it to BuildSchedule, whose description and validity
 * update the label and the OK button. CmOk writes the built entry back only when it is valid.
 */
#include "admindlg/scheduledlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace bvk::admin {

using ui::Notify;

namespace {

const char* const kDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// A vertical scroll bar serves as the up/down arrows beside a time field; EvCommand turns its
// steps into changes of the field whose id is five lower.
QScrollBar* Spin(int id) {
  auto* bar = ui::UiControls::Named(new QScrollBar(Qt::Vertical), id);
  bar->setRange(0, 48);
  bar->setFixedHeight(24);
  return bar;
}

QLineEdit* Edit(int id, const char* text, int width = 60) {
  auto* edit = ui::UiControls::Named(new QLineEdit(text), id);
  edit->setMaxLength(8);
  edit->setFixedWidth(width);
  return edit;
}

}  // namespace

ScheduleDlgBase::ScheduleDlgBase(QWidget* parent, TimerSpec* entry, ScheduleKind kind)
    : UiDialog(parent), entry_(entry), kind_(kind) {
  const bool pull = kind == ScheduleKind::kPullPush;
  setWindowTitle("Edit task...");
  auto* layout = new QVBoxLayout(this);
  auto* description = Named(new QLabel, 100);
  description->setTextFormat(Qt::PlainText);
  layout->addWidget(description);

  auto* days = new QGroupBox("Weekdays");
  auto* dayRow = new QHBoxLayout(days);
  // Checkbox ids 101 to 107 stand for Mon to Sun; ShowForm and Form map them to bits 0 to 6 of
  // days.
  for (int i = 0; i < 7; ++i) dayRow->addWidget(Named(new QCheckBox(kDayNames[i]), 101 + i));
  layout->addWidget(days);

  // One group of exclusive frequency choices; "..at Startup" and "..at" are a group of their own.
  auto* frequency = new QGroupBox("Frequency");
  auto* grid = new QGridLayout(frequency);
  auto* choices = new QButtonGroup(this);
  int row = 0;
  if (!pull) {
    auto* now = Named(new QRadioButton("Immediatelly, when articles available"), 400);
    choices->addButton(now);
    grid->addWidget(now, row++, 0, 1, 6);
  }
  auto* once = Named(new QRadioButton("Once..."), 200);
  choices->addButton(once);
  grid->addWidget(once, row, 0);
  if (pull) {
    // A separate group, so picking a start choice does not clear the frequency choice.
    auto* startChoices = new QButtonGroup(this);
    auto* atStart = Named(new QRadioButton("..at Startup"), 210);
    auto* at = Named(new QRadioButton("..at"), 220);
    startChoices->addButton(atStart);
    startChoices->addButton(at);
    grid->addWidget(atStart, row, 1);
    grid->addWidget(at, row, 2);
  } else {
    // The other kinds show a plain label with id 231 in place of the two start choices.
    grid->addWidget(Named(new QLabel("...at"), 231), row, 2);
  }
  grid->addWidget(Edit(230, "12:00"), row, 3);
  grid->addWidget(Spin(235), row, 4);
  ++row;
  auto* periodic = Named(new QRadioButton("Periodical every"), 300);
  choices->addButton(periodic);
  grid->addWidget(periodic, row, 0);
  grid->addWidget(Edit(310, "", 50), row, 1);
  auto* unit = Named(new QComboBox, 320);
  grid->addWidget(unit, row, 2);
  ++row;
  auto* window = new QButtonGroup(this);
  auto* wholeDay = Named(new QRadioButton("the whole day"), 330);
  auto* between = Named(new QRadioButton("between"), 340);
  window->addButton(wholeDay);
  window->addButton(between);
  grid->addWidget(wholeDay, row++, 1);
  grid->addWidget(between, row, 1);
  grid->addWidget(Edit(350, "6:00"), row, 2);
  grid->addWidget(Spin(355), row, 3);
  grid->addWidget(Named(new QLabel("and"), 351), row, 4);
  grid->addWidget(Edit(360, "18:00"), row, 5);
  grid->addWidget(Spin(365), row, 6);
  ++row;
  if (!pull) {
    auto* outbasket = Named(new QRadioButton("If the outbasket contains more than"), 410);
    choices->addButton(outbasket);
    grid->addWidget(outbasket, row, 0, 1, 2);
    grid->addWidget(Edit(420, ""), row, 2);
    grid->addWidget(Named(new QLabel("messages"), 421), row, 3);
  }
  layout->addWidget(frequency);

  if (pull) {
    auto* size = new QGroupBox("Message size");
    auto* sizeRow = new QHBoxLayout(size);
    auto* limits = new QButtonGroup(this);
    auto* none = Named(new QRadioButton("No limit"), 400);
    auto* less = Named(new QRadioButton("Only articles less than"), 410);
    limits->addButton(none);
    limits->addButton(less);
    sizeRow->addWidget(none);
    sizeRow->addWidget(less);
    sizeRow->addWidget(Edit(420, ""));
    sizeRow->addWidget(Named(new QLabel("KByte"), 421));
    layout->addWidget(size);
  }

  auto* buttons = new QDialogButtonBox;
  auto* ok = Named(new QPushButton("OK"), ui::kIdOk);
  ok->setDefault(true);
  buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  buttons->addButton(Named(new QPushButton("Cancel"), ui::kIdCancel), QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
}

void ScheduleDlgBase::SetupWindow() {
  auto* unit = ControlAs<QComboBox>(320);
  // The unit items are added here, before ShowForm sets the index: 0 is Minutes and 1 is Hours.
  unit->addItems({"Minutes", "Hours"});
  // OK starts disabled; UpdateTaskView enables it once the built schedule is valid.
  Enable({ui::kIdOk}, false);
  ui::CentreOnScreen(this);
  if (kind_ == ScheduleKind::kImportExport) {
    // The outbasket choice is hidden and disabled, as in the original resource.
    Show({410, 420, 421}, false);
    Enable({410, 420, 421}, false);
  }
  ShowForm(LoadScheduleForm(*entry_, kind_));
  UpdateTaskView();
}

void ScheduleDlgBase::ShowForm(const ScheduleForm& form) {
  // Bit i of days checks box 101 + i; for Mon and Fri, days 17 (bits 0 and 4) checks 101 and 105.
  for (int i = 0; i < 7; ++i) SetChecked(101 + i, (form.days >> i) & 1);
  SetChecked(form.frequency, true);
  if (form.onceChoice) SetChecked(form.onceChoice, true);
  SetText(230, QString::fromStdString(form.onceTime));
  SetText(310, QString::fromStdString(form.interval));
  ControlAs<QComboBox>(320)->setCurrentIndex(form.unit);
  SetChecked(form.between ? 340 : 330, true);
  SetText(350, QString::fromStdString(form.windowFrom));
  SetText(360, QString::fromStdString(form.windowTo));
  // Only the pull/push kind has the size-limit radios at 400 and 410; in the other kinds those ids
  // are frequency choices.
  if (kind_ == ScheduleKind::kPullPush) SetChecked(form.limited ? 410 : 400, true);
  SetText(420, QString::fromStdString(form.limit));
}

ScheduleForm ScheduleDlgBase::Form() const {
  ScheduleForm form;
  for (int i = 0; i < 7; ++i) {
    if (Checked(101 + i)) form.days |= 1 << i;
  }
  const int choices[] = {kImmediately, kOnce, kPeriodic, kOutbasket};
  for (int id : choices) {
    // Those two choices exist only outside pull/push, so they are not read for it; among the rest,
    // the last checked one in the list wins.
    if ((id == kImmediately || id == kOutbasket) && kind_ == ScheduleKind::kPullPush) continue;
    if (Checked(id)) form.frequency = id;
  }
  if (kind_ == ScheduleKind::kPullPush) {
    // kOnceAt is taken before kAtStartup, and the value is 0 when neither is checked.
    form.onceChoice = Checked(kOnceAt) ? kOnceAt : Checked(kAtStartup) ? kAtStartup : 0;
    form.limited = Checked(410);
  }
  form.onceTime = Text(230).toStdString();
  form.interval = Text(310).toStdString();
  form.unit = ControlAs<QComboBox>(320)->currentIndex();
  form.between = Checked(340);
  form.windowFrom = Text(350).toStdString();
  form.windowTo = Text(360).toStdString();
  form.limit = Text(420).toStdString();
  return form;
}

void ScheduleDlgBase::UpdateTaskView() {
  // Does nothing before setup; SetupWindow calls it once ShowForm has filled every control.
  if (!IsSetUp()) return;
  const bool once = Checked(kOnce);
  const bool periodic = Checked(kPeriodic);
  // The time window applies only to the periodic choice with "between" checked.
  const bool window = periodic && Checked(340);
  if (kind_ == ScheduleKind::kPullPush) {
    Enable({210, 220}, once);
    Enable({230, 235}, once && Checked(kOnceAt));
    // The size field and its label follow the "Only articles less than" radio.
    Enable({420, 421}, Checked(410));
  } else {
    Enable({230, 231, 235}, once);
    Enable({420}, Checked(kOutbasket));
  }
  Enable({310, 320, 330, 340}, periodic);
  Enable({350, 355, 351, 360, 365}, window);
  // The description is rebuilt on each update, so the label matches the form as just read.
  const BuiltSchedule built = BuildSchedule(Form(), kind_);
  SetText(100, QString::fromStdString(built.description));
  Enable({ui::kIdOk}, built.valid);
}

void ScheduleDlgBase::EvCommand(int id, Notify notify) {
  if (notify == Notify::kSpinUp || notify == Notify::kSpinDown) {
    // Each spin bar steps the time field five ids below it: 235 steps the once time at 230, and
    // 355 and 365 step the window times at 350 and 360. Spin notifications from other ids are
    // swallowed.
    if (id == 235 || id == 355 || id == 365) {
      SetText(id - 5, QString::fromStdString(StepClockText(Text(id - 5).toStdString(), notify == Notify::kSpinUp)));
    }
    return;
  }
  const bool click = notify == Notify::kClick &&
                     ((id >= 101 && id <= 107) || id == 200 || id == 210 || id == 220 || id == 300 ||
                      id == 330 || id == 340 || id == 400 || id == 410);
  const bool change = notify == Notify::kChange &&
                      (id == 230 || id == 310 || id == 350 || id == 360 || id == 420);
  const bool select = notify == Notify::kSelChange && id == 320;
  // These are the controls whose values feed Form; anything else goes to the base dialog.
  if (click || change || select) {
    UpdateTaskView();
    return;
  }
  UiDialog::EvCommand(id, notify);
}

void ScheduleDlgBase::CmOk() {
  // The schedule is rebuilt from the controls rather than cached, and the entry is written only
  // when it is valid, so an invalid form stays open.
  const BuiltSchedule built = BuildSchedule(Form(), kind_);
  if (!built.valid) return;
  *entry_ = built.entry;
  CloseWindow(ui::kIdOk);
}

}  // namespace bvk::admin
