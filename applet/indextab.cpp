/*
 * The strip widget draws the tabs in one or more rows as a stack of cards and shows the selected
 * card below them. Layout, selection, enabling and key targets come from model_. This widget
 * measures titles with the bold font, parents, sizes and shows the cards, passes the data protocol
 * to each card in tab order and paints. Cards must be added before SetupStrip, which sets each one
 * up, sizes the strip and selects the first enabled tab; the destructor deletes the cards.
 */
#include "applet/indextab.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

#include "applet/indexcard.h"

namespace bvk::applet {

TIndexTab::TIndexTab(QWidget* parent, int rows, long style, int tabWidth)
    : QWidget(parent), model_(rows, style, tabWidth) {
  setObjectName(QStringLiteral("c%1").arg(kStripId));
  setFocusPolicy(Qt::StrongFocus);
  // The bold font measures every title and draws the selected one.
  boldFont_ = font();
  boldFont_.setWeight(QFont::Bold);
}

TIndexTab::~TIndexTab() { DestroyCards(); }

void TIndexTab::Add(const QString& title, TIndexCard* card, bool enabled) {
  model_.Add(title.toStdString(), enabled);
  // Cards are held as QPointer, so a card deleted elsewhere reads as null, and each loop below
  // skips it.
  cards_.emplace_back(card);
}

TIndexCard* TIndexTab::Card(int index) const {
  // An index out of range, -1 included, gives null.
  if (index < 0 || index >= static_cast<int>(cards_.size())) return nullptr;
  return cards_[static_cast<size_t>(index)].data();
}

TIndexCard* TIndexTab::SelectedCard() const { return Card(model_.Selected()); }

TIndexTabModel::Measure TIndexTab::Measurer() const {
  return [font = boldFont_](const std::string& title, int wrapWidth) {
    QFontMetrics metrics(font);
    const QString text = QString::fromStdString(title);
    // A wrap width of 0 asks for the single-line width; any other width gives the height of the
    // title wrapped and centred in a box that wide and 1000 pixels tall.
    if (wrapWidth == 0) return metrics.horizontalAdvance(text);
    return metrics.boundingRect(QRect(0, 0, wrapWidth, 1000), Qt::TextWordWrap | Qt::AlignHCenter, text).height();
  };
}

void TIndexTab::SetupStrip() {
  int cardWidth = 0, cardHeight = 0;
  for (auto& card : cards_) {
    if (!card) continue;
    card->setParent(this);
    card->hide();
    card->SetupCard();
    // The card area must hold the largest card, taken from the larger of each card's size hint and
    // minimum size hint.
    const QSize hint = card->sizeHint().expandedTo(card->minimumSizeHint());
    cardWidth = std::max(cardWidth, hint.width());
    cardHeight = std::max(cardHeight, hint.height());
  }
  int width = 0, height = 0;
  model_.DesiredStripSize(cardWidth, cardHeight, width, height);
  desired_ = QSize(width, height);
  // Only a fit-largest strip fixes its size to the desired one; otherwise the layout decides.
  if (model_.Style() & tabstyle::kFitLargest) {
    setMinimumSize(desired_);
    resize(desired_);
  }
  // The model works with the strip's actual size, which may differ from desired_.
  model_.SetSize(this->width(), this->height());
  const int first = model_.FirstEnabled();
  // When the first tab is disabled, the selection moves to the first enabled one; a result of 0 or
  // below leaves the selection as it is.
  if (first > 0) model_.SelectTab(first);
  ShowOnly(model_.Selected());
  PlaceCards();
  if (!cards_.empty()) SetCardFocus(true);
}

void TIndexTab::DestroyCards() {
  for (auto& card : cards_) {
    delete card.data();
    card = nullptr;
  }
}

bool TIndexTab::SaveCardData() {
  for (auto& card : cards_)
    if (card && !card->SaveData()) return false;
  return true;
}

void TIndexTab::SetCardData() {
  for (auto& card : cards_)
    if (card) card->SetData();
}

bool TIndexTab::SetDirty(bool dirty) {
  for (auto& card : cards_)
    if (card && !card->SetDirty(dirty)) return false;
  return true;
}

bool TIndexTab::IsDirty() const {
  return std::any_of(cards_.begin(), cards_.end(), [](const QPointer<TIndexCard>& c) { return c && c->IsDirty(); });
}

void TIndexTab::EnableTab(int index, bool enable) {
  // Repaints only when the model reports a change, over an area 1 pixel wider and 2 taller than
  // the tab, so that the lines drawn below it are included.
  if (model_.EnableTab(index, enable)) update(GetTabRect(index).adjusted(0, 0, 1, 2));
}

void TIndexTab::SelectTab(int index) {
  const int old = model_.Selected();
  if (!model_.SelectTab(index)) return;
  // The old card is hidden before the new one shows, and only after the model has taken the new
  // index.
  if (TIndexCard* card = Card(old)) card->hide();
  ShowOnly(index);
  update();
  setFocus();
}

void TIndexTab::ShowOnly(int index) {
  for (int i = 0; i < static_cast<int>(cards_.size()); ++i) {
    if (TIndexCard* card = Card(i)) card->setVisible(i == index);
  }
}

void TIndexTab::SetCardFocus(bool forward) {
  TIndexCard* card = SelectedCard();
  if (!card) return;
  QList<QWidget*> stops;
  for (QWidget* w = card->nextInFocusChain(); w && w != card; w = w->nextInFocusChain()) {
    if (!card->isAncestorOf(w)) continue;
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(card)) stops.push_back(w);
  }
  if (stops.isEmpty()) return;
  if (auto* ok = card->ControlAs<QPushButton>(1)) ok->setDefault(true);
  (forward ? stops.front() : stops.back())->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool TIndexTab::TurnByKey(int key) {
  if (key != Qt::Key_PageUp && key != Qt::Key_PageDown) return false;
  // The page key counts as handled even when the model refuses the target.
  SelectTab(model_.KeyTarget(key == Qt::Key_PageUp ? TabKey::kPageUp : TabKey::kPageDown));
  return true;
}

int TIndexTab::GetMouseTab(const QPoint& point) const {
  return model_.GetMouseTab(point.x(), point.y(), Measurer());
}

QRect TIndexTab::GetTabRect(int index) const {
  if (index < 0 || index >= model_.Count()) return {};
  const TabRect r = model_.GetTabRect(index, Measurer());
  // A QRect built from two points includes both, so the rect ends one row above the model's
  // bottom.
  return QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom - 1));
}

bool TIndexTab::GetDesiredSize(QSize& size) const {
  // The 6 pixels are the sheet layout's 3-pixel margins on both sides.
  size = desired_ + QSize(6, 6);
  return (model_.Style() & tabstyle::kFitLargest) != 0;
}

QSize TIndexTab::sizeHint() const { return desired_.isValid() ? desired_ : QWidget::sizeHint(); }

void TIndexTab::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  model_.SetSize(width(), height());
  PlaceCards();
  update();
}

void TIndexTab::PlaceCards() {
  const TabRect area = model_.CardArea();
  for (auto& card : cards_)
    if (card) card->setGeometry(area.left, area.top, std::max(0, area.right), std::max(0, area.bottom));
}

void TIndexTab::mousePressEvent(QMouseEvent* event) {
  const int tab = GetMouseTab(event->position().toPoint());
  if (tab >= 0) SelectTab(tab);
  setFocus();
}

void TIndexTab::keyPressEvent(QKeyEvent* event) {
  TabKey key;
  switch (event->key()) {
    case Qt::Key_Left: key = TabKey::kLeft; break;
    case Qt::Key_Right: key = TabKey::kRight; break;
    case Qt::Key_Up: key = TabKey::kUp; break;
    case Qt::Key_Down: key = TabKey::kDown; break;
    case Qt::Key_PageUp: key = TabKey::kPageUp; break;
    case Qt::Key_PageDown: key = TabKey::kPageDown; break;
    default: QWidget::keyPressEvent(event); return;
  }
  SelectTab(model_.KeyTarget(key));
}

void TIndexTab::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The focus rectangle sits on the selected tab, so only the tab area is repainted.
  update(0, 0, width(), model_.TabAreaHeight());
}

void TIndexTab::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update(0, 0, width(), model_.TabAreaHeight());
}

bool TIndexTab::focusNextPrevChild(bool next) {
  if (hasFocus()) {
    // Tab from the strip enters the card at its first stop, and Shift+Tab at its last.
    SetCardFocus(next);
    return true;
  }
  return QWidget::focusNextPrevChild(next);
}

void TIndexTab::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  const QColor face = pal.color(QPalette::Button);
  const QColor light = pal.color(QPalette::Light);
  const QColor shadow = pal.color(QPalette::Dark);
  const int rows = model_.Rows();
  const int h = model_.TabHeight();
  p.fillRect(rect(), face);

  // The stack of cards: the front card, and an 8-pixel step per card behind it.
  const int tabBottom = rows * h;
  // With 3 rows the front card ends 16 pixels short of the right edge, and the back level 2 ends
  // at width() - 1.
  const int frontRight = width() - 1 - kRowShift * (rows - 1);
  const int bottom = height() - 1;
  for (int level = rows - 1; level >= 1; --level) {
    const int r = frontRight + kRowShift * level;
    const int b = bottom - kRowShift * level;
    // Each back level starts one tab height lower as it comes forward: with 3 rows, level 2 starts
    // at h and level 1 at 2h.
    const int top = (rows - 1 - level) * h + h;
    p.setPen(Qt::black);
    p.drawLine(r, top, r, b);
    p.drawLine(r - kRowShift, b, r, b);
    p.setPen(shadow);
    p.drawLine(r - 1, top, r - 1, b - 1);
  }
  p.setPen(Qt::black);
  // Draws the front card's frame: black outside, light on the inner left, shadow on the inner
  // bottom and right. Its top edge comes from the rows.
  p.drawLine(0, tabBottom, 0, bottom);
  p.drawLine(0, bottom, frontRight, bottom);
  p.drawLine(frontRight, tabBottom, frontRight, bottom);
  p.setPen(light);
  p.drawLine(1, tabBottom, 1, bottom - 1);
  p.setPen(shadow);
  p.drawLine(1, bottom - 1, frontRight - 1, bottom - 1);
  p.drawLine(frontRight - 1, tabBottom, frontRight - 1, bottom - 1);

  // Rows from the back level to the front, so that the front row is drawn last.
  for (int level = rows - 1; level >= 0; --level) {
    for (int row = 0; row < rows; ++row) {
      if (model_.LevelOfRow(row) != level) continue;
      const int perRow = model_.PerRow();
      // lastRight starts at the row's shift, so a front row without tabs gets a baseline across
      // its whole width.
      int lastRight = kRowShift * level;
      for (int c = 0; c < perRow; ++c) {
        const int index = row * perRow + c;
        if (index >= model_.Count()) break;
        DrawTab(p, index);
        lastRight = GetTabRect(index).right();
      }
      const int y = model_.LineOfRow(row) * h + h;
      // Only the front row closes the card's top edge, from its last tab to frontRight, in black
      // and then light.
      if (level == 0 && lastRight < frontRight) {
        p.setPen(Qt::black);
        p.drawLine(lastRight + 1, y, frontRight, y);
        p.setPen(light);
        p.drawLine(lastRight + 1, y + 1, frontRight - 1, y + 1);
      }
    }
  }
}

void TIndexTab::DrawTab(QPainter& p, int index) {
  const QPalette& pal = palette();
  const QColor face = pal.color(QPalette::Button);
  const QColor light = pal.color(QPalette::Light);
  const QColor shadow = pal.color(QPalette::Dark);
  const QRect r = GetTabRect(index);
  const bool selected = model_.Selected() == index;
  const bool front = model_.LevelOfRow(model_.RowOf(index)) == 0;
  const int x = r.left(), w = r.width();
  // The selected tab stands 2 pixels higher than the others and reaches 4 pixels below its rect;
  // back-row tabs reach 2 below, and unselected front-row ones end at the rect.
  const int y = selected ? r.top() : r.top() + 2;
  const int yBottom = selected ? r.bottom() + 4 : r.bottom() + (front ? 0 : 2);

  p.fillRect(QRect(x, y, w, yBottom - y + 1), face);
  p.setPen(Qt::black);
  p.drawLine(x, y + 2, x, yBottom);
  p.drawLine(x + 2, y, x + w - 3, y);
  p.drawLine(x + w - 1, y + 2, x + w - 1, yBottom);
  p.drawPoint(x + 1, y + 1);
  p.drawPoint(x + w - 2, y + 1);
  p.setPen(light);
  p.drawLine(x + 1, y + 2, x + 1, yBottom);
  p.drawLine(x + 2, y + 1, x + w - 3, y + 1);
  p.setPen(shadow);
  p.drawLine(x + w - 2, y + 2, x + w - 2, yBottom);
  // An unselected front tab draws the baseline under itself; the selected one leaves it open, so
  // it joins the card.
  if (front && !selected) {
    p.setPen(Qt::black);
    p.drawLine(x, r.bottom() + 1, x + w - 1, r.bottom() + 1);
    p.setPen(light);
    p.drawLine(x, r.bottom() + 2, x + w - 1, r.bottom() + 2);
  }

  QFont f = selected ? boldFont_ : font();
  p.setFont(f);
  p.setPen(pal.color(model_.IsTabEnabled(index) ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  const QRect text(x + 6, r.top() + (selected ? 0 : 2), w - 10, model_.TabHeight() - 2);
  int flags = Qt::AlignCenter;
  // In the tall style a title wraps only when its wrapped height passes 16 pixels; otherwise it
  // stays on one line.
  if ((model_.Style() & tabstyle::kTall) && QFontMetrics(f).boundingRect(text, Qt::TextWordWrap, model_.Title(index).c_str()).height() > 16)
    flags |= Qt::TextWordWrap;
  else
    flags |= Qt::TextSingleLine;
  p.drawText(text, flags, QString::fromStdString(model_.Title(index)));
  if (selected && hasFocus()) {
    p.setPen(QPen(pal.color(QPalette::ButtonText), 1, Qt::DotLine));
    // The dotted focus rectangle marks the selected title while the strip has focus, inset 3
    // pixels at the top and bottom.
    p.drawRect(text.adjusted(0, 3, -1, -3));
  }
}

}  // namespace bvk::applet
