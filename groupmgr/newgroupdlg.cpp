#include "groupmgr/newgroupdlg.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/groupname.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "groupmgr/groupclient.h"
#include "groupmgr/grouppanemodel.h"
#include "groupmgr/groupstrings.h"
#include "platform/time.h"
#include "uikit/plaintext.h"
#include "uikit/uiservices.h"

namespace bvk::groupmgr {

namespace {
QString Q(const std::string& s) { return ui::PlainText(s); }
std::string S(const QString& s) { return s.toStdString(); }

QWidget* FormWidget(QWidget* dialog) {
  auto* layout = new QVBoxLayout(dialog);
  auto* form = new QWidget;
  layout->addWidget(form, 1);
  auto* buttons = new QDialogButtonBox;
  auto* ok = ui::UiControls::Named(new QPushButton("Ok"), ui::kIdOk);
  ok->setDefault(true);
  buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  buttons->addButton(ui::UiControls::Named(new QPushButton("Cancel"), ui::kIdCancel), QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  return form;
}
}  // namespace

NewGroupDlg::NewGroupDlg(QWidget* parent, TGroupClient& client, GroupRecord& record)
    : UiDialog(parent), client_(client), record_(record), form_(FormWidget(this), *this, true) {
  setWindowTitle("New Newsgroup");
  SetHelpContext(4600);
}

void NewGroupDlg::SetupWindow() {
  ui::CentreOnScreen(this);
  if (!client_.IsRemote()) {
    for (const UserRecord& user : client_.Users()) {
      GroupForm::AddUser(form_.Available(), QString::fromStdString(user.name), TGroupClient::UserKind(user));
    }
    form_.Available()->sortItems(0, Qt::AscendingOrder);
  }
  const GroupRecord& r = record_;
  SetText(100, Q(r.name));
  SetText(110, Q(r.description));
  SetChecked(200, true);
  SetChecked(210, !(r.flags & groupflags::kRestricted));
  SetChecked(220, r.flags & groupflags::kSizeLimit);
  SetText(230, QString::number(r.sizeLimitKb < 1 ? 5000 : r.sizeLimitKb));
  SetChecked(240, r.flags & groupflags::kMailCopy);
  SetText(250, Q(r.mailAddress));
  SetChecked(260, !(r.flags & groupflags::kOwnExpiry));
  SetChecked(270, r.flags & groupflags::kOwnExpiry);
  SetText(280, QString::number(r.expiryDays < 1 ? static_cast<int>(Settings()->ExpirationTime) : r.expiryDays));
  for (const auto& rule : SplitFilterRules(r.filterRules)) form_.AddFilterRow(rule, -1);
  form_.ShowTab(0);
  form_.EnableDependents(!client_.IsRemote());
  Enable({ui::kIdOk}, false);
  modified_ = false;
  // The name comes first: typing goes there, not to the tab strip, and Return is OK: the buttons
  // of the pages never take the default (one of them got it with the focus, hidden on its page).
  auto* ok = ControlAs<QPushButton>(ui::kIdOk);
  for (QPushButton* button : findChildren<QPushButton*>()) {
    if (button != ok && button != Control(ui::kIdCancel)) button->setAutoDefault(false);
  }
  Control(100)->setFocus();
  ok->setDefault(true);
}

void NewGroupDlg::CheckName() {
  // A name must be one a group may carry.
  Enable({ui::kIdOk}, IsValidGroupName(S(Text(100))) &&
                          CanSavePane(S(Text(100)), Checked(220), S(Text(230)), Checked(270), S(Text(280))));
}

void NewGroupDlg::EvCommand(int id, ui::Notify notify) {
  if (!IsSetUp()) return;
  switch (id) {
    case 100: case 110: case 230: case 250: case 280:
      if (notify != ui::Notify::kChange) return;
      CheckName();
      modified_ = true;
      return;
    case 200: case 210: case 220: case 240: case 260: case 270:
      if (notify != ui::Notify::kClick) return;
      form_.EnableDependents(!client_.IsRemote());
      CheckName();
      modified_ = true;
      return;
    case 310:
      if (notify == ui::Notify::kClick && form_.EditFilter(-1)) modified_ = true;
      return;
    case 320:
      if (notify == ui::Notify::kClick && form_.SelectedFilterRow() >= 0 && form_.EditFilter(form_.SelectedFilterRow())) {
        modified_ = true;
      }
      return;
    case 330:
      if (notify == ui::Notify::kClick && form_.RemoveSelectedFilter()) modified_ = true;
      return;
    case 620: case 630:
      if (notify == ui::Notify::kClick && form_.MoveUser(id == 620)) modified_ = true;
      return;
    case 300: case 600: case 610:
      form_.UpdateButtons();
      return;
    default: break;
  }
  UiDialog::EvCommand(id, notify);
}

void NewGroupDlg::CmCancel() {
  if (modified_) {
    // Enter keeps the Cancel the user chose: No is the default.
    const int answer = ui::Services().MessageBox(kStrSaveAsk, kStrSaveCaption,
                                                 ui::kMbYesNo | ui::kMbIconQuestion | ui::kMbDefButton2);
    if (answer == ui::kIdYes) {
      CmOk();
      return;
    }
  }
  CloseWindow(ui::kIdCancel);
}

void NewGroupDlg::CmOk() {
  if (!modified_) {
    CloseWindow(ui::kIdOk);
    return;
  }
  if (!IsEnabled(ui::kIdOk)) return;
  GroupRecord r;
  r.name = S(Text(100));
  r.description = S(Text(110));
  r.sizeLimitKb = NumberOfText(S(Text(230)));
  if (r.sizeLimitKb < 1) r.sizeLimitKb = 5000;
  r.mailAddress = S(Text(250));
  r.expiryDays = NumberOfText(S(Text(280)));
  if (r.expiryDays < 1) r.expiryDays = static_cast<int32_t>(Settings()->ExpirationTime);
  r.flags = StoreFlagBoxes(groupflags::kNewsgroup, [this](int id) { return id == 150 || Checked(id); });
  const QDateTime now = ui::Services().Now();
  r.lastDate = r.createdDate = PackDosDate(now.date().year(), now.date().month(), now.date().day());
  r.lastTime = r.createdTime = PackDosTime(now.time().hour(), now.time().minute(), now.time().second());

  // An existing newsgroup is never overwritten, also in levels the tree has not read yet.
  GroupItem* item = client_.ExpandPath(r.name);
  if (!item) {
    CloseWindow(ui::kIdCancel);  // the session was lost
    return;
  }
  if (EqualsNoCase(client_.GroupNameOfNode(item, true), r.name)) {
    ui::Services().MessageBox(kStrNameExists, kStrNameCaption, ui::kMbOk | ui::kMbIconExclamation);
    return;
  }
  auto rules = JoinFieldList(form_.FilterRules(), kFilterRulesFieldWidth);
  if (!rules) {
    ui::Services().MessageBox(kStrRulesTooLong, kStrError, ui::kMbOk | ui::kMbIconExclamation);
    return;
  }
  r.filterRules = *rules;
  // The access lists are worked out before the group is stored and written after it: a list
  // that would not fit keeps the dialog open with nothing stored, and no user is given a
  // permission for a group that could not be created.
  TGroupClient::PermissionChanges permissions;
  if (!client_.IsRemote()) {
    std::optional<std::vector<std::string>> permitted;
    if (r.flags & groupflags::kRestricted) {
      permitted.emplace();
      for (const QString& name : form_.PermittedNames()) permitted->push_back(S(name));
      if (!JoinFieldList(*permitted, kPermittedNamesWidth)) {
        ui::Services().MessageBox(kStrNamesTooLong, kStrError, ui::kMbOk | ui::kMbIconExclamation);
        return;
      }
    }
    auto planned = client_.PlanGroupPermissions(r.name, permitted);
    if (!planned) return;
    permissions = std::move(*planned);
  }
  const bool wasRemote = client_.IsRemote();
  if (!client_.SaveGroupRecord(r, false)) {
    if (wasRemote && !client_.IsRemote()) CloseWindow(ui::kIdCancel);
    return;
  }
  record_ = r;
  // The group exists now; a list that could not be stored has been reported.
  if (!wasRemote) client_.StoreGroupPermissions(permissions);
  CloseWindow(ui::kIdOk);
}

}  // namespace bvk::groupmgr
