/*
 * Keeps a process-wide map from id to text behind one mutex, so lookups can race with additions
 * from other threads.
 */
#include "uikit/strings.h"

#include <map>
#include <mutex>

namespace bvk::ui {

namespace {
std::mutex gMutex;
std::map<int, QString>& Table() {
  // A function-local static is built on first use, whatever order the modules initialise in.
  static std::map<int, QString> table;
  return table;
}
}  // namespace

void AddStrings(std::initializer_list<StringEntry> entries) {
  std::lock_guard lock(gMutex);
  // emplace leaves an existing key untouched, so the first text added for an id wins.
  for (const auto& e : entries) Table().emplace(e.id, QString::fromUtf8(e.text));
}

QString Str(int id) {
  std::lock_guard lock(gMutex);
  auto it = Table().find(id);
  return it == Table().end() ? QString() : it->second;
}

bool HasStr(int id) {
  std::lock_guard lock(gMutex);
  return Table().count(id) != 0;
}

QStringList LoadList(const QString& list) {
  QStringList items = list.split(QLatin1Char(';'));
  // Only one trailing empty item is dropped: "a;b;" gives a and b, while "" gives an empty list.
  if (!items.isEmpty() && items.last().isEmpty()) items.removeLast();
  return items;
}

}  // namespace bvk::ui
