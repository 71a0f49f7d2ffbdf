/*
 * Builds and runs the editor for one pull or push feed. The constructor lays out three tabs of
 * controls, each named by a numeric id that later code reaches through Text, Checked, SetText,
 * Show and Enable. SetupWindow fills the dial-up list, shows the controls of the feed's direction,
 * hooks the newsgroup page's callbacks and loads a FeedForm made from the record and stamps. Every
 * relevant command calls UpdateEnabling, which derives the enabled states and whether OK is
 * allowed. CmOk turns Form() back into copies of the record and stamps and writes them through
 * only when storing succeeds.
 */
#include "applet/editors/editfeeddlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "admindlg/adminchannel.h"
#include "admindlg/rasentries.h"
#include "applet/editors/newsgrouppage.h"
#include "applet/editors/tasklist.h"
#include "common/settings.h"
#include "uikit/controls.h"
#include "uikit/textlimit.h"

namespace bvk::editors {

using ui::Notify;

namespace {

// The note about stored passwords that cannot be read; SetupWindow shows it only when the record
// says so.
constexpr int kPasswordNote = 272;


// Digits only, at most 10 of them; an empty field also passes the validator.
QLineEdit* NumberEdit(int id) {
  auto* edit = ui::UiControls::Named(new QLineEdit, id);
  edit->setMaxLength(10);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
  return edit;
}

// No validator: only the length is limited (10 for the date fields, 5 for the time fields).
QLineEdit* StampEdit(int id, int length) {
  auto* edit = ui::UiControls::Named(new QLineEdit, id);
  edit->setMaxLength(length);
  return edit;
}

// Places the widget in one row spanning `columns` columns and returns it with its own type, so
// callers can keep the pointer in the same statement.
template <typename T>
T* Add(QGridLayout* grid, T* widget, int row, int column, int columns = 1) {
  grid->addWidget(widget, row, column, 1, columns);
  return widget;
}


}  // namespace

uint32_t ServiceFlagsForEditors() { return Settings()->Flags; }

// Uses the services' clock rather than the system clock. The year is stored as an offset from 1900
// and months from 0 (month 1 becomes tm_mon 0); seconds stay 0 and tm_isdst -1 leaves daylight
// saving to mktime.
std::tm LocalNow(ui::UiServices& services) {
  const QDateTime now = services.Now();
  std::tm t{};
  t.tm_year = now.date().year() - 1900;
  t.tm_mon = now.date().month() - 1;
  t.tm_mday = now.date().day();
  t.tm_hour = now.time().hour();
  t.tm_min = now.time().minute();
  t.tm_isdst = -1;
  return t;
}

void ReportTooLong(ui::UiServices& services, const char* what) {
  services.MessageText(QStringLiteral("The %1 does not fit its field. Remove some entries and try again.")
                           .arg(QString::fromLatin1(what)),
                       QStringLiteral("Error"), ui::kMbOk | ui::kMbIconExclamation);
}

// push_ is fixed from the record's kPush bit here; it decides the help context and which of the
// paired controls SetupWindow shows.
EditFeedDlg::EditFeedDlg(QWidget* parent, FeedRecord& record, FeedStamps& stamps, ui::UiServices& services,
                         admin::AdminChannel* session)
    : UiDialog(parent), record_(record), stamps_(stamps), services_(services), session_(session),
      push_((record.flags & feedflags::kPush) != 0) {
  setWindowTitle("Edit Feed");
  auto* tabs = Named(new QTabWidget, 100);

  // Host Settings
  auto* host = new QWidget;
  auto* hostLayout = new QVBoxLayout(host);
  auto* hostBox = Named(new QGroupBox("Host"), 200);
  auto* hg = new QGridLayout(hostBox);
  // Source and destination labels share cell (0, 0); SetupWindow shows only the one that matches
  // push_.
  Add(hg, Named(new QLabel("Source &host:"), 151), 0, 0);
  Add(hg, Named(new QLabel("Destination host:"), 152), 0, 0);
  Add(hg, ui::NamedEdit(210, 128), 0, 1);
  Add(hg, Named(new QLabel("Port:"), 216), 0, 2);
  auto* port = Add(hg, NumberEdit(215), 0, 3);
  // NumberEdit allows 10 digits; the port field is cut to 5.
  port->setMaxLength(5);
  Add(hg, Named(new QLabel("Des&cription:"), 221), 1, 0);
  Add(hg, ui::NamedEdit(220, 128), 1, 1, 3);
  Add(hg, Named(new QCheckBox("Host requires &login"), 250), 2, 0, 2);
  Add(hg, Named(new QLabel("&Name:"), 261), 3, 0);
  Add(hg, ui::NamedEdit(260, 50), 3, 1);
  Add(hg, Named(new QLabel("&Password:"), 271), 3, 2);
  Add(hg, ui::NamedEdit(270, 50, true), 3, 3);
  auto* note = Add(hg, Named(new QLabel("The stored passwords cannot be read on this machine; fields left empty keep them."),
                             kPasswordNote), 4, 0, 4);
  note->setWordWrap(true);
  hostLayout->addWidget(hostBox);
  auto* options = Named(new QGroupBox("Options"), 300);
  auto* og = new QGridLayout(options);
  Add(og, Named(new QCheckBox("Use &dial-up connection"), 310), 0, 0);
  auto* entries = Add(og, Named(new QComboBox, 320), 0, 1, 3);
  entries->setEditable(false);
  Add(og, Named(new QLabel("Na&me:"), 331), 1, 0);
  Add(og, ui::NamedEdit(330, 50), 1, 1);
  Add(og, Named(new QLabel("Pass&word"), 341), 1, 2);
  Add(og, ui::NamedEdit(340, 50, true), 1, 3);
  hostLayout->addWidget(options);
  tabs->addTab(host, "Host Settings");

  // Scheduling
  auto* scheduling = new QWidget;
  auto* sl = new QGridLayout(scheduling);
  tasks_ = std::make_unique<TaskList>(*this, services_, false);
  sl->addWidget(tasks_->Widget(), 0, 0);
  auto* receive = Named(new QGroupBox("Receive..."), 500);
  auto* rg = new QGridLayout(receive);
  auto* what = new QButtonGroup(this);
  what->addButton(Add(rg, Named(new QRadioButton("...headers only"), 510), 0, 0, 2));
  Add(rg, Named(new QCheckBox("Download full articles on demand"), 520), 1, 0, 2);
  what->addButton(Add(rg, Named(new QRadioButton("...full articles"), 530), 2, 0, 2));
  Add(rg, Named(new QCheckBox("Limit number of articles to"), 540), 3, 0);
  Add(rg, NumberEdit(550), 3, 1);
  Add(rg, Named(new QCheckBox("Determine full group description"), 505), 4, 0, 2);
  Add(rg, Named(new QCheckBox("Disable header checking"), 508), 5, 0, 2);
  Add(rg, Named(new QCheckBox("Create new groups automatically"), 506), 6, 0, 2);
  Add(rg, Named(new QCheckBox("Create subgroups only"), 507), 7, 0, 2);
  sl->addWidget(receive, 0, 1);
  auto* forward = Named(new QGroupBox("Forward..."), 560);
  auto* fg = new QGridLayout(forward);
  Add(fg, Named(new QLabel("Mode:"), 561), 0, 0);
  auto* mode = new QButtonGroup(this);
  mode->addButton(Add(fg, Named(new QRadioButton("READER"), 570), 0, 1));
  mode->addButton(Add(fg, Named(new QRadioButton("SERVER"), 580), 0, 2));
  Add(fg, Named(new QCheckBox("Use IHAVE to forward articles"), 590), 1, 0, 3);
  // Receive and Forward share cell (0, 1); SetupWindow shows only the box of the feed's direction.
  sl->addWidget(forward, 0, 1);
  auto* next = Named(new QGroupBox("Next run"), 450);
  auto* ng = new QGridLayout(next);
  Add(ng, Named(new QLabel("Update newsgroups.."), 451), 0, 0, 5);
  auto* groupsRow = new QButtonGroup(this);
  groupsRow->addButton(Add(ng, Named(new QRadioButton("...All"), 460), 1, 0));
  groupsRow->addButton(Add(ng, Named(new QRadioButton("...since date:"), 465), 1, 1));
  Add(ng, StampEdit(470, 10), 1, 2);
  Add(ng, Named(new QLabel("time:"), 471), 1, 3);
  Add(ng, StampEdit(475, 5), 1, 4);
  auto* articlesLabel = Add(ng, new QLabel("Update articles.."), 2, 0, 5);
  // This label has no numeric id, so its object name is set directly instead of through Named.
  articlesLabel->setObjectName("c451_2");
  auto* articlesRow = new QButtonGroup(this);
  articlesRow->addButton(Add(ng, Named(new QRadioButton("...All"), 480), 3, 0));
  articlesRow->addButton(Add(ng, Named(new QRadioButton("...since date:"), 485), 3, 1));
  Add(ng, StampEdit(490, 10), 3, 2);
  Add(ng, Named(new QLabel("time:"), 491), 3, 3);
  Add(ng, StampEdit(495, 5), 3, 4);
  sl->addWidget(next, 1, 0, 1, 2);
  tabs->addTab(scheduling, "Scheduling");

  // Newsgroups
  groups_ = std::make_unique<NewsgroupPage>(*this, NewsgroupPageTexts{"Include this newsgroup", "Exclude this newsgroup", true});
  tabs->addTab(groups_->Widget(), "Newsgroups");

  auto* buttons = ui::HelpOkCancel();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(buttons);
  // Help context 1500 for a push feed, 1600 for a pull feed.
  SetHelpContext(push_ ? 1500 : 1600);
  // A label shows its mnemonic, and Alt with it reaches the field, only through its buddy.
  const std::pair<int, int> buddies[] = {{151, 210}, {152, 210}, {221, 220}, {261, 260},
                                         {271, 270}, {331, 330}, {341, 340}};
  // ControlAs may return null, and a missing label is skipped.
  for (const auto& [label, field] : buddies) {
    if (auto* l = ControlAs<QLabel>(label)) l->setBuddy(Control(field));
  }
}

EditFeedDlg::~EditFeedDlg() = default;

void EditFeedDlg::SetupWindow() {
  ui::CentreOnScreen(this);
  std::string entries;
  // The session is passed only when it is open; otherwise null is passed.
  admin::LoadRasEntryList(entries, session_ && session_->IsOpen() ? session_ : nullptr);
  auto* combo = ControlAs<QComboBox>(320);
  QStringList names;
  for (const std::string& e : SplitList(entries)) names << ui::QText(e);
  // A record's dial entry that is no longer listed is still added, so loading and saving the form
  // does not lose it.
  if (!record_.dialEntry.empty() && !names.contains(ui::QText(record_.dialEntry))) names << ui::QText(record_.dialEntry);
  names.sort(Qt::CaseInsensitive);
  // The empty first item is the choice for "no dial-up entry".
  combo->addItem(QString());
  combo->addItems(names);

  // Pull shows the source label, the Receive box and control 615; push shows the destination
  // label, the Forward box and 617; 616 is hidden in both.
  Show({151}, !push_);
  Show({152}, push_);
  Show({500, 560}, false);
  Show({push_ ? 560 : 500}, true);
  Show({615}, !push_);
  Show({617}, push_);
  Show({616}, false);
  Show({kPasswordNote}, record_.secretUnreadable);
  // Adding a pattern switches the next group update to "All" (460).
  groups_->added = [this] {
    SetChecked(460, true);
    UpdateEnabling();
  };
  groups_->Download().SetEnded([this] {
    // Restores the caption saved when the download started, or the default text when none was
    // saved.
    SetText(615, downloadCaption_.isEmpty() ? QStringLiteral("Download groups from server") : downloadCaption_);
    UpdateEnabling();
  });
  // The new-record defaults come from serviceFlags_ and the services' current time.
  ShowForm(LoadFeedForm(record_, stamps_, serviceFlags_, LocalNow(services_)));
  UpdateEnabling();
}

void EditFeedDlg::ShowForm(const FeedForm& form) {
  SetText(210, ui::QText(form.name));
  SetText(215, ui::QText(form.port));
  SetText(220, ui::QText(form.description));
  SetText(260, ui::QText(form.login));
  SetText(270, ui::QText(form.password));
  ControlAs<QComboBox>(320)->setCurrentText(ui::QText(form.dialEntry));
  SetText(330, ui::QText(form.dialUser));
  SetText(340, ui::QText(form.dialPassword));
  SetText(550, ui::QText(form.articleLimit));
  for (const auto& [id, on] : form.checks) SetChecked(id, on);
  tasks_->Load(form.tasks);
  groups_->Load(form.patterns);
  // Only one radio of each pair is set; its QButtonGroup clears the other.
  SetChecked(form.groupsSince ? 465 : 460, true);
  SetChecked(form.articlesSince ? 485 : 480, true);
  SetText(470, ui::QText(form.groupStamp.date));
  SetText(475, ui::QText(form.groupStamp.time));
  SetText(490, ui::QText(form.articleStamp.date));
  SetText(495, ui::QText(form.articleStamp.time));
}

FeedForm EditFeedDlg::Form() const {
  FeedForm form;
  form.push = push_;
  form.name = ui::StdText(Text(210));
  form.port = ui::StdText(Text(215));
  form.description = ui::StdText(Text(220));
  form.login = ui::StdText(Text(260));
  form.password = ui::StdText(Text(270));
  form.dialEntry = ui::StdText(ControlAs<QComboBox>(320)->currentText());
  form.dialUser = ui::StdText(Text(330));
  form.dialPassword = ui::StdText(Text(340));
  form.articleLimit = ui::StdText(Text(550));
  // Every id of kFeedFlagTable is read, so the form's check map has one entry per table row.
  for (const FlagControl& c : kFeedFlagTable) form.checks[c.id] = Checked(c.id);
  form.tasks = tasks_->Timers();
  form.patterns = groups_->Entries();
  form.groupsSince = Checked(465);
  form.articlesSince = Checked(485);
  form.groupStamp = {ui::StdText(Text(470)), ui::StdText(Text(475))};
  form.articleStamp = {ui::StdText(Text(490)), ui::StdText(Text(495))};
  form.passwordsUnreadable = record_.secretUnreadable;
  return form;
}

void EditFeedDlg::UpdateEnabling() {
  // Does nothing until the dialog is set up, so commands raised while controls are built or filled
  // do not read half-loaded controls.
  if (!IsSetUp()) return;
  const bool login = Checked(250);
  Enable({260, 261, 270, 271}, login);
  const bool dial = Checked(310);
  Enable({320, 330, 331, 340, 341}, dial);
  Enable({507}, Checked(506));
  Enable({520}, Checked(510));
  Enable({540}, Checked(530));
  // The limit field is enabled only when full articles and the limit box are both checked.
  Enable({550}, Checked(530) && Checked(540));
  Enable({470, 471, 475}, Checked(465));
  Enable({490, 491, 495}, Checked(485));
  const bool downloading = groups_->Download().Running();
  // The download button needs a host, but stays enabled while running so it can stop the download.
  Enable({615}, !Text(210).isEmpty() || downloading);
  Enable({617}, !downloading);
  // Builds a full Form on every call; OK needs an acceptable form and no running download.
  Enable({ui::kIdOk}, FeedFormAcceptable(Form()) && !downloading);
}

void EditFeedDlg::StartOrStopDownload() {
  GroupListDownload& download = groups_->Download();
  // The same button stops a running download.
  if (download.Running()) {
    download.Stop();
    return;
  }
  DownloadTarget target;
  target.host = ui::StdText(Text(210));
  // toInt gives 0 for an empty or non-numeric port.
  target.port = Text(215).toInt();
  // Dial-up and login data go into the target only when their boxes are checked; otherwise those
  // fields stay at their defaults.
  if (Checked(310)) {
    target.dialEntry = ui::StdText(ControlAs<QComboBox>(320)->currentText());
    target.dialUser = ui::StdText(Text(330));
    target.dialPassword = ui::StdText(Text(340));
  }
  if (Checked(250)) {
    target.user = ui::StdText(Text(260));
    target.password = ui::StdText(Text(270));
  }
  // The caption is saved before it becomes "Stop loading..."; the SetEnded callback puts it back.
  downloadCaption_ = Text(615);
  // Only a result of 1 changes the caption; any other result leaves it unchanged.
  if (download.Start(target) == 1) {
    SetText(615, QStringLiteral("Stop loading..."));
  }
  UpdateEnabling();
}

void EditFeedDlg::ShowLocalGroups() {
  // Without a session the page lists the local groups itself.
  if (!session_) {
    groups_->ShowLocalGroups();
    return;
  }
  // The administered service lists its own groups; it gets no login of the push peer.
  DownloadTarget target;
  target.host = session_->Host();
  target.port = session_->Port();
  groups_->Download().Start(target);
  UpdateEnabling();
}

void EditFeedDlg::EvCommand(int id, Notify notify) {
  // The pages handle their own commands first; a command they handle only refreshes the enabling.
  if (tasks_->Command(id, notify) || groups_->Command(id, notify)) {
    UpdateEnabling();
    return;
  }
  if (notify == Notify::kClick && id == 615) {
    StartOrStopDownload();
    return;
  }
  if (notify == Notify::kClick && id == 617) {
    ShowLocalGroups();
    return;
  }
  // A click or change on any id from 200 to 599, or a new selection in the dial-up list, only
  // refreshes the enabling; everything else goes to the base dialog.
  if ((notify == Notify::kClick && id >= 200 && id < 600) || (notify == Notify::kChange && id >= 200 && id < 600) ||
      (notify == Notify::kSelChange && id == 320)) {
    UpdateEnabling();
    return;
  }
  UiDialog::EvCommand(id, notify);
}

void EditFeedDlg::CmOk() {
  // OK is ignored while a download runs, as UpdateEnabling also disables it.
  if (groups_->Download().Running()) return;
  // Stores into copies, so on any error record_ and stamps_ stay unchanged and the dialog stays
  // open.
  FeedRecord record = record_;
  FeedStamps stamps = stamps_;
  switch (StoreFeedForm(Form(), record, stamps)) {
    case StoreError::kNone:
      record_ = std::move(record);
      stamps_ = stamps;
      CloseWindow(ui::kIdOk);
      return;
    case StoreError::kScheduleTooLong: ReportTooLong(services_, "schedule list"); return;
    case StoreError::kListTooLong: ReportTooLong(services_, "newsgroup list"); return;
    // No message is shown from here for an invalid form.
    case StoreError::kInvalid: return;
  }
}

}  // namespace bvk::editors
