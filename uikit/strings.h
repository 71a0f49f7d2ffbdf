#pragma once
// The string table by number. Each module adds its texts once (AddStrings); a number that no
// module added reads as an empty text.
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>

namespace bvk::ui {

struct StringEntry {
  int id;
  const char* text;  // UTF-8
};

// Adds entries; an id added twice keeps its first text.
void AddStrings(std::initializer_list<StringEntry> entries);
QString Str(int id);
bool HasStr(int id);
// The items of a ";"-list text (the last item may end with ";" or not); empty items are kept
// except a final one.
QStringList LoadList(const QString& list);

}  // namespace bvk::ui
