/*
 * Decodes UTF-8 and then copies each UTF-16 unit, turning C0, DEL and C1 controls into blanks and
 * dropping the bidi controls.
 */
#include "uikit/plaintext.h"

namespace bvk::ui {

QString PlainText(std::string_view utf8) {
  return PlainText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

QString PlainText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
      out += QLatin1Char(' ');
    } else if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) {
      continue;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace bvk::ui
