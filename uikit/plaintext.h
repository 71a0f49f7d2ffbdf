#pragma once
// Untrusted text (from a remote service, the system's group lists, data source names) made fit
// to show as plain text: invalid UTF-8 becomes replacement characters, C0 and C1 controls and
// DEL become a blank, and the bidi embedding, override and isolate controls are removed.
#include <QString>

#include <string_view>

namespace bvk::ui {

QString PlainText(std::string_view utf8);
QString PlainText(const QString& text);

}  // namespace bvk::ui
