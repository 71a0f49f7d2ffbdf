/*
 * Paints the flat tool bar. TButtonGadget97 tracks whether the pointer is over it in hot_, through
 * its enter and leave events. It draws its own frame and glyph, using EmbossMask when disabled.
 * TSeparatorGadget97 draws a vertical groove. TControlbar97 adds both kinds of gadget, keeps the
 * largest size hint in largest_, and draws etched lines along its edges only once a gadget has
 * been added.
 */
#include "groupmgr/flattoolbar.h"

#include <QPainter>
#include <QStyleOptionToolButton>

namespace bvk::groupmgr {

namespace {
const QColor kWhite(255, 255, 255);
const QColor kGrey(128, 128, 128);
}  // namespace

QImage EmbossMask(const QImage& picture) {
  QImage mask = picture.convertToFormat(QImage::Format_ARGB32);
  // Dark is relative to the glyph's own tones: a mid-grey glyph (a metal bin) keeps its darker
  // half, a page keeps its lines without its white face.
  long long sum = 0, opaque = 0;
  // First pass: the mean grey of the pixels with alpha of at least 128.
  for (int y = 0; y < mask.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
    for (int x = 0; x < mask.width(); ++x) {
      if (qAlpha(line[x]) < 128) continue;
      sum += qGray(line[x]);
      ++opaque;
    }
  }
  // Without opaque pixels the mean is 0, and the second pass leaves every pixel transparent.
  const int mean = opaque ? static_cast<int>(sum / opaque) : 0;
  for (int y = 0; y < mask.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(mask.scanLine(y));
    for (int x = 0; x < mask.width(); ++x) {
      const QRgb c = line[x];
      // A pixel is dark only when it is opaque, no lighter than the mean, and below 224. For
      // example, on a mostly white page with a mean of 240, a white face at 255 and a pale 230
      // both stay out.
      const bool dark = qAlpha(c) >= 128 && qGray(c) <= mean && qGray(c) < 224;
      line[x] = dark ? qRgba(0, 0, 0, 255) : qRgba(0, 0, 0, 0);
    }
  }
  return mask;
}

TButtonGadget97::TButtonGadget97(QAction* action, const QSize& glyph, QWidget* parent)
    : QToolButton(parent), glyph_(glyph) {
  setDefaultAction(action);
  setAutoRaise(true);
  setIconSize(glyph);
  // Fixed at the glyph plus 5 pixels each way, so a 16x16 glyph gives a 21x21 button.
  setFixedSize(sizeHint());
  // Names the button after the action's integer data. For example, data 12 gives "tool12".
  setObjectName(QStringLiteral("tool%1").arg(action->data().toInt()));
}

void TButtonGadget97::enterEvent(QEnterEvent* event) {
  hot_ = true;
  QToolButton::enterEvent(event);
  // hot_ decides whether a frame is drawn, so the button repaints on each change.
  update();
}

void TButtonGadget97::leaveEvent(QEvent* event) {
  hot_ = false;
  QToolButton::leaveEvent(event);
  update();
}

void TButtonGadget97::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  const bool enabled = isEnabled();
  const bool down = isDown() || isChecked();
  if (enabled) {
    p.fillRect(r, palette().button());
    if (hot_ || down) {
      // Raised when hot, sunken when pressed, recessed when down without the pointer.
      const bool sunken = down;
      p.setPen(sunken ? palette().shadow().color() : palette().light().color());
      p.drawLine(r.topLeft(), r.topRight());
      p.drawLine(r.topLeft(), r.bottomLeft());
      p.setPen(sunken ? palette().light().color() : palette().shadow().color());
      p.drawLine(r.bottomLeft(), r.bottomRight());
      p.drawLine(r.topRight(), r.bottomRight());
    }
  }
  // Centres the glyph. For example, a 16x16 glyph in a 21x21 button starts at (2,2), and at (3,3)
  // when down.
  QPoint origin((r.width() - glyph_.width()) / 2, (r.height() - glyph_.height()) / 2);
  if (enabled && down) origin += QPoint(1, 1);
  // The clip keeps the glyph off the 1-pixel frame.
  p.setClipRect(r.adjusted(1, 1, -1, -1));
  if (enabled) {
    p.drawPixmap(origin, icon().pixmap(glyph_, QIcon::Normal));
  } else {
    // Embossed: the picture's dark parts in highlight one pixel right and down, then in shadow.
    // Light parts (a page's white face) stay out, or the glyph would become a grey square.
    QImage mask = EmbossMask(icon().pixmap(glyph_, QIcon::Normal).toImage());
    auto tinted = [&](const QColor& c) {
      QImage out = mask;
      QPainter tp(&out);
      // SourceIn keeps the mask's alpha and replaces its colour with c.
      tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
      tp.fillRect(out.rect(), c);
      return out;
    };
    // The light copy goes first, so the dark copy at origin lies over it and the light shows only
    // at the lower right edge.
    p.drawImage(origin + QPoint(1, 1), tinted(palette().light().color()));
    p.drawImage(origin, tinted(palette().dark().color()));
  }
}

TSeparatorGadget97::TSeparatorGadget97(int width, int height, QWidget* parent)
    : QWidget(parent), size_(width, height > 0 ? height : width) {
  setFixedSize(size_);
}

void TSeparatorGadget97::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The grey line sits at half the width and the white one next to it. For example, a width of 6
  // puts them at x 3 and x 4.
  const int x = GrooveX();
  p.setPen(kGrey);
  p.drawLine(x, 0, x, height() - 1);
  p.setPen(kWhite);
  p.drawLine(x + 1, 0, x + 1, height() - 1);
}

TControlbar97::TControlbar97(QWidget* parent) : QToolBar(parent) {
  setMovable(false);
  setFloatable(false);
  setOrientation(Qt::Horizontal);
  setContentsMargins(2, 3, 2, 3);
}

TButtonGadget97* TControlbar97::AddButton(QAction* action, const QSize& glyph) {
  auto* button = new TButtonGadget97(action, glyph, this);
  addWidget(button);
  // largest_ grows in each dimension to the largest hint added so far.
  largest_ = largest_.expandedTo(button->sizeHint());
  return button;
}

void TControlbar97::AddSeparator(int width, int height) {
  auto* separator = new TSeparatorGadget97(width, height, this);
  addWidget(separator);
  largest_ = largest_.expandedTo(separator->sizeHint());
}

void TControlbar97::paintEvent(QPaintEvent* event) {
  QToolBar::paintEvent(event);
  // An empty bar, with largest_ still of size zero, gets no etched lines.
  if (largest_.width() <= 0 || largest_.height() <= 0) return;
  QPainter p(this);
  const QRect r = rect();
  // right and b are one past the last pixel. The dark lines go on the outer rows, t and b-2; the
  // white lines go on t+1 and b-1.
  const int l = r.left(), t = r.top(), right = r.right() + 1, b = r.bottom() + 1;
  p.setPen(kWhite);
  p.drawLine(l + 1, t + 1, right - 2, t + 1);
  p.drawLine(l + 1, b - 1, right - 2, b - 1);
  p.setPen(palette().dark().color());
  p.drawLine(l + 1, t, right - 2, t);
  p.drawLine(l + 1, b - 2, right - 2, b - 2);
}

}  // namespace bvk::groupmgr
