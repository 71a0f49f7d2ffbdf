/*
 * Builds and runs two dialogs over user records: an editor for one account or group, and an import
 * from a text file. The editor creates different controls depending on whether the record is a
 * group. SetupWindow fills them from LoadUserForm, Form() reads them back, and only CmOk passes
 * that form to StoreUserForm, writing the caller's record if it succeeds. A NewsgroupPage provides
 * the access tab and the group-list download; it sees each command first, and OK stays disabled
 * while its download runs. The import dialog turns its radio choices into ImportOptions, parses
 * the chosen file and appends the new users to the caller's vector.
 */
#include "applet/editors/userdialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "admindlg/adminchannel.h"
#include "admindlg/ntuserdlg.h"
#include "applet/editors/editfeeddlg.h"
#include "applet/editors/editoricons.h"
#include "applet/editors/newsgrouppage.h"
#include "applet/editors/userimportparser.h"
#include "common/settings.h"
#include "uikit/controls.h"
#include "uikit/glyphbutton.h"
#include "uikit/plaintext.h"
#include "uikit/textlimit.h"

namespace bvk::editors {

using ui::Notify;

namespace {

// Control ids of the two notes that SetupWindow shows or hides; named because the constructor and
// SetupWindow both refer to them.
constexpr int kPasswordNote = 117;
constexpr int kRemoteAccessNote = 698;




// The visible text goes through PlainText, but the exact name is also stored at UserRole + 1. That
// way EntriesOf returns the name unchanged rather than the display form.
void Fill(QTreeWidget* tree, const std::vector<NamedEntry>& entries) {
  tree->clear();
  for (const NamedEntry& e : entries) {
    auto* item = new QTreeWidgetItem(tree, QStringList{ui::PlainText(e.name)});
    SetUserImage(item, e.image);
    item->setData(0, Qt::UserRole + 1, ui::QText(e.name));
  }
}

std::vector<NamedEntry> EntriesOf(const QTreeWidget* tree) {
  std::vector<NamedEntry> entries;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = tree->topLevelItem(i);
    // Reads the name from UserRole + 1, not from the visible text, and the image from
    // Qt::UserRole. A list filled by Fill therefore round-trips to the same NamedEntry values.
    entries.push_back({ui::StdText(item->data(0, Qt::UserRole + 1).toString()), item->data(0, Qt::UserRole).toInt()});
  }
  return entries;
}

}  // namespace

// group_ is fixed here from the record's flags and decides which controls exist. Ids 100 to 230
// exist only for a user and ids 300 to 430 only for a group, so every later method must branch on
// group_ the same way.
EditUserDlg::EditUserDlg(QWidget* parent, UserRecord& record, const std::vector<UserRecord>& all,
                         ui::UiServices& services, admin::AdminChannel* session)
    : UiDialog(parent), record_(record), all_(all), services_(services), session_(session),
      group_(IsUserGroup(record)) {
  setWindowTitle("Edit User");
  auto* tabs = Named(new QTabWidget, 50);
  auto* first = new QWidget;
  auto* fl = new QVBoxLayout(first);
  if (!group_) {
    auto* box = Named(new QGroupBox("User"), 199);
    auto* g = new QGridLayout(box);
    g->addWidget(Named(new QLabel("Login name:"), 101), 0, 0);
    g->addWidget(ui::NamedEdit(100, 128), 0, 1);
    g->addWidget(Named(new QLabel("Password:"), 111), 1, 0);
    g->addWidget(ui::NamedEdit(110, 50, true), 1, 1);
    g->addWidget(Named(new QLabel("Confirm password:"), 116), 2, 0);
    g->addWidget(ui::NamedEdit(115, 50, true), 2, 1);
    // Shown by SetupWindow only when the stored password is unreadable; StoreUserForm then keeps
    // the stored secret if both password fields stay empty.
    auto* note = Named(new QLabel("The stored password cannot be read on this machine; left empty, it is kept."), kPasswordNote);
    note->setWordWrap(true);
    g->addWidget(note, 3, 0, 1, 2);
    g->addWidget(Named(new QLabel("Description:"), 121), 4, 0);
    g->addWidget(ui::NamedEdit(120, 128), 4, 1);
    g->addWidget(Named(new QCheckBox("User has administrator permission"), 130), 5, 0, 1, 2);
    fl->addWidget(box);
    auto* groups = Named(new QGroupBox("Groups"), 299);
    auto* gg = new QGridLayout(groups);
    gg->addWidget(Named(new QLabel("Available Groups"), 201), 0, 0);
    gg->addWidget(Named(new QLabel("Selected Groups"), 211), 0, 2);
    gg->addWidget(ui::NamedTree(200), 1, 0, 2, 1);
    gg->addWidget(ui::NamedTree(210), 1, 2, 2, 1);
    gg->addWidget(Named(new QPushButton("Add -->"), 220), 1, 1);
    gg->addWidget(Named(new QPushButton("<-- Remove"), 230), 2, 1);
    fl->addWidget(groups);
  } else {
    auto* box = Named(new QGroupBox("Group"), 399);
    auto* g = new QGridLayout(box);
    g->addWidget(Named(new QLabel("Group name:"), 301), 0, 0);
    g->addWidget(ui::NamedEdit(300, 128), 0, 1, 1, 2);
    g->addWidget(Named(new QLabel("Description:"), 321), 1, 0);
    g->addWidget(ui::NamedEdit(320, 128), 1, 1, 1, 2);
    g->addWidget(Named(new QCheckBox("Use Windows NT security for this group"), 330), 2, 0, 1, 3);
    g->addWidget(Named(new QLabel("Account:"), 341), 3, 0);
    g->addWidget(ui::NamedEdit(340, 128), 3, 1);
    g->addWidget(ui::GlyphButton(350, ui::Glyph::kGroupChooser, "Choose the Unix group"), 3, 2);
    g->addWidget(Named(new QLabel("Domain:"), 361), 4, 0);
    g->addWidget(ui::NamedEdit(360, 128), 4, 1);
    fl->addWidget(box);
    auto* members = Named(new QGroupBox("Members"), 499);
    auto* mg = new QGridLayout(members);
    mg->addWidget(Named(new QLabel("Available Users"), 401), 0, 0);
    mg->addWidget(Named(new QLabel("Selected Users"), 411), 0, 2);
    mg->addWidget(ui::NamedTree(400), 1, 0, 2, 1);
    mg->addWidget(ui::NamedTree(410), 1, 2, 2, 1);
    mg->addWidget(Named(new QPushButton("Add -->"), 420), 1, 1);
    mg->addWidget(Named(new QPushButton("<-- Remove"), 430), 2, 1);
    fl->addWidget(members);
  }
  tabs->addTab(first, group_ ? "User group" : "User account");
  // Created here because its widget is placed on the second tab below; EvCommand, UpdateEnabling,
  // Form and SetupWindow all reach it through groups_.
  groups_ = std::make_unique<NewsgroupPage>(*this, NewsgroupPageTexts{"Allow this newsgroup", "Deny this newsgroup", false});
  auto* remoteNote = Named(new QLabel("Access lists are kept on the service's machine only; they cannot be edited "
                                      "through the administration session."), kRemoteAccessNote);
  remoteNote->setWordWrap(true);
  auto* second = new QWidget;
  auto* sl = new QVBoxLayout(second);
  sl->addWidget(remoteNote);
  sl->addWidget(groups_->Widget());
  tabs->addTab(second, "Newsgroup access");

  auto* buttons = ui::HelpOkCancel();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(buttons);
  SetHelpContext(1080);
}

EditUserDlg::~EditUserDlg() = default;

void EditUserDlg::SetupWindow() {
  ui::CentreOnScreen(this);
  const UserForm form = LoadUserForm(record_, all_);
  // form.checks is keyed by control id, so each stored flag sets its check box directly.
  for (const auto& [id, on] : form.checks) SetChecked(id, on);
  if (group_) {
    SetText(300, ui::QText(form.name));
    SetText(320, ui::QText(form.description));
    SetText(340, ui::QText(form.ntAccount));
    SetText(360, ui::QText(form.ntDomain));
    Fill(ControlAs<QTreeWidget>(400), form.membership.available);
    Fill(ControlAs<QTreeWidget>(410), form.membership.selected);
    // A group's name cannot change remotely: the channel's line carries no access list. It is
    // shown as the login name of a stored user is, so that nobody types into it.
    Enable({300, 301}, !(session_ && !record_.name.empty()));
  } else {
    SetText(100, ui::QText(form.name));
    SetText(110, ui::QText(form.password));
    SetText(115, ui::QText(form.confirm));
    SetText(120, ui::QText(form.description));
    // A user's login name can be typed only for a new record, recognised by an empty stored name.
    Enable({100, 101}, record_.name.empty());
    Show({kPasswordNote}, form.passwordUnreadable);
    Fill(ControlAs<QTreeWidget>(200), form.membership.available);
    Fill(ControlAs<QTreeWidget>(210), form.membership.selected);
  }
  // The four move buttons start disabled; EvCommand enables one when a selection appears in the
  // list it moves from.
  Enable({220, 230, 420, 430}, false);
  groups_->Load(form.access);
  // In a remote session the access page is disabled and the note explains why; locally the note is
  // hidden.
  Show({kRemoteAccessNote}, session_ != nullptr);
  groups_->Widget()->setEnabled(session_ == nullptr);
  // Runs last so the OK state is computed from fully loaded controls.
  UpdateEnabling();
}

// Reads only the controls that exist for this kind of record, and takes the check boxes from that
// kind's flag table. passwordUnreadable comes from the stored record, since no control holds it.
UserForm EditUserDlg::Form() const {
  UserForm form;
  form.group = group_;
  if (group_) {
    form.name = ui::StdText(Text(300));
    form.description = ui::StdText(Text(320));
    form.ntAccount = ui::StdText(Text(340));
    form.ntDomain = ui::StdText(Text(360));
    form.membership.available = EntriesOf(ControlAs<QTreeWidget>(400));
    form.membership.selected = EntriesOf(ControlAs<QTreeWidget>(410));
    for (const FlagControl& c : kGroupFlagTable) form.checks[c.id] = Checked(c.id);
  } else {
    form.name = ui::StdText(Text(100));
    form.password = ui::StdText(Text(110));
    form.confirm = ui::StdText(Text(115));
    form.description = ui::StdText(Text(120));
    form.membership.available = EntriesOf(ControlAs<QTreeWidget>(200));
    form.membership.selected = EntriesOf(ControlAs<QTreeWidget>(210));
    for (const FlagControl& c : kUserFlagTable) form.checks[c.id] = Checked(c.id);
  }
  form.access = groups_->Entries();
  form.passwordUnreadable = record_.secretUnreadable;
  return form;
}

void EditUserDlg::UpdateEnabling() {
  // Does nothing until the dialog reports itself set up, so Form() is never built from controls
  // that SetupWindow has not filled yet.
  if (!IsSetUp()) return;
  if (group_) {
    const bool nt = Checked(330);
    // With the NT security box checked, the account, domain and chooser are usable and the member
    // lists are not. The move buttons are also forced off so no member can be moved while the
    // lists are disabled.
    Enable({340, 341, 350, 360, 361}, nt);
    Enable({400, 401, 410, 411}, !nt);
    if (nt) Enable({420, 430}, false);
  }
  // Runs on every kChange, so OK follows each edit. It needs a form that StoreUserForm would
  // accept and no running group download.
  Enable({ui::kIdOk}, UserFormAcceptable(Form(), record_.name) && !groups_->Download().Running());
}

// Moves the source list's current item, if any, to the target list. An image of -1 keeps the
// item's image; 0, as used for group members, resets it.
void EditUserDlg::Move(int from, int to, int image) {
  auto* source = ControlAs<QTreeWidget>(from);
  if (QTreeWidgetItem* item = source->currentItem()) {
    source->takeTopLevelItem(source->indexOfTopLevelItem(item));
    if (image >= 0) SetUserImage(item, image);
    ControlAs<QTreeWidget>(to)->addTopLevelItem(item);
  }
  // The source list has lost its current item, so all four buttons go off until the next
  // kSelChange enables one again.
  Enable({220, 230, 420, 430}, false);
}

void EditUserDlg::EvCommand(int id, Notify notify) {
  // The newsgroup page handles its own ids first; anything it takes never reaches the code below.
  if (groups_->Command(id, notify)) return;
  if ((id == 200 || id == 210 || id == 400 || id == 410) && notify == Notify::kSelChange) {
    // Each list maps to the button that moves out of it; for example, a selection change in 210
    // enables 230 (Remove).
    const int button = id == 200 ? 220 : id == 210 ? 230 : id == 400 ? 420 : 430;
    Enable({button}, ControlAs<QTreeWidget>(id)->currentItem() != nullptr);
    return;
  }
  if (notify == Notify::kClick) {
    switch (id) {
      case 220: Move(200, 210, -1); return;
      case 230: Move(210, 200, -1); return;
      case 420: Move(400, 410, 0); return;
      case 430: Move(410, 400, 0); return;
      case 330: UpdateEnabling(); return;
      case 350: {
        std::string name;
        admin::NtUserDialog dialog(this, name, session_);
        // The account field changes only if the chooser ended with OK and returned a non-empty
        // name.
        if (services_.RunDialog(dialog) == ui::kIdOk && !name.empty()) SetText(340, ui::QText(name));
        return;
      }
      // Fetches the group list: from the session's host and port when remote, with no login set in
      // the target, or from the local groups otherwise.
      case 617:
        if (session_) {
          DownloadTarget target;
          target.host = session_->Host();
          target.port = session_->Port();
          groups_->Download().Start(target);
        } else {
          groups_->ShowLocalGroups();
        }
        return;
      default: break;
    }
  }
  // Any other change notification re-evaluates enabling, which keeps OK in step with the edits.
  if (notify == Notify::kChange) {
    UpdateEnabling();
    return;
  }
  // Everything not handled above, including OK and Cancel, goes to the base dialog.
  UiDialog::EvCommand(id, notify);
}

void EditUserDlg::CmOk() {
  // Stores into a copy, so a too-long list or an invalid form leaves the caller's record
  // unchanged.
  UserRecord record = record_;
  const UserForm form = Form();
  switch (StoreUserForm(form, record, session_ != nullptr)) {
    case UserStoreError::kNone:
      record_ = std::move(record);
      // Only a group hands back members, for ApplyGroupMembers; after a user edit the list is
      // empty.
      members_ = group_ ? form.membership.selected : std::vector<NamedEntry>{};
      CloseWindow(ui::kIdOk);
      return;
    case UserStoreError::kMemberOfTooLong: ReportTooLong(services_, "list of groups"); return;
    case UserStoreError::kAccessTooLong: ReportTooLong(services_, "access list"); return;
    // kInvalid comes from the same check that keeps OK disabled, so the dialog just stays open
    // without a message.
    case UserStoreError::kInvalid: return;
  }
}

// ---- import ----

ImportUserDlg::ImportUserDlg(QWidget* parent, std::vector<UserRecord>& users, ui::UiServices& services)
    : UiDialog(parent), users_(users), services_(services) {
  setWindowTitle("Import from text file");
  auto* file = new QGroupBox("File");
  auto* fg = new QGridLayout(file);
  fg->addWidget(new QLabel("Filename:"), 0, 0);
  auto* name = Named(new QLineEdit, 100);
  name->setMaxLength(259);
  fg->addWidget(name, 0, 1);
  fg->addWidget(ui::GlyphButton(110, ui::Glyph::kBrowse, "Choose the file to import"), 0, 2);
  auto* options = new QGroupBox("Options");
  auto* og = new QGridLayout(options);
  // Each call lays out one row of radio buttons with its own QButtonGroup, so the buttons in a row
  // exclude each other but not those in other rows.
  auto radios = [&](int row, const char* label, std::initializer_list<std::pair<int, const char*>> items) {
    og->addWidget(new QLabel(label), row, 0);
    auto* group = new QButtonGroup(this);
    int column = 1;
    for (const auto& [id, text] : items) {
      auto* radio = Named(new QRadioButton(text), id);
      group->addButton(radio);
      og->addWidget(radio, row, column++);
    }
  };
  radios(0, "Order:", {{200, "Name, Password, Description"}, {210, "Name, Description, Password"}});
  radios(1, "Separator:", {{300, "Tab"}, {310, "Semicolon"}, {320, "Comma"}});
  radios(2, "Text delimiter:", {{400, "None"}, {410, "Apostrophes"}, {420, "Quotation marks"}});
  auto* buttons = new QDialogButtonBox;
  // Given the id kIdOk, so pressing Start reaches CmOk like an OK button.
  auto* start = Named(new QPushButton("Start"), ui::kIdOk);
  start->setDefault(true);
  buttons->addButton(start, QDialogButtonBox::AcceptRole);
  buttons->addButton(Named(new QPushButton("Cancel"), ui::kIdCancel), QDialogButtonBox::RejectRole);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(file);
  layout->addWidget(options);
  layout->addWidget(buttons);
}

void ImportUserDlg::SetupWindow() {
  ui::CentreOnScreen(this);
  // Start stays disabled until a file name is typed or chosen; EvCommand re-checks it on every
  // change of field 100.
  Enable({ui::kIdOk}, false);
  // Defaults: name, password, description order, tab separator and no text delimiter.
  SetChecked(200, true);
  SetChecked(300, true);
  SetChecked(400, true);
}

void ImportUserDlg::EvCommand(int id, Notify notify) {
  if (id == 100 && notify == Notify::kChange) {
    Enable({ui::kIdOk}, !Text(100).isEmpty());
    return;
  }
  if (id == 110 && notify == Notify::kClick) {
    // The file chooser opens in the folder of whatever path is already typed.
    const QString chosen = services_.OpenFile("Import from text file", QFileInfo(Text(100)).path(),
                                              "Text files (*.txt);;All files (*)");
    if (!chosen.isEmpty()) SetText(100, chosen);
    return;
  }
  UiDialog::EvCommand(id, notify);
}

void ImportUserDlg::CmOk() {
  if (Text(100).isEmpty()) return;
  ui::WaitCursor wait;
  QFile file(Text(100));
  if (!file.open(QIODevice::ReadOnly)) return;  // the dialog stays open
  ImportOptions options;
  options.descriptionSecond = Checked(210);
  // Radio choices map to the parser's options: 310 gives ';', 320 gives ',', otherwise a tab. For
  // the delimiter, 420 gives '"', 410 gives an apostrophe, otherwise 0 (none).
  options.separator = Checked(310) ? ';' : Checked(320) ? ',' : '\t';
  options.delimiter = Checked(420) ? '"' : Checked(410) ? '\'' : 0;
  const QByteArray bytes = file.readAll();
  // The whole file is parsed in one pass, and added_ records how many users were appended, for
  // Added(). The dialog closes even when that count is 0.
  added_ = AppendImportedUsers(users_, ParseUserImport(std::string_view(bytes.constData(), bytes.size()), options));
  CloseWindow(ui::kIdOk);
}

}  // namespace bvk::editors
