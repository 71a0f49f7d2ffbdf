#pragma once
// Selecting groups by pattern lists and walking the local catalogs and a group's new articles.
// The pattern rule itself (GroupTokenNames, MatchGroupPatterns) is common/grouppatterns.h.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "common/grouppatterns.h"

namespace bvk {

// A feed's list field split at ";": "<...>" ignored, "!x" into the exclusions, the rest included.
void SplitGroupSelection(std::string_view list, std::string& inclusion, std::string& exclusion);
bool IsGroupSelected(std::string_view name, std::string_view inclusion, std::string_view exclusion);
// Comma-separated top-level hierarchies of the inclusion list, or of every catalog when it is
// empty; empty when nothing results.
std::string ListHierarchies(std::string_view inclusion);

struct CatalogCursor;
struct CatalogCursorDeleter {
  void operator()(CatalogCursor* c) const;
};
using CatalogWalk = std::unique_ptr<CatalogCursor, CatalogCursorDeleter>;
// Next selected group of the catalogs named at the front of `hierarchies` (consumed from the
// front); an empty walk when the groups are exhausted.
CatalogWalk NextCatalogGroup(CatalogWalk walk, std::string& hierarchies, std::string_view inclusion,
                             std::string_view exclusion, std::string& group);

struct ArticleCursor;
struct ArticleCursorDeleter {
  void operator()(ArticleCursor* c) const;
};
using ArticleWalk = std::unique_ptr<ArticleCursor, ArticleCursorDeleter>;
// Next article of the group with a body, not in the sent index and not older than the GMT stamp.
ArticleWalk NextNewArticle(ArticleWalk walk, uint16_t stampDate, uint16_t stampTime,
                           std::string_view group, std::string& articlePath, std::string& messageId,
                           const std::string& sentIndex);

}  // namespace bvk
