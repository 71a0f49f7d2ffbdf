#pragma once
// The trees of available newsgroups (feed and user editors): the root "<All Groups>", one node
// per name part, filled from a download or lazily from the local group catalogs. A node whose
// children are not read yet carries the placeholder child "~". Each node keeps its image number
// in Qt::UserRole: 0 a newsgroup, 1 a hierarchy level, 2 the root, 3 included, 4 excluded.
#include <QString>
#include <QTreeWidget>

#include <string_view>

namespace bvk::editors {

enum TreeImage { kImageGroup = 0, kImageLevel = 1, kImageRoot = 2, kImageIncluded = 3, kImageExcluded = 4 };

int ImageOf(const QTreeWidgetItem* item);
void SetImage(QTreeWidgetItem* item, int image);

// The child of that name (ignoring case), or null.
QTreeWidgetItem* FindChildNode(QTreeWidgetItem* parent, const QString& name);
// Inserts the dotted name below the root, starting from the top-level ancestor of `hint` when its
// first part matches; returns the node of the last part (the next hint).
QTreeWidgetItem* InsertGroupPath(QTreeWidgetItem* root, QTreeWidgetItem* hint, std::string_view name);
// The node of a dotted name, or null.
QTreeWidgetItem* FindGroupPath(QTreeWidgetItem* root, std::string_view name);
// The dotted path from below the root down to the node; the root's own text for the root.
QString NodePath(const QTreeWidgetItem* item);

// Empties the tree and gives it the root; returns the root.
QTreeWidgetItem* ResetGroupTree(QTreeWidget* tree);
// The local catalogs of GroupPath: one top-level node per catalog, children read on expansion.
void ListLocalGroups(QTreeWidget* tree, const std::string& groupPath);
// Reads the children of a node whose first child is the placeholder; other nodes stay.
void ExpandGroupNode(QTreeWidgetItem* node, const std::string& groupPath);

}  // namespace bvk::editors
