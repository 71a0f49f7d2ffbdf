/*
 * Computes the strip's layout and selection in plain integers. Tabs fill rows in index order,
 * PerRow tabs to a row, and SelectTab moves the selected tab's row to the front. LineOfRow and
 * LevelOfRow turn that front row into a line on screen and a rightward shift for every row. Tab
 * widths come from the style bits and the caller's Measure, and GetTabRect, GetMouseTab and
 * KeyTarget all build on them. Justified widths and the card area read the stored size, which
 * stays 0 until SetSize is called.
 */
#include "applet/indextabmodel.h"

#include <algorithm>

namespace bvk::applet {

namespace {
constexpr int kPlainHeight = 22;
constexpr int kTallHeight = 32;
constexpr int kTallTextLimit = 36;  // a wrapped title this high or higher widens the tab
constexpr int kTitleMargin = 12;

// Keeps the remainder in 0..m-1 for a negative a, so Mod(-1, 3) is 2; a modulus of 0 or less gives
// 0.
int Mod(int a, int m) { return m <= 0 ? 0 : ((a % m) + m) % m; }
}  // namespace

TIndexTabModel::TIndexTabModel(int rows, long style, int tabWidth)
    : rows_(std::max(1, rows)),
      style_(style),
      tabWidth_(tabWidth),
      tabHeight_(style & tabstyle::kTall ? kTallHeight : kPlainHeight) {}

int TIndexTabModel::Add(std::string title, bool enabled) {
  tabs_.push_back({std::move(title), enabled});
  return Count() - 1;
}

// Ceiling division: 7 tabs in 3 rows give 3 a row, with 1 tab left for the last row; no tabs give
// 0.
int TIndexTabModel::PerRow() const { return (Count() + rows_ - 1) / rows_; }

int TIndexTabModel::RowOf(int index) const {
  const int p = PerRow();
  return p == 0 ? 0 : index / p;
}

int TIndexTabModel::ColumnOf(int index) const {
  const int p = PerRow();
  return p == 0 ? 0 : index % p;
}

int TIndexTabModel::LineOfRow(int row) const { return Mod(rows_ - 1 - row + frontRow_, rows_); }
int TIndexTabModel::LevelOfRow(int row) const { return Mod(row - frontRow_, rows_); }

bool TIndexTabModel::IsTabEnabled(int index) const {
  return index >= 0 && index < Count() && tabs_[static_cast<size_t>(index)].enabled;
}

bool TIndexTabModel::EnableTab(int index, bool enable) {
  if (index < 0 || index >= Count() || tabs_[static_cast<size_t>(index)].enabled == enable) return false;
  tabs_[static_cast<size_t>(index)].enabled = enable;
  return true;
}

bool TIndexTabModel::SelectTab(int index) {
  if (index == -1 || index == selected_ || !IsTabEnabled(index)) return false;
  // The selected tab's row becomes the front row, which moves the line and level of every row.
  frontRow_ = RowOf(index);
  selected_ = index;
  return true;
}

int TIndexTabModel::FirstEnabled() const {
  for (int i = 0; i < Count(); ++i)
    if (IsTabEnabled(i)) return i;
  return -1;
}

TabRect TIndexTabModel::CardArea() const {
  // Example: 2 rows of 22-pixel tabs in a 400 by 300 strip give {3, 47, 386, 250}.
  const int top = rows_ * tabHeight_ + 3;
  return {3, top, width_ - kRowShift * rows_ + 2, height_ - rows_ * tabHeight_ - 6};
}

int TIndexTabModel::GetTabWidth(int index, const Measure& measure) const {
  if (style_ & tabstyle::kFixedWidth) return tabWidth_;
  if (style_ & tabstyle::kJustified) {
    const int p = PerRow();
    if (p == 0) return 0;
    // This is the width left after the rows' rightward shifts. With width 400, 2 rows and 3 tabs a
    // row, a is 392: the first two tabs get 130 each and the last gets the rest less one, 131.
    const int a = width_ - kRowShift * (rows_ - 1);
    if (ColumnOf(index) == p - 1) return a - (a / p) * (p - 1) - 1;
    return a / p;
  }
  const std::string& title = Title(index);
  int width;
  if (style_ & tabstyle::kTall) {
    width = tabWidth_;
    // A title that stays 36 pixels high or more widens its tab; a width that never brings it
    // lower stops at a bound, so that a measure without mercy cannot hang the strip.
    for (int step = 0; step < 256 && measure(title, width) >= kTallTextLimit; ++step) width += kRowShift;
    width += kTitleMargin;
  } else {
    // Plain tabs take the title's single-line width plus the margin; every style but fixed width
    // ends no narrower than the width setting.
    width = measure(title, 0) + kTitleMargin;
  }
  return std::max(width, tabWidth_);
}

int TIndexTabModel::IndexAt(int row, int column) const {
  const int p = PerRow();
  if (row < 0 || row >= rows_ || column < 0 || column >= p) return -1;
  // The empty cells of a short last row give -1.
  const int index = row * p + column;
  return index < Count() ? index : -1;
}

TabRect TIndexTabModel::GetTabRect(int index, const Measure& measure) const {
  const int row = RowOf(index);
  int left = kRowShift * LevelOfRow(row);
  // Summing the widths of the tabs before it in its row calls Measure once for each of them, so
  // each rect costs a pass over its row.
  for (int c = 0; c < ColumnOf(index); ++c) left += GetTabWidth(row * PerRow() + c, measure);
  const int top = LineOfRow(row) * tabHeight_;
  return {left, top, left + GetTabWidth(index, measure) - 1, top + tabHeight_};
}

int TIndexTabModel::GetMouseTab(int x, int y, const Measure& measure) const {
  for (int i = 0; i < Count(); ++i) {
    // The first rect holding the point decides; a disabled tab there gives -1 rather than letting
    // a later tab match.
    if (GetTabRect(i, measure).Contains(x, y)) return IsTabEnabled(i) ? i : -1;
  }
  return -1;
}

void TIndexTabModel::DesiredStripSize(int cardWidth, int cardHeight, int& width, int& height) const {
  cardWidth = std::max(cardWidth, PerRow() * tabWidth_);
  width = cardWidth + kRowShift * (rows_ - 1) + 6;
  height = cardHeight + tabHeight_ * rows_ + 6;
}

int TIndexTabModel::KeyTarget(TabKey key) const {
  const int n = Count();
  const int p = PerRow();
  if (n == 0 || p == 0) return -1;
  const int row = RowOf(selected_);
  const int column = ColumnOf(selected_);
  int target = -1;
  switch (key) {
    // Left and right wrap within the selected row, and up and down wrap over the rows. A column
    // past the end of a short row gives -1, so the selection stays.
    case TabKey::kLeft: target = IndexAt(row, column == 0 ? p - 1 : column - 1); break;
    case TabKey::kRight: target = IndexAt(row, column == p - 1 ? 0 : column + 1); break;
    case TabKey::kUp: target = IndexAt(row == rows_ - 1 ? 0 : row + 1, column); break;
    case TabKey::kDown: target = IndexAt(row == 0 ? rows_ - 1 : row - 1, column); break;
    // The page keys step through every tab in index order, wrapping at both ends.
    case TabKey::kPageUp: target = selected_ == 0 ? n - 1 : selected_ - 1; break;
    case TabKey::kPageDown: target = selected_ == n - 1 ? 0 : selected_ + 1; break;
  }
  // A disabled target is not skipped over: the key then does nothing.
  return IsTabEnabled(target) && target != selected_ ? target : -1;
}

}  // namespace bvk::applet
