/*
 * Collects subjects in two forms at once, a running string joined with "  ***  " for the ticker
 * and a list for the message box, and builds display text from them. Both builders pass the raw
 * bytes through ui::PlainText before they are shown. FromCodePoint and CodePointCount count a
 * surrogate pair as one, so a scrolling caller can cut text by code point.
 */
#include "notifier/headlines.h"

#include <QList>

#include "uikit/plaintext.h"

namespace bvk::tide {

// The separator goes only between subjects: adding "a" and then "b" gives "a  ***  b", with
// nothing before the first one.
const std::string& Headlines::AddHeadline(std::string_view subject) {
  if (!buffer_.empty()) buffer_ += "  ***  ";
  buffer_ += subject;
  items_.emplace_back(subject);
  return buffer_;
}

void Headlines::Clear() {
  buffer_.clear();
  items_.clear();
}

QString BuildTickerText(const Headlines& headlines) {
  const QList<uint> block = (QStringLiteral("  ") + ui::PlainText(headlines.Buffer()) + QStringLiteral("  ***")).toUcs4();
  QList<uint> text = QStringLiteral("***").toUcs4();
  // Whole copies are added while the text is under the minimum. With the buffer "x" the block "  x
  // ***" has 8 code points, so 32 copies are needed: 3 + 32 * 8 = 259.
  while (text.size() < kTickerMinLength && !block.isEmpty()) {
    for (uint c : block) {
      // Only the copy that crosses the maximum is cut short. A single long buffer can therefore
      // stop the text at exactly 8192 code points.
      if (text.size() >= kTickerMaxLength) break;
      text.append(c);
    }
  }
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(text.constData()), text.size());
}

QString HeadlineBoxText(const Headlines& headlines, const QString& first, const QString& question) {
  QString text = first + QStringLiteral("\n\n");
  int used = 0;
  for (const std::string& item : headlines.Items()) {
    const QString line = ui::PlainText(item);
    // The sizes are counted in UTF-16 units of the cleaned text. The first headline that would
    // pass the limit ends the list with "***  ...", and no later headline is shown, even a shorter
    // one.
    if (used + line.size() > kBoxMaxLength) {
      text += QStringLiteral("***  ...\n");
      break;
    }
    used += int(line.size());
    text += QStringLiteral("***  ") + line + QLatin1Char('\n');
  }
  return text + QLatin1Char('\n') + question;
}

QString FromCodePoint(const QString& text, int codePoint) {
  qsizetype i = 0;
  for (int n = 0; n < codePoint && i < text.size(); ++n)
    i += (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
  return text.mid(i);
}

int CodePointCount(const QString& text) { return int(text.toUcs4().size()); }

}  // namespace bvk::tide
