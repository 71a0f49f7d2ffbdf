#pragma once
// The geometry and selection rules of the sheet's multi-row tab strip, apart from any widget:
// tabs per row, the line and level of each row (the selected tab's row is always the front line,
// next to the cards, and the rows behind it step 8 pixels right per level), tab widths by style,
// tab rectangles and hit tests, the card area, the strip's wanted size, and which tab a key
// turns to. Text measuring comes from the caller. With no tabs every rule gives "none".
#include <functional>
#include <string>
#include <vector>

namespace bvk::applet {

// Style bits of the sheet and its strip.
namespace tabstyle {
constexpr long kFollowSize = 0x1;   // the strip follows the sheet's client area
constexpr long kFitLargest = 0x2;   // the strip and the sheet are sized to the largest card
constexpr long kTall = 0x4;         // 32-pixel tabs with word-wrapped titles
constexpr long kJustified = 0x10;   // the tabs of a row share its width
constexpr long kFixedWidth = 0x40;  // every tab has the given width
constexpr long kOwnLoop = 0x100;    // the sheet runs in an event loop of its own
constexpr long kCentre = 0x200;     // the sheet is centred on the screen
}  // namespace tabstyle

constexpr int kRowShift = 8;

struct TabRect {
  int left = 0, top = 0, right = 0, bottom = 0;  // right inclusive, bottom exclusive
  bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y < bottom; }
  bool operator==(const TabRect&) const = default;
};

enum class TabKey { kLeft, kRight, kUp, kDown, kPageUp, kPageDown };

class TIndexTabModel {
 public:
  // Measures a title in the bold font: its width when wrapWidth is 0, else its height when
  // word-wrapped in that width.
  using Measure = std::function<int(const std::string& title, int wrapWidth)>;

  TIndexTabModel(int rows, long style, int tabWidth);

  int Add(std::string title, bool enabled);
  int Count() const { return static_cast<int>(tabs_.size()); }
  const std::string& Title(int index) const { return tabs_[static_cast<size_t>(index)].title; }
  long Style() const { return style_; }

  int Rows() const { return rows_; }
  int TabHeight() const { return tabHeight_; }
  int TabWidthSetting() const { return tabWidth_; }
  int PerRow() const;  // P; 0 without tabs
  int RowOf(int index) const;
  int ColumnOf(int index) const;
  int LineOfRow(int row) const;   // 0 is the top line
  int LevelOfRow(int row) const;  // 0 is the front row
  int FrontRow() const { return frontRow_; }
  int Selected() const { return selected_; }

  bool IsTabEnabled(int index) const;
  // True when the flag changed.
  bool EnableTab(int index, bool enable);
  // Turns to the tab; false (nothing changes) for -1, the selected tab, a disabled tab or an
  // index past the last.
  bool SelectTab(int index);
  // The first enabled tab, -1 when none.
  int FirstEnabled() const;

  void SetSize(int width, int height) { width_ = width; height_ = height; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int TabAreaHeight() const { return rows_ * tabHeight_ + 3; }
  TabRect CardArea() const;  // left, top, width in right, height in bottom

  int GetTabWidth(int index, const Measure& measure) const;
  TabRect GetTabRect(int index, const Measure& measure) const;
  // The enabled tab under the point, -1 for none.
  int GetMouseTab(int x, int y, const Measure& measure) const;

  // The strip's size that holds the largest card (its width raised to P × tab width).
  void DesiredStripSize(int cardWidth, int cardHeight, int& width, int& height) const;

  // The tab a key turns to, -1 when it leaves the selection as it is.
  int KeyTarget(TabKey key) const;

 private:
  struct Tab {
    std::string title;
    bool enabled;
  };
  int IndexAt(int row, int column) const;

  std::vector<Tab> tabs_;
  int rows_;
  long style_;
  int tabWidth_;
  int tabHeight_;
  int selected_ = 0;
  int frontRow_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace bvk::applet
