#pragma once
// The headlines collected since the last announcement, and the texts built from them: the
// ticker text (at least 256 and at most 8192 code points) and the message box's list. The
// subjects are untrusted bytes from the network; every text built here is cleaned for plain
// display (invalid UTF-8 replaced, controls blanked, bidi controls removed).
#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace bvk::tide {

constexpr int kTickerMinLength = 256;
constexpr int kTickerMaxLength = 8192;
constexpr int kBoxMaxLength = 8192;

class Headlines {
 public:
  // Appends a subject; returns the buffer afterwards.
  const std::string& AddHeadline(std::string_view subject);
  // The subjects joined with "  ***  ".
  const std::string& Buffer() const { return buffer_; }
  const std::vector<std::string>& Items() const { return items_; }
  bool Empty() const { return items_.empty(); }
  void Clear();

 private:
  std::string buffer_;
  std::vector<std::string> items_;
};

// "***" and copies of "  <headlines>  ***" until the text holds 256 code points, the last copy
// cut where the text would pass 8192.
QString BuildTickerText(const Headlines& headlines);
// The message box's text: the first line, an empty line, each headline on a line of its own
// after "***  " (headlines past 8192 characters are left off with a line "***  ..."), an empty
// line and the question.
QString HeadlineBoxText(const Headlines& headlines, const QString& first, const QString& question);

// A QString from its offset in code points on; the count of its code points.
QString FromCodePoint(const QString& text, int codePoint);
int CodePointCount(const QString& text);

}  // namespace bvk::tide
