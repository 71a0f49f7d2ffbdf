#pragma once
// Builders of the controls that the tools' dialogs make again and again, each named by its
// numeric id, and the two text conversions between Qt and the records.
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QString>
#include <QTreeWidget>

#include <string>

namespace bvk::ui {

// A line edit held to `widthBytes` of UTF-8 that refuses "|", CR and LF.
QLineEdit* NamedEdit(int id, int widthBytes, bool password = false);
// A tree without a header.
QTreeWidget* NamedTree(int id);
// A header-less tree whose one column is as wide as its longest row: a long row scrolls sideways
// instead of being cut with "...".
void ScrollSideways(QTreeWidget* tree);
// Help, OK (the default) and Cancel, named by their command ids.
QDialogButtonBox* HelpOkCancel();

inline QString QText(const std::string& text) { return QString::fromStdString(text); }
inline std::string StdText(const QString& text) { return text.toStdString(); }

}  // namespace bvk::ui
