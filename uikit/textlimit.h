#pragma once
// Input limits of edits: at most a field's width in UTF-8 bytes less the NUL, so that what is
// typed is what is stored, and optionally none of the channel's separators ("|", CR, LF).
#include <QLineEdit>

namespace bvk::ui {

void LimitEdit(QLineEdit* edit, int widthBytes, bool refuseSeparators);

}  // namespace bvk::ui
