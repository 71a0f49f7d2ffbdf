#pragma once
// Group lookups and updates in the catalogs, article lists rebuilt from the article files, and
// message-id lookups in "index.dat".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/catalog.h"

namespace bvk {

// The group's record; with statistics low, high and count come from its group.dat. Not found:
// all zero (low 1 when the catalog exists but lacks the group).
bool FindGroup(std::string_view group, GroupRecord& record, bool withStatistics);
// Overwrites the group's record, or inserts it when new groups are allowed: always, or under
// subgroups-only when one of its parent groups is in the catalog.
bool UpdateCatalogGroup(std::string_view group, const GroupRecord& record, bool subgroupsOnly);
// The same, telling a refused new group from a catalog that could not be written (the catalog is
// then as it was).
enum class CatalogWrite { kWritten, kRefused, kFailed };
CatalogWrite WriteCatalogGroup(std::string_view group, const GroupRecord& record,
                               bool subgroupsOnly);
// Rewrites group.dat from the group's article files and sets the record's counters. The file of
// a number that a store of this process has taken but not yet listed is counted and left for that
// store to list.
bool RebuildGroupIndex(std::string_view group, GroupRecord& record);
// The same, leaving out the files named in `leaving` (sorted): they are about to be deleted, and a
// reader must not find their records once the first of them is gone.
bool RebuildGroupIndex(std::string_view group, GroupRecord& record,
                       const std::vector<std::string>& leaving);
// Removes the group's directory and then its parents while they are empty and below NewsPath.
void RemoveEmptyGroupDirectories(std::string_view group);
// Whether index.dat holds the id for the group; with fallBack another group's record counts
// too, and its name is put into `group`.
bool IsArticleInGroup(std::string_view messageId, std::string& group, bool fallBack);
// Descriptor of the article file for reading, or -1.
int OpenArticleFile(std::string_view group, std::string_view fileName);

}  // namespace bvk
