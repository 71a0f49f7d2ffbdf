// The tab strip's rules: rows, lines and levels, widths by style, rectangles, hit tests, keys.
#include <gtest/gtest.h>

#include "applet/indextabmodel.h"

using namespace bvk::applet;

namespace {

// Every character 7 pixels wide; wrapped text one 13-pixel line per started width.
int Measure(const std::string& title, int wrapWidth) {
  const int width = static_cast<int>(title.size()) * 7;
  if (wrapWidth == 0) return width;
  return 13 * ((width + wrapWidth - 1) / wrapWidth);
}

TIndexTabModel Strip(int cards, int rows, long style = tabstyle::kJustified, int tabWidth = 100) {
  TIndexTabModel m(rows, style, tabWidth);
  for (int i = 0; i < cards; ++i) m.Add("Tab" + std::to_string(i), true);
  return m;
}

}  // namespace

TEST(TIndexTabModel, RowsLinesAndLevelsAfterSelecting) {
  struct Case {
    int cards, rows, select;
    int perRow, frontRow;
    std::vector<int> lines;   // line of each row
    std::vector<int> levels;  // level of each row
  };
  const Case cases[] = {
      {6, 2, 0, 3, 0, {1, 0}, {0, 1}},        // row 0 is the front (bottom) line
      {6, 2, 4, 3, 1, {0, 1}, {1, 0}},        // tab 4 brings row 1 to the front, row 0 moves up
      {5, 2, 3, 3, 1, {0, 1}, {1, 0}},        // a short second row
      {7, 3, 6, 3, 2, {1, 0, 2}, {1, 2, 0}},  // three rows rotate
      {1, 2, 0, 1, 0, {1, 0}, {0, 1}},        // fewer cards than rows
      {0, 2, 0, 0, 0, {1, 0}, {0, 1}},        // no cards: P = 0 and nothing divides by it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cards << " cards, " << c.rows << " rows, select " << c.select);
    TIndexTabModel m = Strip(c.cards, c.rows);
    m.SelectTab(c.select);
    EXPECT_EQ(m.PerRow(), c.perRow);
    EXPECT_EQ(m.FrontRow(), c.frontRow);
    for (int r = 0; r < c.rows; ++r) {
      EXPECT_EQ(m.LineOfRow(r), c.lines[static_cast<size_t>(r)]) << "row " << r;
      EXPECT_EQ(m.LevelOfRow(r), c.levels[static_cast<size_t>(r)]) << "row " << r;
    }
  }
}

TEST(TIndexTabModel, WidthsByStyle) {
  struct Case {
    const char* label;
    long style;
    std::string title;
    int tabWidth;
    int width;
  };
  const Case cases[] = {
      {"fixed", tabstyle::kFixedWidth, "Users/Groups", 100, 100},
      {"plain, long title", 0, "A rather long title here", 50, 24 * 7 + 12},
      {"plain, short title keeps the minimum", 0, "Info", 100, 100},
      // 20 characters = 140 px: at 100 two lines (26 px) pass, so 100 + 12.
      {"tall, fits in two lines", tabstyle::kTall, std::string(20, 'x'), 100, 112},
      // 50 characters = 350 px: three lines need 350/3; widened by 8 until two lines do.
      {"tall, widened", tabstyle::kTall, std::string(50, 'x'), 100, 180 + 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TIndexTabModel m(1, c.style, c.tabWidth);
    m.Add(c.title, true);
    m.SetSize(600, 300);
    EXPECT_EQ(m.GetTabWidth(0, Measure), c.width);
  }
}

TEST(TIndexTabModel, JustifiedRowsFillTheirLineExactly) {
  for (int width : {400, 401, 437}) {
    TIndexTabModel m = Strip(6, 2);
    m.SetSize(width, 300);
    const int a = width - 8;  // the line width less the stagger of the back row
    for (int row = 0; row < 2; ++row) {
      int sum = 0;
      for (int c = 0; c < 3; ++c) sum += m.GetTabWidth(row * 3 + c, Measure);
      EXPECT_EQ(sum, a - 1) << "width " << width << " row " << row;
      const TabRect last = m.GetTabRect(row * 3 + 2, Measure);
      EXPECT_EQ(last.right, 8 * m.LevelOfRow(row) + a - 2);
    }
  }
}

TEST(TIndexTabModel, RectanglesAndMouse) {
  TIndexTabModel m = Strip(5, 2);
  m.SetSize(308, 200);  // A = 300, each tab 100, the last of a row 99
  m.EnableTab(1, false);
  EXPECT_EQ(m.GetTabRect(0, Measure), (TabRect{0, 22, 99, 44}));   // front row, bottom line
  EXPECT_EQ(m.GetTabRect(2, Measure), (TabRect{200, 22, 298, 44}));
  EXPECT_EQ(m.GetTabRect(3, Measure), (TabRect{8, 0, 107, 22}));   // back row, 8 px in
  EXPECT_EQ(m.GetMouseTab(50, 30, Measure), 0);
  EXPECT_EQ(m.GetMouseTab(150, 30, Measure), -1);  // a disabled tab
  EXPECT_EQ(m.GetMouseTab(4, 5, Measure), -1);     // left of the back row
  EXPECT_EQ(m.GetMouseTab(150, 5, Measure), 4);
  EXPECT_EQ(m.GetMouseTab(250, 5, Measure), -1);   // the missing sixth tab
  EXPECT_EQ(m.GetMouseTab(50, 60, Measure), -1);   // below the tab area
  const TabRect card = m.CardArea();
  EXPECT_EQ(card, (TabRect{3, 47, 308 - 16 + 2, 200 - 44 - 6}));
}

TEST(TIndexTabModel, DesiredSizeHoldsEveryTabOfARow) {
  TIndexTabModel m = Strip(5, 2);
  int w = 0, h = 0;
  m.DesiredStripSize(200, 150, w, h);  // narrower than 3 × 100
  EXPECT_EQ(w, 300 + 8 + 6);
  EXPECT_EQ(h, 150 + 44 + 6);
  m.DesiredStripSize(420, 150, w, h);
  EXPECT_EQ(w, 420 + 8 + 6);
}

TEST(TIndexTabModel, Keys) {
  struct Case {
    const char* label;
    int cards;
    int selected;
    int disabled;
    TabKey key;
    int target;
  };
  const Case cases[] = {
      {"right wraps in its row", 6, 2, -1, TabKey::kRight, 0},
      {"left wraps in its row", 6, 3, -1, TabKey::kLeft, 5},
      {"down from row 0 goes to the last row", 6, 1, -1, TabKey::kDown, 4},
      {"up from the last row goes to row 0", 6, 5, -1, TabKey::kUp, 2},
      {"page down from the last wraps to 0", 6, 5, -1, TabKey::kPageDown, 0},
      {"page up from the first wraps to the last", 6, 0, -1, TabKey::kPageUp, 5},
      {"a missing tab of a short row", 5, 2, -1, TabKey::kUp, -1},
      {"right in a short row wraps past the missing tab: none", 5, 4, -1, TabKey::kRight, -1},
      {"a disabled target", 6, 0, 1, TabKey::kRight, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TIndexTabModel m = Strip(c.cards, 2);
    m.SelectTab(c.selected);
    if (c.disabled >= 0) m.EnableTab(c.disabled, false);
    EXPECT_EQ(m.KeyTarget(c.key), c.target);
  }
  TIndexTabModel none = Strip(0, 2);
  EXPECT_EQ(none.KeyTarget(TabKey::kPageDown), -1);
}

TEST(TIndexTabModel, SelectIgnoresWhatCannotBeSelected) {
  TIndexTabModel m = Strip(6, 2);
  m.EnableTab(4, false);
  for (int index : {-1, 0, 4, 6, 99}) EXPECT_FALSE(m.SelectTab(index)) << index;
  EXPECT_EQ(m.Selected(), 0);
  EXPECT_TRUE(m.SelectTab(5));
  EXPECT_EQ(m.FrontRow(), 1);
  EXPECT_FALSE(m.EnableTab(5, true));  // unchanged flag
  EXPECT_TRUE(m.EnableTab(5, false));  // the selected tab may be disabled; it stays selected
  EXPECT_EQ(m.Selected(), 5);
}
