/*
 * A topmost dialog that shows one cached article at a time from a list of file paths. index_
 * selects the file. ShowViewerArticle reads the file and fills the Subject, From and Date labels,
 * the body text and the counter. SetupWindow centres the dialog and shows the first entry. The
 * Prev and Next buttons (300, 310) move index_ and keep their enabled state in step with its
 * bounds.
 */
#include "notifier/viewerdlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <fstream>

#include "notifier/articlecache.h"
#include "uikit/plaintext.h"

namespace bvk::tide {

namespace {

// Only the first 256 KiB of a file is read, so longer articles are cut off.
constexpr std::streamsize kShownBytes = 256 * 1024;

QLabel* Value(int id) {
  auto* label = ui::UiControls::Named(new QLabel, id);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setWordWrap(true);
  return label;
}

// The body in display form: lines without CR, a doubled leading dot made single, each line
// cleaned.
QString BodyText(std::string_view body) {
  QStringList lines;
  size_t pos = 0;
  // "<=" with the npos break keeps a final empty line after a trailing newline. Example:
  // "a\r\n..b" gives "a" and ".b".
  while (pos <= body.size()) {
    size_t end = body.find('\n', pos);
    std::string_view line = body.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("..")) line.remove_prefix(1);
    lines << ui::PlainText(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

ViewerDlg::ViewerDlg(std::vector<std::string> files, QWidget* parent) : UiDialog(parent), files_(std::move(files)) {
  // At most 100 files are kept.
  if (files_.size() > 100) files_.resize(100);
  setWindowTitle(QStringLiteral("*** Tidewell *** Tidewell *** Tidewell *** Tidewell *** Tidewell ***"));
  auto* info = new QGroupBox(QStringLiteral("Headline information"));
  auto* grid = new QGridLayout(info);
  const char* labels[] = {"Subject:", "From:", "Date:", "Message:"};
  for (int i = 0; i < 4; ++i) {
    grid->addWidget(new QLabel(QString::fromUtf8(labels[i])), i, 0, Qt::AlignTop);
    // The value labels get ids 100, 110, 120 and 130, row by row.
    grid->addWidget(Value(100 + 10 * i), i, 1);
  }
  grid->setColumnStretch(1, 1);
  // The hidden label 131 holds only the counter template, which ShowViewerArticle fills into 130.
  auto* counter = Named(new QLabel(QStringLiteral("Message %d of %d")), 131);
  counter->setVisible(false);
  grid->addWidget(counter, 4, 1);

  auto* textBox = new QGroupBox(QStringLiteral("Message text"));
  auto* textLayout = new QVBoxLayout(textBox);
  auto* text = Named(new QPlainTextEdit, 200);
  text->setReadOnly(true);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text->setMinimumSize(480, 240);
  textLayout->addWidget(text);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Named(new QPushButton(QStringLiteral("Prev message")), 300));
  buttons->addWidget(Named(new QPushButton(QStringLiteral("Next message")), 310));
  buttons->addStretch(1);
  buttons->addWidget(Named(new QPushButton(QStringLiteral("Close window")), ui::kIdCancel));

  auto* top = new QVBoxLayout(this);
  top->addWidget(info);
  top->addWidget(textBox, 1);
  top->addLayout(buttons);
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void ViewerDlg::SetupWindow() {
  ui::CentreOnScreen(this);
  index_ = 0;
  // Prev starts disabled; Next is enabled only with more than one file.
  Enable({300}, false);
  ShowViewerArticle();
  Enable({310}, Count() > 1);
}

void ViewerDlg::EvCommand(int id, ui::Notify notify) {
  if (notify == ui::Notify::kClick && (id == 300 || id == 310)) {
    // The index stays within 0..Count()-1; other commands, such as Close (kIdCancel), go to the
    // base dialog.
    if (id == 300 && index_ > 0) --index_;
    if (id == 310 && index_ < Count() - 1) ++index_;
    Enable({300}, index_ > 0);
    Enable({310}, index_ < Count() - 1);
    ShowViewerArticle();
    return;
  }
  UiDialog::EvCommand(id, notify);
}

bool ViewerDlg::ShowViewerArticle() {
  // Fields are cleared and the placeholder is set first, so an unreadable file leaves "No
  // information available".
  for (int id : {100, 110, 120, 130}) SetText(id, QString());
  auto* text = ControlAs<QPlainTextEdit>(200);
  text->setPlainText(QStringLiteral("No information available"));
  if (index_ < 0 || index_ >= Count()) return false;
  std::ifstream in(files_[size_t(index_)], std::ios::binary);
  if (!in) return false;
  std::string data(size_t(kShownBytes), '\0');
  in.read(data.data(), kShownBytes);
  // The buffer is cut to the bytes read; an empty file keeps the placeholder but still returns
  // true.
  data.resize(size_t(in.gcount()));
  if (!data.empty()) {
    const int ids[] = {100, 110, 120};
    const char* names[] = {"Subject", "From", "Date"};
    for (int i = 0; i < 3; ++i) {
      if (auto v = HeaderField(data, names[i])) SetText(ids[i], ui::PlainText(*v));
    }
    text->setPlainText(BodyText(ArticleBody(data)));
    QString counter = Text(131);
    // Each "%d" is replaced in turn. Example: index 0 of 5 files gives "Message 1 of 5".
    counter.replace(counter.indexOf(QLatin1String("%d")), 2, QString::number(index_ + 1));
    counter.replace(counter.indexOf(QLatin1String("%d")), 2, QString::number(Count()));
    SetText(130, counter);
  }
  return true;
}

}  // namespace bvk::tide
