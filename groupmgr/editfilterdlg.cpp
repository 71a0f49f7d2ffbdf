/*
 * Builds, loads and stores the filter rule dialog. The constructor lays out the controls under
 * numeric ids, and the other methods reach them only by those ids, so an id changed in one place
 * must change in all. SetupWindow fills the lists and loads the caller's rule through
 * ReadFilterRule. Form reads the controls back into a FilterForm, which EvCommand uses to keep the
 * enabled states and the OK button in step. CmOk checks the form and composes it into rule_. rule_
 * is a reference to the caller's string, so that string must outlive the dialog.
 */
#include "groupmgr/editfilterdlg.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "groupmgr/groupstrings.h"
#include "uikit/controls.h"
#include "uikit/strings.h"
#include "uikit/textlimit.h"
#include "uikit/uiservices.h"

namespace bvk::groupmgr {

namespace {
// Converts a control's text for the std::string fields of FilterForm.
std::string S(const QString& s) { return s.toStdString(); }
}  // namespace

EditFilterDlg::EditFilterDlg(QWidget* parent, std::string& rule) : UiDialog(parent), rule_(rule) {
  setWindowTitle("Edit Filter");
  SetHelpContext(4700);
  auto* expression = new QGroupBox("Expression");
  auto* g = new QGridLayout(expression);
  // This group keeps the three criteria exclusive. The actions get their own group, so one
  // criterion and one action can be checked at the same time.
  auto* criteria = new QButtonGroup(this);
  auto* r200 = Named(new QRadioButton("Header field"), 200);
  auto* r300 = Named(new QRadioButton("From Host"), 300);
  auto* r400 = Named(new QRadioButton("Article size"), 400);
  for (auto* r : {r200, r300, r400}) criteria->addButton(r);
  g->addWidget(r200, 0, 0);
  g->addWidget(Named(new QComboBox, 210), 0, 1);
  g->addWidget(Named(new QComboBox, 220), 0, 2);
  g->addWidget(Named(new QLabel("Search text:"), 231), 1, 0);
  auto* value = Named(new QLineEdit, 230);
  ui::LimitEdit(value, 256, true);
  g->addWidget(value, 1, 1, 1, 2);
  g->addWidget(r300, 2, 0);
  auto* host = Named(new QLineEdit, 310);
  ui::LimitEdit(host, 256, true);
  g->addWidget(host, 2, 1, 1, 2);
  g->addWidget(r400, 3, 0);
  g->addWidget(Named(new QComboBox, 410), 3, 1);
  auto* size = Named(new QLineEdit, 420);
  ui::LimitEdit(size, 12, true);
  g->addWidget(size, 3, 2);
  g->addWidget(Named(new QLabel("KBytes"), 431), 3, 3);

  auto* action = new QGroupBox("Action");
  auto* a = new QGridLayout(action);
  auto* actions = new QButtonGroup(this);
  auto* r500 = Named(new QRadioButton("Delete article"), 500);
  auto* r510 = Named(new QRadioButton("Copy to newsgroup"), 510);
  auto* r520 = Named(new QRadioButton("Move to newsgroup"), 520);
  for (auto* r : {r500, r510, r520}) actions->addButton(r);
  a->addWidget(r500, 0, 0);
  a->addWidget(r510, 1, 0);
  auto* copy = Named(new QLineEdit, 515);
  ui::LimitEdit(copy, 128, true);
  a->addWidget(copy, 1, 1);
  a->addWidget(r520, 2, 0);
  auto* move = Named(new QLineEdit, 525);
  ui::LimitEdit(move, 128, true);
  a->addWidget(move, 2, 1);

  auto* buttons = new QDialogButtonBox;
  // The OK button gets the shared id so that Enable and CmOk can address it like any other
  // control.
  auto* ok = Named(new QPushButton("Ok"), ui::kIdOk);
  ok->setDefault(true);
  buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  buttons->addButton(Named(new QPushButton("Cancel"), ui::kIdCancel), QDialogButtonBox::RejectRole);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(expression);
  layout->addWidget(action);
  layout->addWidget(buttons);
}

void EditFilterDlg::SetupWindow() {
  ui::CentreOnScreen(this);
  AddGroupStrings();
  ControlAs<QComboBox>(210)->addItems(ui::LoadList(kHeaderDisplayList));
  ControlAs<QComboBox>(220)->addItems(ui::LoadList(kOperatorList));
  ControlAs<QComboBox>(410)->addItems(ui::LoadList(kComparatorList));
  // Each list as wide as its longest entry: the entries were added after the layout was made.
  for (int id : {210, 220, 410}) ControlAs<QComboBox>(id)->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  FilterForm form;
  // An empty rule counts as read, so a new filter shows the FilterForm defaults (first header,
  // size 2048, delete) with its fields enabled. A rule that cannot be read leaves read false, and
  // EnableCriterion is skipped.
  const bool read = rule_.empty() || ReadFilterRule(rule_, form);
  // Header position 5 is a name the five-entry list lacks, such as "Path:". It is appended as a
  // sixth item at index 5, and otherHeader_ tells Form to map that index back to the name.
  if (form.header == kHeaderCount - 1) {
    // A header the list does not offer is shown as it is, so that OK writes it back.
    ControlAs<QComboBox>(210)->addItem(ui::QText(form.otherHeader));
    otherHeader_ = true;
  }
  SetChecked(200, form.criterion == FilterCriterion::kHeader);
  SetChecked(300, form.criterion == FilterCriterion::kHost);
  SetChecked(400, form.criterion == FilterCriterion::kSize);
  // Clamps to the last item. With the extra item appended, header 5 selects it; otherwise it stays
  // within the five offered entries.
  ControlAs<QComboBox>(210)->setCurrentIndex(std::min(form.header, ControlAs<QComboBox>(210)->count() - 1));
  ControlAs<QComboBox>(220)->setCurrentIndex(form.op);
  ControlAs<QComboBox>(410)->setCurrentIndex(form.comparator);
  SetText(230, ui::QText(form.value));
  SetText(310, ui::QText(form.host));
  SetText(420, ui::QText(form.size));
  SetChecked(500, form.action == FilterAction::kDelete);
  SetChecked(510, form.action == FilterAction::kCopy);
  SetChecked(520, form.action == FilterAction::kMove);
  SetText(515, ui::QText(form.copyTarget));
  SetText(525, ui::QText(form.moveTarget));
  if (read) EnableCriterion();
  // OK starts disabled. EvCommand enables it once a control reports a click or change and
  // FilterFormFilled holds.
  Enable({ui::kIdOk}, false);
}

// With no criterion checked the form reads as a header rule. With no action checked it reads as
// kNone.
FilterForm EditFilterDlg::Form() const {
  FilterForm form;
  form.criterion = Checked(300) ? FilterCriterion::kHost
                   : Checked(400) ? FilterCriterion::kSize
                                  : FilterCriterion::kHeader;
  form.header = ControlAs<QComboBox>(210)->currentIndex();
  // An index of 5 or more exists only when the extra item was appended. It becomes header 5, with
  // the item's text as the name, so ComposeFilterRule writes the original header back.
  if (otherHeader_ && form.header >= kHeaderCount - 1) {
    form.header = kHeaderCount - 1;
    form.otherHeader = S(ControlAs<QComboBox>(210)->currentText());
  }
  form.op = ControlAs<QComboBox>(220)->currentIndex();
  form.value = S(Text(230));
  form.host = S(Text(310));
  form.comparator = ControlAs<QComboBox>(410)->currentIndex();
  form.size = S(Text(420));
  form.action = Checked(500)   ? FilterAction::kDelete
                : Checked(510) ? FilterAction::kCopy
                : Checked(520) ? FilterAction::kMove
                               : FilterAction::kNone;
  form.copyTarget = S(Text(515));
  form.moveTarget = S(Text(525));
  return form;
}

// Each criterion's fields follow its radio button (231 is the "Search text:" label). Each target
// edit follows its own action.
void EditFilterDlg::EnableCriterion() {
  Enable({210, 220, 230, 231}, Checked(200));
  Enable({310}, Checked(300));
  Enable({410, 420, 431}, Checked(400));
  Enable({515}, Checked(510));
  Enable({525}, Checked(520));
}

// A radio button acts only on a click: it re-enables the groups, then re-checks OK. A list
// re-checks on any notification. An edit re-checks only on a change. All other ids go to the base
// dialog.
void EditFilterDlg::EvCommand(int id, ui::Notify notify) {
  switch (id) {
    case 200: case 300: case 400: case 500: case 510: case 520:
      if (notify != ui::Notify::kClick) break;
      EnableCriterion();
      Enable({ui::kIdOk}, FilterFormFilled(Form()));
      return;
    case 210: case 220: case 410:
      Enable({ui::kIdOk}, FilterFormFilled(Form()));
      return;
    case 230: case 310: case 420: case 515: case 525:
      if (notify == ui::Notify::kChange) Enable({ui::kIdOk}, FilterFormFilled(Form()));
      return;
    default: break;
  }
  UiDialog::EvCommand(id, notify);
}

void EditFilterDlg::CmOk() {
  const FilterForm form = Form();
  // Returns silently when the form is not filled, which can happen through the default button.
  if (!FilterFormFilled(form)) return;
  const std::string problem = FilterFormProblem(form);
  // A problem text keeps the dialog open with the rule unchanged. rule_ is written only after both
  // checks pass.
  if (!problem.empty()) {
    ui::Services().MessageText(ui::QText(problem), windowTitle(), ui::kMbOk | ui::kMbIconExclamation);
    return;
  }
  rule_ = ComposeFilterRule(form);
  CloseWindow(ui::kIdOk);
}

}  // namespace bvk::groupmgr
