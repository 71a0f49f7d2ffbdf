/*
 * Parses daily log file names (letter, six digits, ".txt") into yymmdd numbers, orders them and
 * rebuilds names from them. TLogBox keeps each number as item data, inserted at its place newest
 * first, and GetLogFileName turns that data back into a name. The size hints measure a sample
 * date, so the box is wide enough before any file is added.
 */
#include "applet/logbox.h"

#include <QDate>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

#include "applet/appletstrings.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "uikit/strings.h"

namespace bvk::applet {

std::optional<int> LogFileNumber(std::string_view name, char letter) {
  // Exactly 11 characters, with the suffix compared without case: "n981011.TXT" passes,
  // "n98101.txt" does not.
  if (name.size() != 11 || name[0] != letter || !EqualsNoCase(name.substr(7), ".txt")) return std::nullopt;
  int number = 0;
  for (char c : name.substr(1, 6)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  // For 981011: month 10, day 11, and LogYear gives 1998, so 1998-10-11 is checked; "n980231.txt"
  // fails here.
  const int month = number / 100 % 100;
  const int day = number % 100;
  if (!QDate::isValid(LogYear(number), month, day)) return std::nullopt;
  return number;
}

int LogYear(int yymmdd) {
  const int yy = yymmdd / 10000;
  // Two-digit years pivot at 80: 79 becomes 2079, 80 becomes 1980.
  return yy < 80 ? 2000 + yy : 1900 + yy;
}

// Adding the century makes 991231 (key 19991231) sort below 000101 (key 20000101).
int LogSortKey(int yymmdd) { return LogYear(yymmdd) * 10000 + yymmdd % 10000; }

QString LogEntryText(int yymmdd) {
  AddAppletStrings();
  const QDate date(LogYear(yymmdd), yymmdd / 100 % 100, yymmdd % 100);
  const QStringList days = ui::LoadList(ui::Str(kStrWeekdays));
  const QStringList months = ui::LoadList(ui::Str(kStrMonths));
  // QDate numbers Monday 1 to Sunday 7, so the index is 0 to 6; a shorter list gives an empty
  // name.
  const int weekday = date.dayOfWeek() - 1;  // Monday first
  return QStringLiteral("%1, %2. %3 %4")
      .arg(weekday >= 0 && weekday < days.size() ? days[weekday] : QString())
      .arg(date.day())
      .arg(date.month() - 1 < months.size() ? months[date.month() - 1] : QString())
      .arg(date.year());
}

std::string LogFileName(char letter, int yymmdd) {
  char buffer[16];
  // %06d keeps leading zeros: 'n' and 50101 give "n050101.txt".
  std::snprintf(buffer, sizeof buffer, "%c%06d.txt", letter, yymmdd);
  return buffer;
}

TLogBox::TLogBox(QWidget* parent, char letter) : QComboBox(parent), letter_(letter) { AddAppletStrings(); }

bool TLogBox::AddLogFile(std::string_view name) {
  const auto number = LogFileNumber(name, letter_);
  if (!number) return false;
  int at = 0;
  while (at < count() && LogSortKey(itemData(at).toInt()) >= LogSortKey(*number)) ++at;
  insertItem(at, LogEntryText(*number), *number);
  return true;
}

int TLogBox::WidestEntry() const {
  const QFontMetrics metrics = fontMetrics();
  auto widest = [&metrics](const QStringList& names) {
    QString out;
    for (const QString& n : names)
      if (metrics.horizontalAdvance(n) > metrics.horizontalAdvance(out)) out = n;
    return out;
  };
  // The day is fixed at 28, and the names are the widest by this font's metrics, not the longest
  // by characters.
  const QString text = QStringLiteral("%1, 28. %2 2000")
                           .arg(widest(ui::LoadList(ui::Str(kStrWeekdays))), widest(ui::LoadList(ui::Str(kStrMonths))));
  return metrics.horizontalAdvance(text);
}

QSize TLogBox::minimumSizeHint() const {
  QSize hint = QComboBox::minimumSizeHint();
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const QSize needed =
      style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(WidestEntry(), hint.height()), this);
  hint.setWidth(std::max(hint.width(), needed.width()));
  return hint;
}

QSize TLogBox::sizeHint() const { return QComboBox::sizeHint().expandedTo(minimumSizeHint()); }

std::string TLogBox::GetLogFileName(int index) const {
  if (index < 0 || index >= count()) return {};
  return LogFileName(letter_, itemData(index).toInt());
}

std::string LogViewerProgram(std::string_view setting) {
  if (setting.empty() || EqualsNoCase(setting, "NOTEPAD.EXE")) return kDefaultLogViewer;
  return std::string(setting);
}

}  // namespace bvk::applet
