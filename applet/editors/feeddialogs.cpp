/*
 * Two Qt dialogs edit a FeedRecord that the caller holds: ClientFeedDlg edits client entries and
 * ImportFeedDlg edits import feeds. Each builds its controls by numeric id in the constructor.
 * SetupWindow fills them from the form that the feed editor model loads, and Form() rebuilds that
 * form from the controls. EvCommand sends control notices to enabling, list moves or the directory
 * chooser, and otherwise passes them to UiDialog. CmOk stores the form into a copy of the record
 * and assigns the caller's record only when the store succeeds.
 */
#include "applet/editors/feeddialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "applet/editors/editoricons.h"
#include "admindlg/adminchannel.h"
#include "admindlg/choosedir.h"
#include "applet/editors/editfeeddlg.h"
#include "applet/editors/tasklist.h"
#include "applet/editors/usereditormodel.h"
#include "uikit/controls.h"
#include "uikit/plaintext.h"
#include "uikit/textlimit.h"

namespace bvk::editors {

using ui::Notify;

namespace {





void AddEntry(QTreeWidget* tree, const QString& name, int image) {
  auto* item = new QTreeWidgetItem(tree, QStringList{name});
  SetUserImage(item, image);
}

}  // namespace

// ---- client entries ----

ClientFeedDlg::ClientFeedDlg(QWidget* parent, FeedRecord& record, const std::vector<UserRecord>& users,
                             ui::UiServices& services)
    : UiDialog(parent), record_(record), users_(users), services_(services) {
  // The check-box ids are those of kClientFlagTable, which is how SetupWindow and Form() carry
  // each box's state to and from the record's flag bits.
  setWindowTitle("Edit Feed");
  auto* hostBox = new QGroupBox("Host mask");
  auto* hg = new QGridLayout(hostBox);
  hg->addWidget(new QLabel("Host mask:"), 0, 0);
  hg->addWidget(ui::NamedEdit(100, 128), 0, 1, 1, 3);
  hg->addWidget(new QLabel("Description:"), 1, 0);
  hg->addWidget(ui::NamedEdit(120, 128), 1, 1, 1, 3);
  hg->addWidget(Named(new QCheckBox("Posting allowed"), 110), 2, 0, 1, 2);
  hg->addWidget(Named(new QCheckBox("Disable header checking"), 115), 2, 2, 1, 2);
  hg->addWidget(Named(new QCheckBox("Create new groups automatically"), 170), 3, 0, 1, 2);
  hg->addWidget(Named(new QCheckBox("Create subgroups only"), 175), 3, 2, 1, 2);
  hg->addWidget(Named(new QCheckBox("Accept SERVER mode"), 160), 4, 0, 1, 2);
  hg->addWidget(Named(new QCheckBox("Login required"), 150), 4, 2, 1, 2);
  auto* profile = new QGroupBox("User profile");
  auto* pg = new QGridLayout(profile);
  pg->addWidget(Named(new QLabel("Available Users/Groups"), 201), 0, 0);
  pg->addWidget(Named(new QLabel("Permitted Users/Groups"), 211), 0, 2);
  pg->addWidget(ui::NamedTree(200), 1, 0, 2, 1);
  pg->addWidget(ui::NamedTree(210), 1, 2, 2, 1);
  pg->addWidget(Named(new QPushButton("Add -->"), 220), 1, 1);
  pg->addWidget(Named(new QPushButton("<-- Remove"), 230), 2, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(hostBox);
  layout->addWidget(profile);
  layout->addWidget(ui::HelpOkCancel());
  SetHelpContext(1700);
}

void ClientFeedDlg::SetupWindow() {
  ui::CentreOnScreen(this);
  std::vector<std::string> names;
  for (const UserRecord& u : users_) names.push_back(u.name);
  // The model matches the record's permitted names to these names ignoring case and returns them
  // in the users file's spelling, so the exact comparison below finds them.
  const ClientForm form = LoadClientForm(record_, serviceFlags_, names);
  SetText(100, ui::QText(form.name));
  SetText(120, ui::QText(form.description));
  for (const auto& [id, on] : form.checks) SetChecked(id, on);
  auto* available = ControlAs<QTreeWidget>(200);
  auto* permitted = ControlAs<QTreeWidget>(210);
  for (const UserRecord& u : users_) {
    bool isPermitted = false;
    // Each user goes into exactly one tree: permitted when the form lists its name, otherwise
    // available. A stored name with no user behind it shows in neither tree.
    for (const std::string& p : form.permitted) isPermitted = isPermitted || p == u.name;
    AddEntry(isPermitted ? permitted : available, ui::PlainText(u.name), UserImage(u));
  }
  Enable({220, 230}, false);
  UpdateEnabling();
}

ClientForm ClientFeedDlg::Form() const {
  ClientForm form;
  form.name = ui::StdText(Text(100));
  form.description = ui::StdText(Text(120));
  for (const FlagControl& c : kClientFlagTable) form.checks[c.id] = Checked(c.id);
  auto* permitted = ControlAs<QTreeWidget>(210);
  // Permitted names are stored in the tree's current order: users file order, with moved-in names
  // appended at the end.
  for (int i = 0; i < permitted->topLevelItemCount(); ++i) form.permitted.push_back(ui::StdText(permitted->topLevelItem(i)->text(0)));
  return form;
}

void ClientFeedDlg::UpdateEnabling() {
  // Notices that arrive before setup are ignored; SetupWindow calls this itself once the controls
  // are filled.
  if (!IsSetUp()) return;
  Enable({175}, Checked(170));
  const bool login = Checked(150);
  // Without Login required, both user lists and their labels are disabled, and so are the move
  // buttons, since no selection can enable them then.
  Enable({200, 201, 210, 211}, login);
  if (!login) Enable({220, 230}, false);
  Enable({ui::kIdOk}, !Text(100).isEmpty());
}

void ClientFeedDlg::Move(int from, int to) {
  auto* source = ControlAs<QTreeWidget>(from);
  QTreeWidgetItem* item = source->currentItem();
  if (item) {
    // The item is taken out rather than deleted, and the target tree takes ownership of the same
    // object, so it keeps its text and icon.
    source->takeTopLevelItem(source->indexOfTopLevelItem(item));
    ControlAs<QTreeWidget>(to)->addTopLevelItem(item);
  }
  Enable({220, 230}, false);
}

void ClientFeedDlg::EvCommand(int id, Notify notify) {
  if ((id == 200 || id == 210) && notify == Notify::kSelChange) {
    auto* tree = ControlAs<QTreeWidget>(id);
    // A selection in available (200) enables Add, and one in permitted (210) enables Remove, but
    // only while login is required and a row is current.
    Enable({id == 200 ? 220 : 230}, Checked(150) && tree->currentItem());
    return;
  }
  if (notify == Notify::kClick && (id == 220 || id == 230)) {
    Move(id == 220 ? 200 : 210, id == 220 ? 210 : 200);
    return;
  }
  if ((notify == Notify::kChange && id == 100) || (notify == Notify::kClick && (id == 150 || id == 170))) {
    UpdateEnabling();
    return;
  }
  UiDialog::EvCommand(id, notify);
}

void ClientFeedDlg::CmOk() {
  FeedRecord record = record_;
  // The store works on a copy. kInvalid keeps the dialog open without a message, while a permitted
  // list longer than kListWidth allows is reported to the user.
  switch (StoreClientForm(Form(), record)) {
    case StoreError::kNone:
      record_ = std::move(record);
      CloseWindow(ui::kIdOk);
      return;
    case StoreError::kListTooLong: ReportTooLong(services_, "list of permitted users"); return;
    default: return;
  }
}

// ---- import feeds ----

ImportFeedDlg::ImportFeedDlg(QWidget* parent, FeedRecord& record, ui::UiServices& services, admin::AdminChannel* session)
    : UiDialog(parent), record_(record), services_(services), session_(session) {
  setWindowTitle("Edit Feed");
  auto* box = new QGroupBox("Import options");
  auto* g = new QGridLayout(box);
  g->addWidget(new QLabel("Name:"), 0, 0);
  g->addWidget(ui::NamedEdit(100, 128), 0, 1, 1, 2);
  g->addWidget(new QLabel("Description:"), 1, 0);
  g->addWidget(ui::NamedEdit(110, 128), 1, 1, 1, 2);
  g->addWidget(new QLabel("Directory:"), 2, 0);
  auto* directory = ui::NamedEdit(200, 8000);
  directory->setMinimumWidth(directory->fontMetrics().averageCharWidth() * 44);  // a whole path shows
  g->addWidget(directory, 2, 1);
  g->addWidget(Named(new QPushButton("Choose"), 210), 2, 2);
  g->addWidget(new QLabel("File type:"), 3, 0);
  g->addWidget(Named(new QComboBox, 220), 3, 1);
  g->addWidget(new QLabel("File mask:"), 4, 0);
  g->addWidget(ui::NamedEdit(230, 128), 4, 1);
  g->addWidget(Named(new QCheckBox("Delete files after import"), 240), 5, 0, 1, 3);
  g->addWidget(Named(new QCheckBox("No header checking for new articles"), 245), 6, 0, 1, 3);
  g->addWidget(Named(new QCheckBox("Create new groups automatically"), 250), 7, 0, 1, 3);
  g->addWidget(Named(new QCheckBox("Create subgroups only"), 255), 8, 0, 1, 3);
  // The task list adds its own controls, and EvCommand offers it every notice before handling any
  // itself.
  tasks_ = std::make_unique<TaskList>(*this, services_, true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(box);
  layout->addWidget(tasks_->Widget());
  layout->addWidget(ui::HelpOkCancel());
  SetHelpContext(1900);
}

// Defined here, where TaskList is a complete type, because the unique_ptr member needs the full
// type to destroy it.
ImportFeedDlg::~ImportFeedDlg() = default;

void ImportFeedDlg::SetupWindow() {
  ui::CentreOnScreen(this);
  // The file type combo stands for id 220, the kDialUp bit of kImportFlagTable: ASCII is index 0
  // (bit clear) and UUCP is index 1 (bit set). The items must exist before the loaded state
  // selects one.
  ControlAs<QComboBox>(220)->addItems({"ASCII", "UUCP"});
  const ImportForm form = LoadImportForm(record_, serviceFlags_);
  SetText(100, ui::QText(form.name));
  SetText(110, ui::QText(form.description));
  SetText(200, ui::QText(form.directory));
  SetText(230, ui::QText(form.mask));
  for (const auto& [id, on] : form.checks) {
    if (id == 220) ControlAs<QComboBox>(220)->setCurrentIndex(on ? 1 : 0);
    else SetChecked(id, on);
  }
  tasks_->Load(form.tasks);
  UpdateEnabling();
}

ImportForm ImportFeedDlg::Form() const {
  ImportForm form;
  form.name = ui::StdText(Text(100));
  form.description = ui::StdText(Text(110));
  form.directory = ui::StdText(Text(200));
  form.mask = ui::StdText(Text(230));
  for (const FlagControl& c : kImportFlagTable) {
    // Id 220 is the combo, not a check box, so its state comes from the chosen index.
    form.checks[c.id] = c.id == 220 ? ControlAs<QComboBox>(220)->currentIndex() == 1 : Checked(c.id);
  }
  form.tasks = tasks_->Timers();
  return form;
}

void ImportFeedDlg::UpdateEnabling() {
  if (!IsSetUp()) return;
  Enable({255}, Checked(250));
  Enable({ui::kIdOk}, ImportFormAcceptable(Form()));
}

void ImportFeedDlg::EvCommand(int id, Notify notify) {
  if (tasks_->Command(id, notify)) return;
  if (notify == Notify::kClick && id == 210) {
    std::string path = ui::StdText(Text(200));
    // The chooser edits path in place. In remote mode it gets the session and its host, and in
    // local mode a null session and an empty host. The edit field changes only on OK.
    admin::ChooseDirDialog dialog(this, path, session_, session_ ? ui::QText(session_->Host()) : QString());
    if (services_.RunDialog(dialog) == ui::kIdOk) SetText(200, ui::QText(path));
    return;
  }
  // Only the fields that ImportFormAcceptable reads, plus the box that governs Create subgroups
  // only, rerun the enabling.
  if ((notify == Notify::kChange && (id == 100 || id == 200 || id == 230)) || (notify == Notify::kClick && id == 250)) {
    UpdateEnabling();
    return;
  }
  UiDialog::EvCommand(id, notify);
}

void ImportFeedDlg::CmOk() {
  FeedRecord record = record_;
  // kInvalid also covers a directory longer than kListWidth - 1, which keeps the dialog open
  // without a message.
  switch (StoreImportForm(Form(), record)) {
    case StoreError::kNone:
      record_ = std::move(record);
      CloseWindow(ui::kIdOk);
      return;
    case StoreError::kScheduleTooLong: ReportTooLong(services_, "schedule list"); return;
    default: return;
  }
}

}  // namespace bvk::editors
