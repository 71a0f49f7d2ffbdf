#pragma once
// The small picture buttons beside a field (the original's glyph buttons): browse for a file or
// folder (bitmap 4410), choose an ODBC data source (4420) and choose a Unix group for a user
// group (1200). The button shows its picture; what it does is its tool tip and its accessible
// name, so that it is told apart without the picture too.
#include <QIcon>
#include <QPushButton>
#include <QString>

namespace bvk::ui {

enum class Glyph {
  kBrowse = 4410,
  kOdbc = 4420,
  kGroupChooser = 1200,
};

QIcon GlyphIcon(Glyph glyph);
// A button named by its id that shows the glyph, with `what` as tool tip and accessible name.
QPushButton* GlyphButton(int id, Glyph glyph, const QString& what);

}  // namespace bvk::ui
