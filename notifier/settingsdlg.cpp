/*
 * Builds the settings dialog from controls reached by numeric id. SetupWindow fills them from the
 * profile, each command refreshes which controls are enabled, and OK writes the profile. Ids 100
 * to 140 are the connection and login fields, 200 and 210 are minutes, and 220 is the action list,
 * filled from the hidden labels 300 to 330. Ids 340 to 360 are the sound. Every command is passed
 * on to UiDialog after this class has handled it.
 */
#include "notifier/settingsdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "notifier/tidewellsettings.h"
#include "uikit/textlimit.h"
#include "uikit/uiservices.h"

namespace bvk::tide {

namespace {

QLineEdit* Edit(int id, int width) {
  auto* e = ui::UiControls::Named(new QLineEdit, id);
  // Named gives the edit its id, so Text, SetText and Enable can find it by that number later.
  ui::LimitEdit(e, width, true);
  return e;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The dialog's picture: a wave under the program's name.
QPixmap Picture() {
  QPixmap pm(96, 160);
  pm.fill(QColor(0, 64, 128));
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(160, 210, 255), 3));
  for (int row = 0; row < 3; ++row) {
    QPainterPath wave;
    const int y = 100 + row * 16;
    wave.moveTo(0, y);
    // Each 24-pixel span is two quadratic halves, a crest 8 pixels up and then a trough 8 pixels
    // down. Each row therefore holds four waves across the 96 pixels.
    for (int x = 0; x < 96; x += 24) wave.quadTo(x + 6, y - 8, x + 12, y), wave.quadTo(x + 18, y + 8, x + 24, y);
    p.drawPath(wave);
  }
  p.setPen(Qt::white);
  p.drawText(QRect(0, 20, 96, 40), Qt::AlignCenter, QStringLiteral("Tidewell"));
  return pm;
}

}  // namespace

// The constructor only lays out the controls; their values arrive in SetupWindow.
SettingsDlg::SettingsDlg(Profile& profile, QWidget* parent) : UiDialog(parent), profile_(profile) {
  setWindowTitle(QStringLiteral("BRANTOVIK Tidewell Settings"));
  auto* picture = new QLabel;
  picture->setPixmap(Picture());

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Host name:"), Edit(100, 128));
  form->addRow(QStringLiteral("Port:"), Edit(105, 6));
  form->addRow(QStringLiteral("Newsgroup:"), Edit(110, 255));
  form->addRow(Named(new QCheckBox(QStringLiteral("Host requires login")), 120));
  auto* loginLabel = Named(new QLabel(QStringLiteral("Login name:")), 131);
  auto* passLabel = Named(new QLabel(QStringLiteral("Password:")), 141);
  form->addRow(loginLabel, Edit(130, 128));
  auto* pass = Edit(140, 128);
  pass->setEchoMode(QLineEdit::Password);
  form->addRow(passLabel, pass);

  auto* every = new QHBoxLayout;
  every->addWidget(new QLabel(QStringLiteral("Check for new news every")));
  every->addWidget(Edit(200, 8));
  every->addWidget(new QLabel(QStringLiteral("minutes")));
  auto* after = new QHBoxLayout;
  after->addWidget(new QLabel(QStringLiteral("Delete messages after")));
  after->addWidget(Edit(210, 8));
  after->addWidget(new QLabel(QStringLiteral("minutes")));
  form->addRow(every);
  form->addRow(after);

  form->addRow(new QLabel(QStringLiteral("Action when new news available")));
  // The combo box stays empty here; SetupWindow adds the texts of labels 300, 310, 320 and 330 to
  // it.
  form->addRow(Named(new QComboBox, 220));
  // The list's entries come from these hidden texts, as the resource had them.
  const char* entries[] = {"Show animates headlines in current window caption",
                           "Show animated headlines in pop-up window", "Show headlines in message box",
                           "Open Tidewell window"};
  for (int i = 0; i < 4; ++i) {
    // The ids step by 10: entry i gets 300 + 10 * i, so entry 3 gets 330.
    auto* hidden = Named(new QLabel(QString::fromUtf8(entries[i])), 300 + 10 * i);
    hidden->setVisible(false);
    form->addRow(hidden);
  }
  auto* sound = new QHBoxLayout;
  sound->addWidget(Named(new QCheckBox(QStringLiteral("Play sound:")), 340));
  sound->addWidget(Edit(350, 260), 1);
  sound->addWidget(Named(new QPushButton(QStringLiteral("Choose")), 360));
  form->addRow(sound);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = Named(new QPushButton(QStringLiteral("OK")), ui::kIdOk);
  ok->setDefault(true);
  buttons->addWidget(ok);
  buttons->addWidget(Named(new QPushButton(QStringLiteral("Cancel")), ui::kIdCancel));

  auto* right = new QVBoxLayout;
  right->addLayout(form);
  right->addLayout(buttons);
  auto* top = new QHBoxLayout(this);
  top->addWidget(picture, 0, Qt::AlignTop);
  top->addLayout(right, 1);
}

void SettingsDlg::SetupWindow() {
  ui::CentreOnScreen(this);
  TidewellSettings s;
  LoadSettings(profile_, s);
  SetText(100, Q(s.host));
  // A stored port of zero or less shows as the default, 119.
  SetText(105, QString::number(s.port > 0 ? s.port : 119));
  SetText(110, Q(s.groups));
  const bool login = !s.loginName.empty();
  SetChecked(120, login);
  // Without a login name, fields 130 and 140 keep whatever they held, which is empty on a newly
  // built dialog.
  if (login) {
    SetText(130, Q(s.loginName));
    SetText(140, Q(s.password));
  }
  // The interval is kept in milliseconds and the expiration in seconds; both are shown in whole
  // minutes. For example, 600000 ms shows as 10 and 3600 s shows as 60.
  SetText(200, QString::number(s.intervalMs / 1000 / 60));
  SetText(210, QString::number(s.expiration / 60));
  auto* list = ControlAs<QComboBox>(220);
  for (int id : {300, 310, 320, 330}) list->addItem(Text(id));
  list->setCurrentIndex(ActionListIndex(s.action));
  SetChecked(340, (s.action & kActionSound) != 0);
  SetText(350, Q(s.sound));
  UpdateControls();
}

void SettingsDlg::EvCommand(int id, ui::Notify notify) {
  switch (id) {
    // Ids 130, 140, 210 and 350 are not listed here; editing them does not change which controls
    // are enabled.
    case 100: case 105: case 110: case 120: case 200: case 300: case 310: case 320: case 330: case 340:
      UpdateControls();
      break;
    case 360:
      if (notify == ui::Notify::kClick) ChooseSoundFile();
      break;
    default:
      break;
  }
  UiDialog::EvCommand(id, notify);
}

void SettingsDlg::UpdateControls() {
  // OK needs host, port, group and interval. The login fields and the expiration may be left
  // empty.
  const bool filled = !Text(100).isEmpty() && !Text(105).isEmpty() && !Text(110).isEmpty() && !Text(200).isEmpty();
  Enable({ui::kIdOk}, filled);
  Enable({130, 140, 131, 141}, Checked(120));
  Enable({350, 360}, Checked(340));
}

void SettingsDlg::ChooseSoundFile() {
  const QString current = Text(350);
  // The file chooser opens in the current sound file's folder, or in its own default when the
  // field is empty.
  const QString dir = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
  const QString chosen = ui::Services().OpenFile(QStringLiteral("Play sound"), dir,
                                                 QStringLiteral("Wave files (*.wav);;All files (*)"));
  // An empty result, as from a cancelled chooser, or a path that is no regular file leaves the
  // field unchanged.
  if (!chosen.isEmpty() && QFileInfo(chosen).isFile()) SetText(350, chosen);
}

void SettingsDlg::CmOk() {
  auto put = [this](const char* key, const QString& value) {
    profile_.Write(kSection, key, value.toStdString());
  };
  // Host, port and group are trimmed; the login name and the sound path are stored as typed.
  put("Host", Text(100).trimmed());
  const int port = Text(105).trimmed().toInt();
  // A port that does not parse makes toInt return 0; that, or one above 65535 such as "70000", is
  // stored as 119.
  put("NntpPort", QString::number(port > 0 && port <= 65535 ? port : 119));
  put("Groups", Text(110).trimmed());
  if (Checked(120)) {
    put("LoginName", Text(130));
    const std::string plain = Text(140).toStdString();
    const std::string stored = ProtectPassword(plain);
    // Reached when a password was typed but came back without a protected form. The dialog stays
    // open, while Host, NntpPort, Groups and LoginName, written above, stay written.
    if (!plain.empty() && stored.empty()) {
      ui::Services().MessageText(QStringLiteral("The password could not be stored protected; it was not saved."),
                                 windowTitle(), ui::kMbOk | ui::kMbIconExclamation);
      return;
    }
    profile_.Write(kSection, "Password", stored);
  } else {
    // Writing nullopt deletes the key, so no login leaves neither a name nor a password in the
    // profile.
    profile_.Write(kSection, "LoginName", std::nullopt);
    profile_.Write(kSection, "Password", std::nullopt);
  }
  put("Interval", QString::number(StoredSecondsOfMinutes(Text(200).toStdString())));
  put("Expiration", QString::number(StoredSecondsOfMinutes(Text(210).toStdString())));
  unsigned action = ActionOfListIndex(ControlAs<QComboBox>(220)->currentIndex());
  // The sound choice is a flag ORed into the same number as the list's action.
  if (Checked(340)) action |= kActionSound;
  put("Action", QString::number(action));
  put("Sound", Text(350));
  CloseWindow(ui::kIdOk);
}

}  // namespace bvk::tide
