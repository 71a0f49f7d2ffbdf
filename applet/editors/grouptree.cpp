/*
 * Builds and searches the trees of available newsgroups, with one item per dot-separated name part
 * below a root item. Each item stores its image number in Qt::UserRole through SetImage. Trees are
 * filled either by InsertGroupPath as a download delivers names, or from local ".cat" catalogs.
 * For catalogs, ListLocalGroups creates the top-level nodes, each with a placeholder child.
 * ExpandGroupNode later replaces a node's placeholder with that node's direct children, read from
 * the catalog named after the node's first name part.
 */
#include "applet/editors/grouptree.h"

#include <QApplication>
#include <QStyle>

#include <filesystem>
#include <fstream>

#include "applet/editors/feededitormodel.h"
#include "common/catalog.h"
#include "common/textutil.h"
#include "uikit/plaintext.h"
#include "uikit/uiservices.h"

namespace bvk::editors {

namespace {

constexpr const char* kPlaceholder = "~";

// Every image number other than 0 to 3, including kImageExcluded, gets the cancel icon.
QIcon IconOf(int image) {
  QStyle* style = QApplication::style();
  switch (image) {
    case kImageGroup: return style->standardIcon(QStyle::SP_FileIcon);
    case kImageLevel: return style->standardIcon(QStyle::SP_DirIcon);
    case kImageRoot: return style->standardIcon(QStyle::SP_DriveNetIcon);
    case kImageIncluded: return style->standardIcon(QStyle::SP_DialogApplyButton);
    default: return style->standardIcon(QStyle::SP_DialogCancelButton);
  }
}

QTreeWidgetItem* NewChild(QTreeWidgetItem* parent, const QString& text, int image) {
  auto* item = new QTreeWidgetItem(parent, QStringList{text});
  SetImage(item, image);
  return item;
}

void AddPlaceholder(QTreeWidgetItem* node) { NewChild(node, kPlaceholder, kImageLevel); }

// Only the first child is examined; a first child with an empty text also counts as a placeholder.
bool HasPlaceholder(const QTreeWidgetItem* node) {
  if (node->childCount() == 0) return false;
  const QString text = node->child(0)->text(0);
  return text.isEmpty() || text.startsWith(QLatin1Char('~'));
}

// Each 944-byte record of a catalog in turn; false when the file cannot be opened.
template <typename Visit>
bool ReadCatalog(const std::filesystem::path& path, Visit visit) {
  // Reads fixed-size records until a read falls short, so a trailing partial record is ignored.
  // The visitor returns false to stop early. An empty but openable file still yields true.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes(kGroupRecordSize);
  while (in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    if (!visit(DecodeGroupRecord(bytes.data()))) break;
  }
  return true;
}

}  // namespace

// A null item gives -1. An item never passed to SetImage has no UserRole data, so toInt yields 0,
// which is kImageGroup.
int ImageOf(const QTreeWidgetItem* item) { return item ? item->data(0, Qt::UserRole).toInt() : -1; }

void SetImage(QTreeWidgetItem* item, int image) {
  item->setData(0, Qt::UserRole, image);
  item->setIcon(0, IconOf(image));
}

// Linear scan that returns the first case-insensitive match, so "Comp" finds "comp".
QTreeWidgetItem* FindChildNode(QTreeWidgetItem* parent, const QString& name) {
  for (int i = 0; i < parent->childCount(); ++i) {
    if (parent->child(i)->text(0).compare(name, Qt::CaseInsensitive) == 0) return parent->child(i);
  }
  return nullptr;
}

// Example: the hint is "comp.lang.c" and the name is "comp.lang.cpp". The hint climbs to "comp",
// which matches the first part and is reused without a scan. "lang" is then found under it, and
// "cpp" is created as a group. Intermediate parts are created as levels, and an existing node that
// ends a name is turned into a group.
QTreeWidgetItem* InsertGroupPath(QTreeWidgetItem* root, QTreeWidgetItem* hint, std::string_view name) {
  const QStringList parts = ui::PlainText(name).split(QLatin1Char('.'));
  QTreeWidgetItem* top = hint;
  while (top && top->parent() && top->parent() != root) top = top->parent();
  QTreeWidgetItem* node = root;
  for (int i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    QTreeWidgetItem* child = nullptr;
    if (i == 0 && top && top != root && top->text(0).compare(parts[0], Qt::CaseInsensitive) == 0) child = top;
    if (!child) child = FindChildNode(node, parts[i]);
    if (!child) child = NewChild(node, parts[i], last ? kImageGroup : kImageLevel);
    else if (last) SetImage(child, kImageGroup);
    node = child;
  }
  return node;
}

// Each part must exist, matched case-insensitively, under the previous one; the first missing part
// gives null.
QTreeWidgetItem* FindGroupPath(QTreeWidgetItem* root, std::string_view name) {
  QTreeWidgetItem* node = root;
  for (const QString& part : ui::PlainText(name).split(QLatin1Char('.'))) {
    node = FindChildNode(node, part);
    if (!node) return nullptr;
  }
  return node;
}

// The loop stops at the parentless root, so the root's text never enters the path. For root > comp
// > lang the result is "comp.lang".
QString NodePath(const QTreeWidgetItem* item) {
  if (!item) return {};
  if (!item->parent()) return item->text(0);
  QStringList parts;
  for (const QTreeWidgetItem* n = item; n->parent(); n = n->parent()) parts.prepend(n->text(0));
  return parts.join(QLatin1Char('.'));
}

QTreeWidgetItem* ResetGroupTree(QTreeWidget* tree) {
  tree->clear();
  auto* root = new QTreeWidgetItem(tree, QStringList{QString::fromLatin1(kAllGroups)});
  SetImage(root, kImageRoot);
  return root;
}

// The error_code overload means a missing or unreadable directory leaves only the root instead of
// throwing. Only the first record of each catalog is read, and the node shows as a newsgroup only
// when that record has the catalog's own name and the newsgroup flag.
void ListLocalGroups(QTreeWidget* tree, const std::string& groupPath) {
  ui::WaitCursor wait;
  tree->setEnabled(false);
  QTreeWidgetItem* root = ResetGroupTree(tree);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(groupPath, error)) {
    if (entry.path().extension() != ".cat") continue;
    const std::string top = entry.path().stem().string();
    int image = kImageLevel;
    ReadCatalog(entry.path(), [&](const GroupRecord& first) {
      if (EqualsNoCase(first.name, top) && (first.flags & groupflags::kNewsgroup)) image = kImageGroup;
      return false;
    });
    // Every top-level node gets a placeholder, including one shown as a group, so expanding it
    // reads any subgroups.
    AddPlaceholder(NewChild(root, ui::PlainText(top), image));
  }
  root->setExpanded(true);
  root->sortChildren(0, Qt::AscendingOrder);
  tree->setEnabled(true);
}

void ExpandGroupNode(QTreeWidgetItem* node, const std::string& groupPath) {
  // The root, and nodes whose children are already read, are left alone. Deleting the placeholder
  // first makes any later expansion of this node return here.
  if (!node || !node->parent() || !HasPlaceholder(node)) return;
  delete node->takeChild(0);
  const std::string path = NodePath(node).toStdString();
  const std::string top = path.substr(0, path.find('.'));
  ui::WaitCursor wait;
  const std::string prefix = path + ".";
  // Example: expanding "comp.lang" scans all of comp.cat with the prefix "comp.lang.". The record
  // "comp.lang.c.x" yields child "c" with a placeholder. The record "comp.lang.c" with the
  // newsgroup flag then marks that same "c" as a group.
  ReadCatalog(std::filesystem::path(groupPath) / (top + ".cat"), [&](const GroupRecord& r) {
    if (r.name.empty() || !StartsWithNoCase(r.name, prefix)) return true;
    const std::string rest = r.name.substr(prefix.size());
    const size_t dot = rest.find('.');
    const QString childName = ui::PlainText(rest.substr(0, dot));
    if (childName.isEmpty()) return true;
    const bool further = dot != std::string::npos;
    QTreeWidgetItem* child = FindChildNode(node, childName);
    if (!child) {
      const bool newsgroup = !further && (r.flags & groupflags::kNewsgroup);
      child = NewChild(node, childName, newsgroup ? kImageGroup : kImageLevel);
      if (further) AddPlaceholder(child);
    } else if (further && child->childCount() == 0) {
      AddPlaceholder(child);
    } else if (!further && (r.flags & groupflags::kNewsgroup)) {
      SetImage(child, kImageGroup);
    }
    return true;
  });
  node->sortChildren(0, Qt::AscendingOrder);
}

}  // namespace bvk::editors
