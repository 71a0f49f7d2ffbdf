/*
 * Builds and runs the options card: database flags and limits, the update interval with its unit,
 * and four directory edits with browse buttons. SetupWindow fills the unit list before SetData
 * copies the shared settings in, splitting the interval through IntervalOf; SaveData reads the
 * controls back through NumberOr and SavedInterval, so empty or zero fields get defaults. Each
 * browse button's id is its edit's id plus 10, which EvCommand uses to find the edit to fill.
 */
#include "applet/optionsdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "admindlg/adminchannel.h"
#include "admindlg/choosedir.h"
#include "applet/appletstrings.h"
#include "applet/optionsform.h"
#include "uikit/controls.h"
#include "uikit/glyphbutton.h"
#include "uikit/plaintext.h"
#include "uikit/strings.h"
#include "uikit/textlimit.h"
#include "uikit/uiservices.h"

namespace bvk::applet {

namespace {
std::string S(const QString& s) { return s.toStdString(); }
// Character limit of each directory edit.
constexpr int kPathWidth = 260;
}  // namespace

OptionsDlg::OptionsDlg() : AppletCard(1070) {
  auto* top = new QVBoxLayout(this);
  auto* db = new QGroupBox("Article database");
  auto* grid = new QGridLayout(db);
  grid->addWidget(Named(new QCheckBox("Encrypt article files"), 200), 0, 0, 1, 3);
  grid->addWidget(Named(new QCheckBox("Create new groups automatically"), 205), 1, 0, 1, 3);
  grid->addWidget(Named(new QCheckBox("Create subgroups only"), 206), 2, 0, 1, 3);
  grid->addWidget(Named(new QCheckBox("Max. size of article database"), 210), 3, 0);
  grid->addWidget(Named(new QLineEdit, 220), 3, 1);
  grid->addWidget(Named(new QLabel("MB"), 221), 3, 2);
  grid->addWidget(new QLabel("Default article expiration time"), 4, 0);
  grid->addWidget(Named(new QLineEdit, 250), 4, 1);
  grid->addWidget(new QLabel("days"), 4, 2);
  grid->addWidget(new QLabel("Update article database every"), 5, 0);
  grid->addWidget(Named(new QLineEdit, 230), 5, 1);
  grid->addWidget(Named(new QComboBox, 240), 5, 2);
  top->addWidget(db);

  auto* dirs = new QGroupBox("Directories");
  auto* form = new QGridLayout(dirs);
  // Edit ids step by 20, leaving id + 10 free for each row's browse button.
  const std::pair<int, const char*> rows[] = {
      {300, "&Article files:"}, {320, "&Catalog files:"}, {340, "&Config files:"}, {360, "&Temp files:"}};
  int r = 0;
  for (auto [id, label] : rows) {
    auto* edit = Named(new QLineEdit, id);
    ui::LimitEdit(edit, kPathWidth, true);
    auto* caption = new QLabel(label);
    caption->setBuddy(edit);
    form->addWidget(caption, r, 0);
    form->addWidget(edit, r, 1);
    form->addWidget(ui::GlyphButton(id + 10, ui::Glyph::kBrowse, "Choose the directory"), r, 2);
    ++r;
  }
  top->addWidget(dirs);
  top->addStretch();
  AddCardButtons(top);
  // Limits of the size, interval and expiry edits.
  for (int id : {220, 230, 250}) ui::LimitEdit(ControlAs<QLineEdit>(id), 11, true);
}

void OptionsDlg::SetupWindow() {
  auto* unit = ControlAs<QComboBox>(240);
  // Order matches IntervalUnit (minutes 0, hours 1, days 2), so the combo index is the unit.
  for (int id : {kStrMinutes, kStrHours, kStrDays}) unit->addItem(ui::Str(id));
  SetData();
}

void OptionsDlg::EnableDependents() {
  // The subgroup box depends on automatic creation, and the size edit with its MB label on the
  // size limit box.
  Enable({206}, Checked(205));
  Enable({220, 221}, Checked(210));
}

void OptionsDlg::SetData() {
  const ServiceSettings& s = Values();
  SetChecked(200, s.Flags & flags::kScrambleArticles);
  SetChecked(205, s.Flags & flags::kCreateGroups);
  SetChecked(206, s.Flags & flags::kSubgroupsOnly);
  SetChecked(210, s.Flags & flags::kLimitData);
  EnableDependents();
  SetText(220, QString::number(s.LimitData));
  SetText(250, QString::number(s.ExpirationTime));
  // 180 minutes shows as 3 hours; 90 stays 90 minutes, not being a whole number of hours.
  const Interval interval = IntervalOf(s.UpdateTimer);
  SetText(230, QString::number(interval.number));
  ControlAs<QComboBox>(240)->setCurrentIndex(interval.unit);
  SetText(300, ui::PlainText(s.NewsPath));
  SetText(320, ui::PlainText(s.GroupPath));
  SetText(340, ui::PlainText(s.ConfigPath));
  SetText(360, ui::PlainText(s.TempPath));
  StoreDirty(false);
}

bool OptionsDlg::SaveData() {
  ServiceSettings& s = Values();
  if (Checked(200)) s.Flags |= flags::kScrambleArticles;
  if (Checked(205)) s.Flags |= flags::kCreateGroups;
  if (Checked(206)) s.Flags |= flags::kSubgroupsOnly;  // also while it is disabled
  if (Checked(210)) s.Flags |= flags::kLimitData;
  // Empty, zero or non-numeric size text saves 1000, expiry text 5.
  s.LimitData = NumberOr(S(Text(220)), 1000);
  s.ExpirationTime = NumberOr(S(Text(250)), 5);
  const int unit = ControlAs<QComboBox>(240)->currentIndex();
  // No selected unit counts as minutes.
  s.UpdateTimer = SavedInterval(S(Text(230)), static_cast<IntervalUnit>(unit < 0 ? 0 : unit));
  s.NewsPath = S(Text(300));
  s.GroupPath = S(Text(320));
  s.ConfigPath = S(Text(340));
  s.TempPath = S(Text(360));
  StoreDirty(false);
  return true;
}

void OptionsDlg::Browse(int editId) {
  std::string path = S(Text(editId));
  admin::AdminChannel* session = Session();
  // With a session the chooser gets the session and its host name; path changes in place and is
  // copied back only on OK.
  admin::ChooseDirDialog chooser(this, path, session, session ? ui::QText(session->Host()) : QString());
  if (ui::Services().RunDialog(chooser) != ui::kIdOk) return;
  SetText(editId, ui::QText(path));
  Changed();
}

void OptionsDlg::EvCommand(int id, ui::Notify notify) {
  switch (id) {
    case 200: case 205: case 206: case 210:
      // Every notification of these boxes re-evaluates the dependent controls, then marks the
      // change.
      EnableDependents();
      Changed();
      return;
    case 220: case 230: case 250: case 300: case 320: case 340: case 360:
      if (notify == ui::Notify::kChange) Changed();
      return;
    case 240:
      Changed();
      return;
    case 310: case 330: case 350: case 370:
      // The button id minus 10 is the edit to fill: 310 fills 300.
      if (notify == ui::Notify::kClick) Browse(id - 10);
      return;
    default: AppletCard::EvCommand(id, notify);
  }
}

}  // namespace bvk::applet
