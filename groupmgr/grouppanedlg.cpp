/*
 * Implements the group property pane. The constructor builds the shared form above a bottom row
 * holding the subgroup box 910 and the Save button 900. SetupWindow fills the controls from the
 * shared record. EvCommand marks the pane modified and re-enables the dependent controls as the
 * user edits. Save writes the controls into a copy of the record and sends permissions to the
 * client before the group itself. The shared record is overwritten only after the client has
 * accepted the group.
 */
#include "groupmgr/grouppanedlg.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "groupmgr/accesslist.h"
#include "groupmgr/groupclient.h"
#include "groupmgr/grouppanemodel.h"
#include "groupmgr/groupstrings.h"
#include "uikit/plaintext.h"
#include "uikit/uiservices.h"

namespace bvk::groupmgr {

// Starts on the first tab; the tab bar of every pane writes it, and SetupWindow reads it once.
int TGroupPaneDlg::currentTab = 0;

namespace {
QString Q(const std::string& s) { return ui::PlainText(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Lays out `parent` as a form area, stretched above the bottom row, and returns that still empty
// widget for GroupForm to fill.
QWidget* FormWidget(QWidget* parent) {
  auto* layout = new QVBoxLayout(parent);
  auto* form = new QWidget;
  layout->addWidget(form, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(ui::UiControls::Named(new QCheckBox("Save changes to  subgroups"), 910));
  bottom->addStretch(1);
  auto* save = ui::UiControls::Named(new QPushButton("Save"), 900);
  save->setDefault(true);
  bottom->addWidget(save);
  layout->addLayout(bottom);
  return form;
}
}  // namespace

// form_ is declared last, so FormWidget(this) runs after client_, record_ and root_ are set; the
// tab handler writes the shared static, not this pane.
TGroupPaneDlg::TGroupPaneDlg(TGroupClient& client, std::shared_ptr<GroupRecord> record, bool root)
    : TPaneDialog(4500), client_(client), record_(std::move(record)), root_(root), form_(FormWidget(this), *this, false) {
  QObject::connect(form_.Tabs(), &QTabBar::currentChanged, this, [](int index) { currentTab = index; });
}

// Remote sources load no users, so the trees stay empty and the permission controls stay disabled
// for the root and in remote sessions.
bool TGroupPaneDlg::PermissionsEditable() const { return !root_ && !client_.IsRemote(); }

void TGroupPaneDlg::SetupWindow() {
  const GroupRecord& r = *record_;
  const bool newsgroup = r.flags & groupflags::kNewsgroup;
  SetText(100, Q(PaneNameText(r.name, newsgroup)));
  SetText(110, Q(r.description));
  for (const FlagBox& box : kFlagBoxes) SetChecked(box.id, FlagBoxChecked(box, r.flags));
  // The partner radios 160 and 260 are set here because the flag table holds only 150 and 270.
  SetChecked(160, !newsgroup);
  SetChecked(260, !(r.flags & groupflags::kOwnExpiry));
  SetText(230, QString::number(r.sizeLimitKb));
  SetText(250, Q(r.mailAddress));
  SetText(280, QString::number(r.expiryDays));
  if (root_) {
    // The root record keeps its settings and filter buttons read-only; its name field shows "*".
    Enable({110, 150, 151, 160, 200, 210, 220, 230, 231, 240, 250, 260, 261, 270, 280, 281, 300, 310, 320, 330}, false);
  }
  SetText(501, Q(ArticleCountText(r.count, r.low, r.high)));
  SetText(502, Q(BytesText(r.bytes)));
  SetText(503, Q(DosStampText(r.lastDate, r.lastTime)));
  SetText(504, Q(DosStampText(r.createdDate, r.createdTime)));
  SetText(505, QString::number(r.storedCount));
  SetText(506, Q(BytesText(r.storedBytes)));
  // Statistics only apply to a single newsgroup; for a set of newsgroups they stay disabled.
  Enable({501, 502, 503, 504, 505, 506, 511, 512, 513, 514, 515, 516}, newsgroup);
  for (const auto& rule : SplitFilterRules(r.filterRules)) form_.AddFilterRow(rule, -1);
  if (PermissionsEditable()) {
    for (const UserRecord& user : client_.Users()) {
      // Each user lands in exactly one tree, chosen by whether its access list admits this group.
      const bool permitted = IsPermitted(r.name, user.accessList);
      GroupForm::AddUser(permitted ? form_.Permitted() : form_.Available(), QString::fromStdString(user.name),
                         TGroupClient::UserKind(user));
    }
    form_.Permitted()->sortItems(0, Qt::AscendingOrder);
    form_.Available()->sortItems(0, Qt::AscendingOrder);
  }
  form_.ShowTab(currentTab);
  form_.EnableDependents(PermissionsEditable());
  // Runs after EnableDependents, which would otherwise enable these fields again whenever their
  // check boxes are checked.
  if (root_) Enable({230, 231, 250, 280, 281}, false);
  // Cleared last, so nothing filled in above counts as an edit.
  SetModified(false);
}

void TGroupPaneDlg::EvCommand(int id, ui::Notify notify) {
  // Until IsSetUp holds, notifications are dropped without reaching the base class.
  if (!IsSetUp()) return;
  switch (id) {
    case 110: case 230: case 250: case 280:
      if (notify == ui::Notify::kChange) SetModified(true);
      return;
    case 150: case 160:
      if (notify != ui::Notify::kClick) return;
      // Toggling the type radio redraws the name: with 150 cleared, comp.lang shows as
      // "comp.lang.*".
      SetText(100, Q(PaneNameText(record_->name, Checked(150))));
      SetModified(true);
      return;
    case 200: case 210: case 220: case 240: case 260: case 270:
      if (notify != ui::Notify::kClick) return;
      form_.EnableDependents(PermissionsEditable());
      SetModified(true);
      return;
    case 310:
      if (notify == ui::Notify::kClick && form_.EditFilter(-1)) SetModified(true);
      return;
    case 320:
      // Edit runs only when a row is selected; without a selection the click does nothing.
      if (notify == ui::Notify::kClick && form_.SelectedFilterRow() >= 0 && form_.EditFilter(form_.SelectedFilterRow())) {
        SetModified(true);
      }
      return;
    case 330:
      if (notify == ui::Notify::kClick && form_.RemoveSelectedFilter()) SetModified(true);
      return;
    case 620: case 630:
      if (notify == ui::Notify::kClick && form_.MoveUser(id == 620)) SetModified(true);
      return;
    // Selection changes in the filter list or in either tree only refresh the buttons.
    case 300: case 600: case 610:
      form_.UpdateButtons();
      return;
    default: break;
  }
  // Commands not handled above go to the pane base class.
  TPaneDialog::EvCommand(id, notify);
}

bool TGroupPaneDlg::CanSave() const {
  // The root is never saved, whatever its fields hold.
  return !root_ && CanSavePane(S(Text(100)), Checked(220), S(Text(230)), Checked(270), S(Text(280)));
}

bool TGroupPaneDlg::Save() {
  // An unchanged pane counts as saved.
  if (!IsModified()) return true;
  // Working on a copy means that a refused save leaves the shared record untouched.
  GroupRecord record = *record_;
  record.description = S(Text(110));
  record.sizeLimitKb = NumberOfText(S(Text(230)));
  record.mailAddress = S(Text(250));
  record.expiryDays = NumberOfText(S(Text(280)));
  record.flags = StoreFlagBoxes(record.flags, [this](int id) { return Checked(id); });
  // Rules that join to more than 511 characters stop the save before anything is written.
  auto rules = JoinFieldList(form_.FilterRules(), kFilterRulesFieldWidth);
  if (!rules) {
    ui::Services().MessageBox(kStrRulesTooLong, kStrError, ui::kMbOk | ui::kMbIconExclamation);
    return false;
  }
  record.filterRules = *rules;
  if (PermissionsEditable()) {
    // A restricted group admits exactly the permitted tree; only a public one every user.
    std::optional<std::vector<std::string>> permitted;
    if (record.flags & groupflags::kRestricted) {
      permitted.emplace();
      for (const QString& name : form_.PermittedNames()) permitted->push_back(S(name));
      // Only the joined length is checked here; the names themselves go to the client as a list.
      if (!JoinFieldList(*permitted, kPermittedNamesWidth)) {
        ui::Services().MessageBox(kStrNamesTooLong, kStrError, ui::kMbOk | ui::kMbIconExclamation);
        return false;
      }
    }
    // A failure to apply permissions ends the save before the group is stored.
    if (!client_.ApplyGroupPermissions(record.name, permitted)) return false;
  }
  // Keep this pane alive through a rebuild that a lost session causes.
  QPointer<TGroupPaneDlg> self(this);
  // This copy of the shared_ptr keeps the record alive even if the rebuild destroys the pane and
  // its record_.
  auto shared = record_;
  GroupItem* item = client_.SaveGroupRecord(record, Checked(910));
  if (!item) return false;
  *shared = record;
  // The shared record is updated through the copy even when the pane is gone; only the modified
  // flag needs the pane.
  if (self) SetModified(false);
  return true;
}

}  // namespace bvk::groupmgr
