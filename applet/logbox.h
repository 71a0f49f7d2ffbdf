#pragma once
// The list of daily log files ("n" + yymmdd + ".txt"): the naming rules apart from the view, and
// TLogBox, the combo box that shows one entry per file as a date, newest first. Names that are
// not a valid date are skipped; years below 80 are 20yy. An entry gives back the file name
// rebuilt from its date, never the name as it came.
#include <QComboBox>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace bvk::applet {

// The yymmdd number of a log file name of that letter; nullopt when it is not one.
std::optional<int> LogFileNumber(std::string_view name, char letter);
int LogYear(int yymmdd);
// The full date, yyyymmdd: the sort key.
int LogSortKey(int yymmdd);
// "Sunday, 11. Oct 1998".
QString LogEntryText(int yymmdd);
std::string LogFileName(char letter, int yymmdd);

class TLogBox : public QComboBox {
 public:
  TLogBox(QWidget* parent, char letter);
  // False when the name is not a log file name.
  bool AddLogFile(std::string_view name);
  std::string GetLogFileName(int index) const;
  // Never narrower than the longest date an entry can show, so that the card is laid out for it
  // before the files are listed.
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 private:
  int WidestEntry() const;
  char letter_;
};

// The viewer that shows a log: this machine's LogViewer; "NOTEPAD.EXE" (any case) and an empty
// text mean xdg-open.
std::string LogViewerProgram(std::string_view setting);

}  // namespace bvk::applet
